#include "dlgStationInfo.h"

#include "dlgSupport.h"
#include "uConsoleSetup.h"
#include "uDialogLogic.h"
#include "uSettings.h"
#include "uStation.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QVBoxLayout>

using namespace dlg;

namespace {
QLabel* Row(QWidget* parent, QGridLayout* grid, int row, const char* caption, const char* name) {
    grid->addWidget(Note(parent, caption), row, 0);
    auto* value = new QLabel(parent);
    value->setObjectName(QString::fromUtf8(name));
    value->setMinimumWidth(200);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(value, row, 1);
    return value;
}
} // namespace

TdlgStationInfo::TdlgStationInfo(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("dlgStationInfo"));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    lblStation = Row(this, grid, 0, "Station", "lblStation");
    lblFirmware = Row(this, grid, 1, "Firmware Date", "lblFirmware");
    lblTimeFormat = Row(this, grid, 2, "Time Format", "lblTimeFormat");
    lblDateFormat = Row(this, grid, 3, "Date Format", "lblDateFormat");
    lblCupSize = Row(this, grid, 4, "Wind Cup Size", "lblCupSize");
    lblRainSize = Row(this, grid, 5, "Rain Tip Size", "lblRainSize");
    lblElevation = Row(this, grid, 6, "Elevation", "lblElevation");
    // What the console's own setup says (Settings > Console Setup...); "not read yet" until then.
    lblInterval = Row(this, grid, 7, "Archive Interval", "lblInterval");
    lblCollector = Row(this, grid, 8, "Rain Collector", "lblCollector");
    lblLocation = Row(this, grid, 9, "Location", "lblLocation");
    lblTimeZone = Row(this, grid, 10, "Time Zone", "lblTimeZone");
    top->addLayout(grid);
    auto* calibration = new QGroupBox(QStringLiteral("Calibration Values"), this);
    auto* calGrid = new QGridLayout(calibration);
    lblBarCal = Row(calibration, calGrid, 0, "Barometer", "lblBarCal");
    top->addWidget(calibration);
    top->addLayout(OkCancelButtons(this, true));
    SetUpDialog(this, "Station Information");
}

void TdlgStationInfo::ShowStation(const TStation& station, const TSettings& settings) {
    const TStationInfoTexts t =
        StationInfoTexts(station.Version, station.SetupBits, station.Elevation, station.BarData,
                         settings.UnitsDistance, settings.UnitsBarometer);
    lblStation->setText(Q(t.Station));
    lblFirmware->setText(Q(t.Firmware));
    lblTimeFormat->setText(Q(t.TimeFormat));
    lblDateFormat->setText(Q(t.DateFormat));
    lblCupSize->setText(Q(t.CupSize));
    lblRainSize->setText(Q(t.RainSize));
    lblElevation->setText(Q(t.Elevation));
    lblBarCal->setText(Q(t.BarCal));
    QLabel* const setupLabels[] = {lblInterval, lblCollector, lblLocation, lblTimeZone};
    if (station.ConsoleSetup) {
        const auto facts = TConsoleSetup::OwnerFacts(*station.ConsoleSetup);
        for (size_t i = 0; i < facts.size() && i < 4; ++i)
            setupLabels[i]->setText(Q(facts[i].second));
    } else {
        for (QLabel* l : setupLabels)
            l->setText(QStringLiteral("not read yet"));
    }
}

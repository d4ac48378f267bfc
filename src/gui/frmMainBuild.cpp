// Building the main window: its panels of value rows, the lamps and the status bar,
// the menus and the tray icon.
#include "frmMain.h"

#include "fraSensorText.h"
#include "pnlToday.h"
#include "uDialogs.h"
#include "uLabelHolder.h"
#include "uPanelHeading.h"
#include "uSettings.h"
#include "uShell.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenuBar>
#include <QScrollArea>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

namespace {

// The designed place of the window, used until a placement has been saved.
constexpr QRect kDesignedGeometry(40, 40, 1280, 900);

QLabel* Lamp(QWidget* parent, QHBoxLayout* bar, const char* caption) {
    auto* lamp = new QLabel(parent);
    lamp->setFixedSize(14, 14);
    bar->addWidget(lamp);
    auto* text = new QLabel(caption, parent);
    bar->addWidget(text);
    bar->addSpacing(12);
    return lamp;
}

struct TUnitDef {
    const char* Name;
    const char* Caption;
    TUnitKind Kind;
    uint8_t Value;
};

const TUnitDef kUnitDefs[] = {
    {"mnuTempF", "Fahrenheit (°F)", TUnitKind::Temp, 0},
    {"mnuTempC", "Celsius (°C)", TUnitKind::Temp, 1},
    {"mnuWindMph", "Miles per Hour (mph)", TUnitKind::Wind, 0},
    {"mnuWindFps", "Feet per Second (fps)", TUnitKind::Wind, 1},
    {"mnuWindKmph", "Kilometers per Hour (km/h)", TUnitKind::Wind, 2},
    {"mnuWindMps", "Meters per Second (m/s)", TUnitKind::Wind, 3},
    {"mnuWindKts", "Knots (kts)", TUnitKind::Wind, 4},
    {"mnuWindDirDegrees", "Degrees (°)", TUnitKind::WindDir, 0},
    {"mnuWindDirText", "Text (N, NNE, NE, ...)", TUnitKind::WindDir, 1},
    {"mnuBaromIn", "Inches (in)", TUnitKind::Barometer, 0},
    {"mnuBaromMb", "Milibars (mb)", TUnitKind::Barometer, 1},
    {"mnuBaromHPa", "HectoPascals (hPa)", TUnitKind::Barometer, 2},
    {"mnuBaromMm", "Milimeters (mm)", TUnitKind::Barometer, 3},
    {"mnuRainIn", "Inches (in)", TUnitKind::Rain, 0},
    {"mnuRainMm", "Millimeters (mm)", TUnitKind::Rain, 1},
    {"mnuRainRateInph", "Inches per Hour (in/h)", TUnitKind::RainRate, 0},
    {"mnuRainRateInpm", "Inches per Minute (in/m)", TUnitKind::RainRate, 1},
    {"mnuRainRateMmph", "Millimeters per Hour (mm/h)", TUnitKind::RainRate, 2},
    {"mnuRainRateMmpm", "Millimeters per Minute (mm/m)", TUnitKind::RainRate, 3},
    {"mnuDistanceFt", "Feet (ft)", TUnitKind::Distance, 0},
    {"mnuDistanceM", "Meters (m)", TUnitKind::Distance, 1},
};

const char* const kUnitMenus[] = {"&Temperature", "&Wind Speed", "Wind &Direction", "&Barometer",
                                  "&Rain",        "Rain R&ate",  "Di&stance"};

} // namespace

// --- building ---------------------------------------------------------------------

QWidget* TFormMain::BuildPanel(const char* caption, QLabel*& collapse, QScrollArea*& box,
                               void (TFormMain::*click)()) {
    auto* panel = new QFrame;
    panel->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    QLabel* heading = MakePanelHeading(caption, panel);
    layout->addWidget(heading);
    const QFont bold = heading->font();

    // The collapse label sits over the blanks that open the heading's caption.
    collapse = new QLabel("-", heading);
    collapse->setFont(bold);
    collapse->setAlignment(Qt::AlignCenter);
    collapse->setGeometry(4, 2, 16, 16);
    collapse->setCursor(Qt::PointingHandCursor);
    QPalette cp = collapse->palette();
    cp.setColor(QPalette::WindowText, QColor(0xFF, 0xE0, 0x80));
    collapse->setPalette(cp);
    collapse->installEventFilter(this);
    mCollapseHandlers.emplace_back(collapse, click);

    box = new QScrollArea(panel);
    box->setWidgetResizable(true);
    box->setFrameStyle(QFrame::NoFrame);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(2, 2, 2, 2);
    rows->setSpacing(0);
    box->setWidget(content);
    layout->addWidget(box, 1);
    return panel;
}

void TFormMain::AddRows(QWidget* content, TDisplayPanel panel) {
    auto* layout = static_cast<QVBoxLayout*>(content->layout());
    for (int row = 0; row < kDisplayRowCount; ++row) {
        const TDisplayRowDef& def = DisplayRowDef(row);
        if (def.Panel != panel)
            continue;
        auto* frame = new TSensorTextFrame(def.Caption, content);
        frame->setObjectName(def.Name);
        layout->addWidget(frame);
        mRows[static_cast<size_t>(row)] = frame;
    }
}

void TFormMain::BuildLayout() {
    auto* central = new QWidget(this);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(4, 4, 4, 2);
    outer->setSpacing(4);

    // Top bar: lamps, station, data time.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    ledConnection = Lamp(central, bar, "Connection");
    ledRx = Lamp(central, bar, "Receive");
    ledAprs = Lamp(central, bar, "APRS");
    ledMqtt = Lamp(central, bar, "MQTT");
    // One coloured mark per weather network that is on.
    lblNetworks = new QLabel(central);
    lblNetworks->setObjectName(QStringLiteral("lblNetworks"));
    lblNetworks->setTextFormat(Qt::RichText);
    bar->addWidget(lblNetworks);
    bar->addSpacing(12);
    lblStationCaption = new QLabel("Station:", central);
    lblStationCaption->hide();
    lblStation = new QLabel(central);
    QFont bold = lblStation->font();
    bold.setBold(true);
    lblStation->setFont(bold);
    bar->addWidget(lblStationCaption);
    bar->addWidget(lblStation);
    bar->addStretch(1);
    lblDataTime = new QLabel("(no data received)", central);
    bar->addWidget(new TLabelHolder(lblDataTime, central));
    outer->addLayout(bar);

    auto panelOf = [](QScrollArea* box) { return box->widget(); };

    // Console Messages across the width.
    pnlConsoleMessages =
        BuildPanel("     Console Messages", Label15, sbConsoleMessages, &TFormMain::Label15Click);
    AddRows(panelOf(sbConsoleMessages), TDisplayPanel::ConsoleMessages);
    Row(rvForecastRule)->SetWrap(true);
    for (int r : {rvForecastIcon, rvForecastRule})
        Row(r)->lblLive->setMinimumWidth(300);
    static_cast<QVBoxLayout*>(panelOf(sbConsoleMessages)->layout())->addStretch(1);

    // Column 1.
    pnlMeasured = BuildPanel("     Live Sensor Data", Label3, sbMeasured, &TFormMain::Label3Click);
    QWidget* measured = panelOf(sbMeasured);
    AddRows(measured, TDisplayPanel::Measured);
    auto sub = [&](QWidget*& pnl, TDisplayPanel kind, const char* name) {
        pnl = new QWidget(measured);
        pnl->setObjectName(name);
        auto* l = new QVBoxLayout(pnl);
        l->setContentsMargins(0, 3, 0, 0);
        l->setSpacing(0);
        AddRows(pnl, kind);
        static_cast<QVBoxLayout*>(measured->layout())->addWidget(pnl);
    };
    sub(pnlExtraTemps, TDisplayPanel::ExtraTemps, "pnlExtraTemps");
    sub(pnlExtraHums, TDisplayPanel::ExtraHums, "pnlExtraHums");
    sub(pnlSoilTemps, TDisplayPanel::SoilTemps, "pnlSoilTemps");
    sub(pnlLeafTemps, TDisplayPanel::LeafTemps, "pnlLeafTemps");
    sub(pnlSoilMoisture, TDisplayPanel::SoilMoisture, "pnlSoilMoisture");
    sub(pnlLeafWetness, TDisplayPanel::LeafWetness, "pnlLeafWetness");
    static_cast<QVBoxLayout*>(measured->layout())->addStretch(1);

    // A panel of one group of rows, the rows at its top.
    const auto rowsPanel = [&](const char* caption, QLabel*& collapse, QScrollArea*& box,
                               void (TFormMain::*onCollapse)(), TDisplayPanel rows) {
        QWidget* panel = BuildPanel(caption, collapse, box, onCollapse);
        AddRows(panelOf(box), rows);
        static_cast<QVBoxLayout*>(panelOf(box)->layout())->addStretch(1);
        return panel;
    };
    pnlCalculated = rowsPanel("     Live Calculated Data", Label4, sbCalculated, &TFormMain::Label4Click,
                              TDisplayPanel::Calculated);

    // Column 2.
    pnlProcessed = rowsPanel("    Running Averages", Label9, sbProcessed, &TFormMain::Label9Click,
                             TDisplayPanel::Processed);
    pnlCwop =
        rowsPanel("     APRS/CWOP Data", Label11, sbCwop, &TFormMain::Label11Click, TDisplayPanel::Cwop);

    // Column 3.
    pnlConsole = rowsPanel("     Live Console Data", Label5, sbConsole, &TFormMain::Label5Click,
                           TDisplayPanel::Console);

    const TSettings& settings = TSettings::Instance();
    for (int row = 0; row < kDisplayRowCount; ++row)
        Row(row)->setVisible(TLiveDisplay::RowShown(row, settings));

    auto* column1 = mColumn1 = new QSplitter(Qt::Vertical);
    column1->addWidget(pnlMeasured);
    column1->addWidget(pnlCalculated);
    auto* column2 = mColumn2 = new QSplitter(Qt::Vertical);
    column2->addWidget(pnlProcessed);
    column2->addWidget(pnlCwop);
    auto* column3 = new QSplitter(Qt::Vertical);
    column3->addWidget(pnlConsole);
    column3->addWidget(pnlToday = MakeTodayPanel([this] { return mShell->History(); }));
    auto* columns = new QSplitter(Qt::Horizontal);
    columns->addWidget(column1);
    columns->addWidget(column2);
    columns->addWidget(column3);
    for (QSplitter* s : {column1, column2, column3, columns})
        s->setChildrenCollapsible(false);
    column1->setStretchFactor(0, 5);
    column1->setStretchFactor(1, 1);
    column2->setStretchFactor(0, 2);
    column2->setStretchFactor(1, 1);
    column3->setStretchFactor(0, 1);
    column3->setStretchFactor(1, 1);

    auto* rowsSplit = mRowsSplit = new QSplitter(Qt::Vertical);
    rowsSplit->addWidget(pnlConsoleMessages);
    rowsSplit->addWidget(columns);
    rowsSplit->setChildrenCollapsible(false);
    rowsSplit->setStretchFactor(0, 0);
    rowsSplit->setStretchFactor(1, 1);
    outer->addWidget(rowsSplit, 1);
    setCentralWidget(central);

    // Status bar: clock, data age, message.
    statTime = new QLabel(this);
    statTime->setMinimumWidth(170);
    statDataTime = new QLabel(this);
    statDataTime->setMinimumWidth(230);
    statDataTime->setContentsMargins(6, 0, 6, 0);
    statMsg = new QLabel(this);
    statMsg->installEventFilter(this);
    // The clock and the data age change every second: held, they repaint themselves
    // without laying out the window again.
    statusBar()->addWidget(new TLabelHolder(statTime, this));
    statusBar()->addWidget(new TLabelHolder(statDataTime, this));
    statusBar()->addWidget(statMsg, 1);

    setGeometry(kDesignedGeometry);
}

void TFormMain::BuildMenus() {
    QMenu* file = menuBar()->addMenu("&File");
    mnuConnect = file->addAction("Connect", this, &TFormMain::mnuConnectClick);
    file->addAction("Send CWOP Now", this, &TFormMain::SendAprs1Click);
    file->addSeparator();
    file->addAction("E&xit", this, &TFormMain::Exit1Click);

    QMenu* settings = menuBar()->addMenu("&Settings");
    mnuComPort = settings->addAction("Console Com...", this, &TFormMain::mnuComPortClick);
    mnuWeatherLink = settings->addAction("WeatherLink...", this, &TFormMain::mnuWeatherLinkClick);
    mnuWunderground = settings->addAction("Wunderground...", this, &TFormMain::mnuWundergroundClick);
    mnuAprs = settings->addAction("CWOP/APRS...", this, &TFormMain::mnuAprsClick);
    mnuMqtt = settings->addAction("MQTT...", this, &TFormMain::mnuMqttClick);
    mnuAlarms = settings->addAction("Alarms...", this, &TFormMain::mnuAlarmsClick);
    settings->addAction("Weather Networks...", this, &TFormMain::mnuNetworksClick);
    settings->addAction("Web Page...", this, &TFormMain::mnuWebClick);
    settings->addAction("Console Setup...", this, [this]() { ExecConsoleSetupDialog(this, *mShell); });
    Preferences1 = settings->addAction("Preferences...", this, &TFormMain::Preferences1Click);
    // The sensor-ignoring dialog has no behaviour yet: its item is shown disabled; the
    // observation logging item stays out of sight altogether.
    settings->addAction("Ignore Sensors...")->setEnabled(false);
    settings->addAction("Observation Logging...")->setVisible(false);
    settings->addSeparator();
    settings->addAction("Download CWOP Server List", this, &TFormMain::mnuSettingsDownloadAprsServersClick);

    QMenu* view = menuBar()->addMenu("&View");
    mnuViewStationInfo = view->addAction("Station Info...", this, &TFormMain::mnuViewStationInfoClick);
    mnuViewReceptionInfo = view->addAction("Reception Info...", this, &TFormMain::mnuViewReceptionInfoClick);
    view->addSeparator();
    ActivityLog1 = view->addAction("Activity Log...", this, &TFormMain::ActivityLog1Click);
    mnuViewTrends = view->addAction("Trends...", this, &TFormMain::mnuViewTrendsClick);
    view->addAction(TodayPanelAction(pnlToday, this));
    mnuViewStationInfo->setEnabled(false);
    mnuViewReceptionInfo->setEnabled(false);

    QMenu* units = menuBar()->addMenu("&Units");
    for (int k = 0; k < 7; ++k) {
        QMenu* sub = units->addMenu(kUnitMenus[k]);
        auto* group = new QActionGroup(sub);
        for (const TUnitDef& d : kUnitDefs) {
            if (static_cast<int>(d.Kind) != k)
                continue;
            QAction* a = sub->addAction(QString::fromUtf8(d.Caption));
            a->setObjectName(d.Name);
            a->setCheckable(true);
            group->addAction(a);
            const TUnitKind kind = d.Kind;
            const uint8_t value = d.Value;
            connect(a, &QAction::triggered, this, [this, kind, value] {
                mShell->mnuClickChecked(kind, value);
                UnitsChanged();
            });
            mUnitItems.push_back({d.Name, a, static_cast<int>(d.Kind), d.Value});
        }
    }
    units->addSeparator();
    units->addAction(QString::fromUtf8("US (°F, mph, in, in, in/m, ft)"), this, &TFormMain::mnuUSClick);
    units->addAction(QString::fromUtf8("Metric (°C, km/h, hPa, mm, mm/m, m)"), this,
                     &TFormMain::mnuMetricClick);

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("ReadMe", this, &TFormMain::mnuHelpReadmeClick);
    help->addAction("Check for Updates...", this, &TFormMain::mnuHelpCHeckUpdatesClick);
    help->addSeparator();
    help->addAction("About Brevio...", this, &TFormMain::mnuHelpAboutClick);
}

void TFormMain::BuildTray() {
    auto* menu = new QMenu(this);
    pmnuShow = menu->addAction("Show Brevio Window", this, &TFormMain::pmnuShowClick);
    pmnuMinimize = menu->addAction("Minimize To Tray", this, &TFormMain::pmnuMinimizeClick);
    menu->addSeparator();
    menu->addAction("Exit", this, &TFormMain::Exit1Click);
    pmnuShow->setEnabled(false);
    // Without a notification area there is nowhere to put the icon: minimising then
    // minimises normally.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    TrayIcon = new QSystemTrayIcon(QIcon(":/brevio/brevio.png"), this);
    TrayIcon->setToolTip(windowTitle());
    TrayIcon->setContextMenu(menu);
    connect(TrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            pmnuShowClick();
    });
    TrayIcon->show();
}

QAction* TFormMain::UnitItem(const char* name) const {
    for (const TUnitItem& u : mUnitItems)
        if (std::string_view(u.Name) == name)
            return u.Action;
    return nullptr;
}

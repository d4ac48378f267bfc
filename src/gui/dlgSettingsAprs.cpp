#include "dlgSettingsAprs.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace dlg;

namespace {
QRadioButton* Radio(QWidget* parent, const char* name, const char* text) {
    auto* rb = new QRadioButton(QString::fromUtf8(text), parent);
    rb->setObjectName(QString::fromUtf8(name));
    return rb;
}
} // namespace

TdlgSettingsAprs::TdlgSettingsAprs(QWidget* parent, TSettings& settings)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("dlgSettingsAprs"));
    auto* top = new QVBoxLayout(this);

    // Sending.
    auto* sending = new QGroupBox(QStringLiteral("Sending"), this);
    auto* sendGrid = new QGridLayout(sending);
    chkSendAPRS = CheckBox(sending, "chkSendAPRS", "Brevio should send CWOP/APRS data");
    sendGrid->addWidget(chkSendAPRS, 0, 0, 1, 4);
    edSendFrequency = UpDown(sending, "edSendFrequency", kAprsFrequencyRange);
    sendGrid->addWidget(Note(sending, "Send every"), 1, 0);
    sendGrid->addWidget(edSendFrequency, 1, 1);
    sendGrid->addWidget(Note(sending, "minutes  (10 minutes is recommended)"), 1, 2, 1, 2);
    CheckBox1 = CheckBox(sending, "CheckBox1", "Brevio should write an APRS text file");
    sendGrid->addWidget(CheckBox1, 2, 0, 1, 4);
    Edit1 = Edit(sending, "Edit1");
    sendGrid->addWidget(Note(sending, "Filename"), 3, 0);
    sendGrid->addWidget(Edit1, 3, 1, 1, 3);
    chkAutoServer =
        CheckBox(sending, "chkAutoServer", "Automatically download CWOP/APRS server list from Quorvel");
    sendGrid->addWidget(chkAutoServer, 4, 0, 1, 4);
    top->addWidget(sending);

    // Identity.
    auto* identity = new QGroupBox(QStringLiteral("Station"), this);
    auto* idGrid = new QGridLayout(identity);
    edCallsign = Edit(identity, "edCallsign");
    UpperCase(edCallsign);
    idGrid->addWidget(Note(identity, "Callsign"), 0, 0);
    idGrid->addWidget(edCallsign, 0, 1);
    idGrid->addWidget(Note(identity, "example: CW9999"), 0, 2);
    chkUseHamServers =
        CheckBox(identity, "chkUseHamServers", "Use APRS servers (Ham operators only - requires passcode) ");
    idGrid->addWidget(chkUseHamServers, 1, 0, 1, 3);
    edPasscode = Edit(identity, "edPasscode");
    UpperCase(edPasscode);
    edPasscode->setEchoMode(QLineEdit::Password);
    idGrid->addWidget(Note(identity, "Passcode"), 2, 0);
    idGrid->addWidget(edPasscode, 2, 1);
    connect(chkUseHamServers, &QCheckBox::toggled, edPasscode, &QLineEdit::setEnabled);

    // Position: degrees, minutes, seconds and the hemisphere.
    auto* position = new QWidget(identity);
    auto* posGrid = new QGridLayout(position);
    posGrid->setContentsMargins(0, 0, 0, 0);
    posGrid->addWidget(Note(position, "Degrees"), 0, 1);
    posGrid->addWidget(Note(position, "Minutes"), 0, 2);
    posGrid->addWidget(Note(position, "Seconds"), 0, 3);
    edLatDegs = UpDown(position, "edLatDegs", kLatDegsRange);
    edLatMins = UpDown(position, "edLatMins", kMinSecRange);
    edLatSecs = UpDown(position, "edLatSecs", kMinSecRange);
    rbLatN = Radio(position, "rbLatN", "N");
    rbLatS = Radio(position, "rbLatS", "S");
    auto* latGroup = new QButtonGroup(this);
    latGroup->addButton(rbLatN);
    latGroup->addButton(rbLatS);
    posGrid->addWidget(Note(position, "Latitude"), 1, 0);
    posGrid->addWidget(edLatDegs, 1, 1);
    posGrid->addWidget(edLatMins, 1, 2);
    posGrid->addWidget(edLatSecs, 1, 3);
    posGrid->addWidget(rbLatN, 1, 4);
    posGrid->addWidget(rbLatS, 1, 5);
    edLongDegs = UpDown(position, "edLongDegs", kLongDegsRange);
    edLongMins = UpDown(position, "edLongMins", kMinSecRange);
    edLongSecs = UpDown(position, "edLongSecs", kMinSecRange);
    rbLongW = Radio(position, "rbLongW", "W");
    rbLongE = Radio(position, "rbLongE", "E");
    auto* longGroup = new QButtonGroup(this);
    longGroup->addButton(rbLongW);
    longGroup->addButton(rbLongE);
    posGrid->addWidget(Note(position, "Longitude"), 2, 0);
    posGrid->addWidget(edLongDegs, 2, 1);
    posGrid->addWidget(edLongMins, 2, 2);
    posGrid->addWidget(edLongSecs, 2, 3);
    posGrid->addWidget(rbLongW, 2, 4);
    posGrid->addWidget(rbLongE, 2, 5);
    idGrid->addWidget(position, 3, 0, 1, 3);
    top->addWidget(identity);

    // Sensors.
    auto* sensors = new QGroupBox(QStringLiteral("Sensors to include in data sent to CWOP"), this);
    auto* sensorGrid = new QGridLayout(sensors);
    sensorGrid->addWidget(Note(sensors, "(when a sensor goes bad, you can uncheck it)"), 0, 0, 1, 2);
    chkPressure = CheckBox(sensors, "chkPressure", "Pressure (altimeter)");
    chkTemperature = CheckBox(sensors, "chkTemperature", "Temperature");
    chkHumidity = CheckBox(sensors, "chkHumidity", "Humidity");
    chkWind = CheckBox(sensors, "chkWind", "Wind");
    chkRain1hr = CheckBox(sensors, "chkRain1hr", "Rain (1hour)");
    chkRainMidnight = CheckBox(sensors, "chkRainMidnight", "Rain (since midnight)");
    chkRain24hr = CheckBox(sensors, "chkRain24hr", "Rain (24hour)");
    chkLuminosity = CheckBox(sensors, "chkLuminosity", "Luminosity (Solar)");
    QCheckBox* const order[] = {chkPressure, chkTemperature,  chkHumidity, chkWind,
                                chkRain1hr,  chkRainMidnight, chkRain24hr, chkLuminosity};
    for (int i = 0; i < 8; ++i)
        sensorGrid->addWidget(order[i], 1 + i % 4, i / 4);
    top->addWidget(sensors);

    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "CWOP/APRS Settings");

    const TAprsForm f = FillAprs(mSettings);
    chkSendAPRS->setChecked(f.SendAPRS);
    CheckBox1->setChecked(f.WriteFile);
    Edit1->setText(Q(f.Filename));
    edSendFrequency->setValue(f.SendFrequency);
    chkAutoServer->setChecked(f.AutoServer);
    edCallsign->setText(Q(f.Callsign));
    chkUseHamServers->setChecked(f.UseHamServers);
    edPasscode->setText(Q(f.Passcode));
    edPasscode->setEnabled(f.UseHamServers);
    edLatDegs->setValue(f.LatDegs);
    edLatMins->setValue(f.LatMins);
    edLatSecs->setValue(f.LatSecs);
    rbLatN->setChecked(f.LatNorth);
    rbLatS->setChecked(!f.LatNorth);
    edLongDegs->setValue(f.LongDegs);
    edLongMins->setValue(f.LongMins);
    edLongSecs->setValue(f.LongSecs);
    rbLongW->setChecked(f.LongWest);
    rbLongE->setChecked(!f.LongWest);
    chkPressure->setChecked(f.Pressure);
    chkTemperature->setChecked(f.Temperature);
    chkHumidity->setChecked(f.Humidity);
    chkWind->setChecked(f.Wind);
    chkRain1hr->setChecked(f.Rain1hr);
    chkRainMidnight->setChecked(f.RainMidnight);
    chkRain24hr->setChecked(f.Rain24hr);
    chkLuminosity->setChecked(f.Luminosity);
}

TAprsForm TdlgSettingsAprs::Form() const {
    TAprsForm f;
    f.SendAPRS = chkSendAPRS->isChecked();
    f.WriteFile = CheckBox1->isChecked();
    f.Filename = S(Edit1->text());
    f.SendFrequency = edSendFrequency->value();
    f.AutoServer = chkAutoServer->isChecked();
    f.Callsign = S(edCallsign->text());
    f.UseHamServers = chkUseHamServers->isChecked();
    f.Passcode = S(edPasscode->text());
    f.LatDegs = edLatDegs->value();
    f.LatMins = edLatMins->value();
    f.LatSecs = edLatSecs->value();
    f.LatNorth = rbLatN->isChecked();
    f.LongDegs = edLongDegs->value();
    f.LongMins = edLongMins->value();
    f.LongSecs = edLongSecs->value();
    f.LongWest = rbLongW->isChecked();
    f.Pressure = chkPressure->isChecked();
    f.Temperature = chkTemperature->isChecked();
    f.Humidity = chkHumidity->isChecked();
    f.Wind = chkWind->isChecked();
    f.Rain1hr = chkRain1hr->isChecked();
    f.RainMidnight = chkRainMidnight->isChecked();
    f.Rain24hr = chkRain24hr->isChecked();
    f.Luminosity = chkLuminosity->isChecked();
    return f;
}

void TdlgSettingsAprs::accept() {
    StoreAprs(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}

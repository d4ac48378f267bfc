#include "dlgSettingsMqtt.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace dlg;

TDlgSettingsMqtt::TDlgSettingsMqtt(QWidget* parent, TSettings& settings)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgSettingsMqtt"));
    auto* top = new QVBoxLayout(this);
    chkEnabled = CheckBox(this, "chkEnabled", "Publish weather data to an MQTT broker");
    top->addWidget(chkEnabled);
    auto* grid = new QGridLayout;
    int row = 0;
    auto add = [&](const char* caption, QWidget* field) {
        grid->addWidget(Note(this, caption), row, 0);
        grid->addWidget(field, row++, 1);
    };
    edHost = Edit(this, "edHost");
    add("Broker", edHost);
    spnPort = new QSpinBox(this);
    spnPort->setObjectName(QStringLiteral("spnPort"));
    spnPort->setRange(1, 65535);
    add("Port", spnPort);
    chkTls = CheckBox(this, "chkTls", "Use TLS");
    grid->addWidget(chkTls, row++, 1);
    edCaFile = Edit(this, "edCaFile");
    edCaFile->setPlaceholderText(QStringLiteral("the system's certificate authorities"));
    add("CA file", edCaFile);
    edUser = Edit(this, "edUser");
    add("User", edUser);
    edPassword = Edit(this, "edPassword");
    edPassword->setEchoMode(QLineEdit::Password);
    add("Password", edPassword);
    edClientId = Edit(this, "edClientId");
    edClientId->setPlaceholderText(Q(MqttDefaultClientId(settings)));
    add("Client ID", edClientId);
    edTopic = Edit(this, "edTopic");
    edTopic->setPlaceholderText(Q(MqttDefaultTopic(settings)));
    add("Base topic", edTopic);
    spnInterval = new QSpinBox(this);
    spnInterval->setObjectName(QStringLiteral("spnInterval"));
    spnInterval->setRange(0, kMqttLongestInterval);
    spnInterval->setSuffix(QStringLiteral(" s"));
    spnInterval->setSpecialValueText(QStringLiteral("every packet"));
    add("Send every", spnInterval);
    cboUnits = ListBox(this, "cboUnits", {{"US (°F, inHg, mph, in)", 0}, {"Metric (°C, hPa, km/h, mm)", 1}});
    add("Units", cboUnits);
    top->addLayout(grid);
    chkRetain = CheckBox(this, "chkRetain", "Broker keeps the latest state message (retain)");
    top->addWidget(chkRetain);
    chkDiscovery = CheckBox(this, "chkDiscovery", "Home Assistant discovery");
    top->addWidget(chkDiscovery);
    auto* prefixRow = new QGridLayout;
    edPrefix = Edit(this, "edPrefix");
    edPrefix->setPlaceholderText(QStringLiteral("homeassistant"));
    prefixRow->addWidget(Note(this, "Discovery prefix"), 0, 0);
    prefixRow->addWidget(edPrefix, 0, 1);
    top->addLayout(prefixRow);
    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "MQTT Settings");

    const TMqttForm f = FillMqtt(mSettings);
    chkEnabled->setChecked(f.Enabled);
    edHost->setText(Q(f.Host));
    spnPort->setValue(f.Port);
    chkTls->setChecked(f.Tls);
    edCaFile->setText(Q(f.CaFile));
    edUser->setText(Q(f.User));
    edPassword->setText(Q(f.Password));
    edClientId->setText(Q(f.ClientId));
    edTopic->setText(Q(f.Topic));
    spnInterval->setValue(f.Interval);
    cboUnits->setCurrentIndex(f.Units);
    chkRetain->setChecked(f.Retain);
    chkDiscovery->setChecked(f.Discovery);
    edPrefix->setText(Q(f.DiscoveryPrefix));
}

TMqttForm TDlgSettingsMqtt::Form() const {
    TMqttForm f;
    f.Enabled = chkEnabled->isChecked();
    f.Host = S(edHost->text());
    f.Port = spnPort->value();
    f.Tls = chkTls->isChecked();
    f.CaFile = S(edCaFile->text());
    f.User = S(edUser->text());
    f.Password = S(edPassword->text());
    f.ClientId = S(edClientId->text());
    f.Topic = S(edTopic->text());
    f.Interval = spnInterval->value();
    f.Units = cboUnits->currentIndex();
    f.Retain = chkRetain->isChecked();
    f.Discovery = chkDiscovery->isChecked();
    f.DiscoveryPrefix = S(edPrefix->text());
    return f;
}

void TDlgSettingsMqtt::accept() {
    StoreMqtt(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}

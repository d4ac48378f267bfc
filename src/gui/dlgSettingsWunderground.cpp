#include "dlgSettingsWunderground.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace dlg;

TDlgSettingsWunderground::TDlgSettingsWunderground(QWidget* parent, TSettings& settings)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgSettingsWunderground"));
    auto* top = new QVBoxLayout(this);
    chkSendWunderground = CheckBox(this, "chkSendWunderground", "Send weather data to Wunderground");
    top->addWidget(chkSendWunderground);
    auto* grid = new QGridLayout;
    cboFrequency = ListBox(this, "cboFrequency", WunderFrequencyItems());
    grid->addWidget(Note(this, "Send every"), 0, 0);
    grid->addWidget(cboFrequency, 0, 1);
    edId = Edit(this, "edId");
    UpperCase(edId);
    grid->addWidget(Note(this, "ID"), 1, 0);
    grid->addWidget(edId, 1, 1);
    edPassword = Edit(this, "edPassword");
    UpperCase(edPassword);
    edPassword->setEchoMode(QLineEdit::Password);
    grid->addWidget(Note(this, "Password"), 2, 0);
    grid->addWidget(edPassword, 2, 1);
    top->addLayout(grid);
    chkSolar = CheckBox(this, "chkSolar", "Send Solar Radiation (requires solar sensor)");
    chkUv = CheckBox(this, "chkUv", "Send UV (requires UV sensor)");
    // Not offered yet: kept in the settings, never shown.
    chkMetar = CheckBox(this, "chkMetar", "Send best guess for Metar style present weather ");
    chkClouds = CheckBox(this, "chkClouds", "Send best guess for Clouds (requires solar sensor)");
    for (QCheckBox* hidden : {chkMetar, chkClouds}) {
        hidden->setEnabled(false);
        hidden->setVisible(false);
    }
    for (QCheckBox* box : {chkSolar, chkUv, chkMetar, chkClouds})
        top->addWidget(box);
    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "Wunderground Settings");

    const TWunderForm f = FillWunder(mSettings);
    chkSendWunderground->setChecked(f.SendWunderground);
    cboFrequency->setCurrentIndex(f.Frequency);
    edId->setText(Q(f.Id));
    edPassword->setText(Q(f.Password));
    chkSolar->setChecked(f.Solar);
    chkUv->setChecked(f.UV);
    chkMetar->setChecked(f.Metar);
    chkClouds->setChecked(f.Clouds);
}

TWunderForm TDlgSettingsWunderground::Form() const {
    TWunderForm f;
    f.SendWunderground = chkSendWunderground->isChecked();
    f.Frequency = cboFrequency->currentIndex();
    f.Id = S(edId->text());
    f.Password = S(edPassword->text());
    f.Solar = chkSolar->isChecked();
    f.UV = chkUv->isChecked();
    f.Metar = chkMetar->isChecked();
    f.Clouds = chkClouds->isChecked();
    return f;
}

void TDlgSettingsWunderground::accept() {
    StoreWunder(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}

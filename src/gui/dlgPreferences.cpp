#include "dlgPreferences.h"

#include "dlgSupport.h"
#include "uSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace dlg;

TDlgPreferences::TDlgPreferences(QWidget* parent, TSettings& settings)
    : QDialog(parent), mSettings(settings) {
    setObjectName(QStringLiteral("DlgPreferences"));
    auto* top = new QVBoxLayout(this);

    auto* data = new QGroupBox(QStringLiteral("Data Files"), this);
    auto* dataGrid = new QGridLayout(data);
    chkDataCSV = CheckBox(data, "chkDataCSV", "Write live data to data.csv file");
    cboCsvFrequency = ListBox(data, "cboCsvFrequency", CsvFrequencyItems());
    chkLogArchive = CheckBox(data, "chkLogArchive", "Write data logger archive data file (archive.dat)");
    chkLogArchive->setEnabled(false);
    dataGrid->addWidget(chkDataCSV, 0, 0, 1, 2);
    auto* every = Note(data, "Write every");
    every->setBuddy(cboCsvFrequency);
    dataGrid->addWidget(every, 1, 0);
    dataGrid->addWidget(cboCsvFrequency, 1, 1);
    dataGrid->addWidget(chkLogArchive, 2, 0, 1, 2);
    top->addWidget(data);

    auto* wind = new QGroupBox(QStringLiteral("Wind Direction"), this);
    auto* windGrid = new QGridLayout(wind);
    edDeclination = Edit(wind, "edDeclination");
    edDeclination->setMaximumWidth(80);
    auto* declination = Note(wind, "Declination");
    declination->setBuddy(edDeclination);
    windGrid->addWidget(declination, 0, 0);
    windGrid->addWidget(edDeclination, 0, 1);
    auto* note = Note(wind,
                      "Enter non-zero value if you want to display wind direction relative to magnetic north "
                      "instead of true north. APRS/CWOP will still alway be sent true north.",
                      true);
    note->setFixedWidth(300);
    windGrid->addWidget(note, 0, 2);
    top->addWidget(wind);

    top->addLayout(OkCancelButtons(this));
    SetUpDialog(this, "Preference Settings");

    const TPreferencesForm f = FillPreferences(mSettings);
    chkDataCSV->setChecked(f.DataCSV);
    cboCsvFrequency->setCurrentIndex(f.CsvFrequency);
    chkLogArchive->setChecked(f.LogArchive);
    edDeclination->setText(Q(f.Declination));
}

TPreferencesForm TDlgPreferences::Form() const {
    TPreferencesForm f;
    f.DataCSV = chkDataCSV->isChecked();
    f.CsvFrequency = cboCsvFrequency->currentIndex();
    f.LogArchive = chkLogArchive->isChecked();
    f.Declination = S(edDeclination->text());
    return f;
}

void TDlgPreferences::accept() {
    StorePreferences(Form(), mSettings);
    mSettings.Save();
    QDialog::accept();
}

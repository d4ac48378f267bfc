// "Preference Settings": data.csv output and the magnetic declination.
#pragma once

#include "uDialogLogic.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TSettings;

class TDlgPreferences : public QDialog {
    Q_OBJECT
public:
    TDlgPreferences(QWidget* parent, TSettings& settings);

    TPreferencesForm Form() const;
    // "Ok": the controls go into the settings, which are saved once.
    void accept() override;

    QCheckBox* chkDataCSV;
    QComboBox* cboCsvFrequency;
    QCheckBox* chkLogArchive;
    QLineEdit* edDeclination;

private:
    TSettings& mSettings;
};

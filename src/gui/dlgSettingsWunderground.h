// "Wunderground Settings": uploads to Weather Underground (normal or RapidFire).
#pragma once

#include "uDialogLogic.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLineEdit;
class TSettings;

class TDlgSettingsWunderground : public QDialog {
    Q_OBJECT
public:
    TDlgSettingsWunderground(QWidget* parent, TSettings& settings);

    TWunderForm Form() const;
    void accept() override;

    QCheckBox* chkSendWunderground;
    QComboBox* cboFrequency;
    QLineEdit* edId;
    QLineEdit* edPassword;
    QCheckBox* chkSolar;
    QCheckBox* chkUv;
    QCheckBox* chkMetar;
    QCheckBox* chkClouds;

private:
    TSettings& mSettings;
};

// "CWOP/APRS Settings": whether and how often a weather report goes to CWOP/APRS,
// the station's callsign, passcode and position, and which sensors the report carries.
#pragma once

#include "uDialogLogic.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class TSettings;

class TdlgSettingsAprs : public QDialog {
    Q_OBJECT
public:
    TdlgSettingsAprs(QWidget* parent, TSettings& settings);

    TAprsForm Form() const;
    void accept() override;

    QCheckBox* chkSendAPRS;
    QCheckBox* CheckBox1; // write an APRS text file
    QLineEdit* Edit1;     // its name
    QSpinBox* edSendFrequency;
    QCheckBox* chkAutoServer;
    QLineEdit* edCallsign;
    QCheckBox* chkUseHamServers;
    QLineEdit* edPasscode;
    QSpinBox* edLatDegs;
    QSpinBox* edLatMins;
    QSpinBox* edLatSecs;
    QRadioButton* rbLatN;
    QRadioButton* rbLatS;
    QSpinBox* edLongDegs;
    QSpinBox* edLongMins;
    QSpinBox* edLongSecs;
    QRadioButton* rbLongW;
    QRadioButton* rbLongE;
    QCheckBox* chkPressure;
    QCheckBox* chkTemperature;
    QCheckBox* chkHumidity;
    QCheckBox* chkWind;
    QCheckBox* chkRain1hr;
    QCheckBox* chkRainMidnight;
    QCheckBox* chkRain24hr;
    QCheckBox* chkLuminosity;

private:
    TSettings& mSettings;
};

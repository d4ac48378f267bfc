// "Console Com Settings": how the console is reached (serial port or TCP/IP data
// logger) and what is asked of it. Changes take effect at the next connect.
#pragma once

#include "uDialogLogic.h"

#include <QDialog>

#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class TSettings;

class TDlgSettingsCom : public QDialog {
    Q_OBJECT
public:
    // devices: the serial devices the system has (ignored where ports are COM names).
    TDlgSettingsCom(QWidget* parent, TSettings& settings, TPortListStyle style,
                    const std::vector<std::string>& devices);

    // COM1..COM20 on Windows; elsewhere the system's serial devices, typed paths allowed.
    static TPortListStyle PlatformPortStyle();
    static std::vector<std::string> SystemSerialDevices();

    TComForm Form() const;
    void accept() override;

    QCheckBox* chkAutoConnect;
    QRadioButton* rbSerial;
    QRadioButton* rbTcp;
    QComboBox* cboPort;
    QComboBox* cboBaud;
    QCheckBox* chkUsbFix;
    QLineEdit* edTcpAddress;
    QLineEdit* edTcpPort;
    QCheckBox* chkReleaseIP;
    QLineEdit* edExtraTime;
    QComboBox* cboBarometerUpdates;
    QCheckBox* chkFastLoop;
    QCheckBox* chkLoop2;
    QComboBox* cboSyncTime;
    QCheckBox* chkListenOnly;

private:
    void chkListenOnlyClick(bool checked);

    TSettings& mSettings;
    TComForm mFilled; // the port list as offered
    class QLabel* mBarometerLabel = nullptr;
};

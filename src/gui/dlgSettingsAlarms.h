// "Alarms": each alarm's switch, threshold, clear distance, duration and latch, whether
// it sends an e-mail or runs the program, the e-mail server and the program, and a
// button that sends a test message with what the dialog holds.
#pragma once

#include "uAlarmForm.h"

#include <QDialog>

#include <functional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class TSettings;

class TDlgSettingsAlarms : public QDialog {
    Q_OBJECT
public:
    // sendTest: sends the test message with the settings as they are at the moment.
    TDlgSettingsAlarms(QWidget* parent, TSettings& settings, std::function<void()> sendTest = {});

    TAlarmForm Form() const;
    void accept() override;
    void reject() override;

    struct TRowWidgets {
        QCheckBox* chkEnabled = nullptr;
        QDoubleSpinBox* spnThreshold = nullptr; // null where the alarm has none
        QDoubleSpinBox* spnClear = nullptr;
        QSpinBox* spnDuration = nullptr;
        QSpinBox* spnLatch = nullptr;
        QCheckBox* chkMail = nullptr;
        QCheckBox* chkRun = nullptr;
    };
    std::vector<TRowWidgets> Rows;
    QLineEdit* edMailHost;
    QSpinBox* spnMailPort;
    QComboBox* cboMailSecurity;
    QLineEdit* edMailCaFile;
    QLineEdit* edMailUser;
    QLineEdit* edMailPassword;
    QLineEdit* edMailFrom;
    QLineEdit* edMailTo;
    QLineEdit* edRunProgram;
    QSpinBox* spnRunTimeout;
    QPushButton* btnTest;

private:
    void TestClick();

    TSettings& mSettings;
    std::function<void()> mSendTest;
    // What the settings held when the dialog opened: a test stores the form for the
    // moment, "Cancel" puts this back.
    TAlarmForm mOriginal;
};

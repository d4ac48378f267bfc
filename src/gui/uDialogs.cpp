#include "uDialogs.h"

#include "dlgConsoleSetup.h"
#include "dlgPreferences.h"
#include "dlgReceptionInfo.h"
#include "dlgSettingsAlarms.h"
#include "dlgSettingsAprs.h"
#include "dlgSettingsCom.h"
#include "dlgSettingsMqtt.h"
#include "dlgSettingsNetworks.h"
#include "dlgSettingsWL.h"
#include "dlgSettingsWeb.h"
#include "dlgSettingsWunderground.h"
#include "dlgStationInfo.h"
#include "frmLog.h"
#include "uAlarms.h"
#include "uSettings.h"
#include "uShell.h"

bool ExecPreferencesDialog(QWidget* parent) {
    TDlgPreferences dialog(parent, TSettings::Instance());
    return dialog.exec() == QDialog::Accepted;
}

bool ExecComDialog(QWidget* parent) {
    TDlgSettingsCom dialog(parent, TSettings::Instance(), TDlgSettingsCom::PlatformPortStyle(),
                           TDlgSettingsCom::SystemSerialDevices());
    return dialog.exec() == QDialog::Accepted;
}

bool ExecWeatherLinkDialog(QWidget* parent) {
    TDlgSettingsWL dialog(parent, TSettings::Instance());
    return dialog.exec() == QDialog::Accepted;
}

bool ExecAprsDialog(QWidget* parent, TShell& shell) {
    bool ok = false;
    {
        TdlgSettingsAprs dialog(parent, TSettings::Instance());
        ok = dialog.exec() == QDialog::Accepted;
    }
    shell.AprsSettingsClosed(ok);
    return ok;
}

bool ExecMqttDialog(QWidget* parent, TShell& shell) {
    bool ok = false;
    {
        TDlgSettingsMqtt dialog(parent, TSettings::Instance());
        ok = dialog.exec() == QDialog::Accepted;
    }
    shell.MqttSettingsClosed(ok);
    return ok;
}

bool ExecAlarmsDialog(QWidget* parent, TShell& shell) {
    bool ok = false;
    {
        TDlgSettingsAlarms dialog(parent, TSettings::Instance(), [&shell] { shell.Alarms().SendTest(); });
        ok = dialog.exec() == QDialog::Accepted;
    }
    if (ok)
        shell.AlarmsSettingsClosed();
    return ok;
}

bool ExecNetworksDialog(QWidget* parent, TShell& shell) {
    bool ok = false;
    {
        TDlgSettingsNetworks dialog(parent, TSettings::Instance());
        ok = dialog.exec() == QDialog::Accepted;
    }
    // A network switched on may need the once-a-second tick; its lamp shows at once.
    shell.UpdateSecondTick();
    return ok;
}

bool ExecWundergroundDialog(QWidget* parent) {
    TDlgSettingsWunderground dialog(parent, TSettings::Instance());
    return dialog.exec() == QDialog::Accepted;
}

bool ExecWebDialog(QWidget* parent) {
    TDlgSettingsWeb dialog(parent, TSettings::Instance());
    return dialog.exec() == QDialog::Accepted;
}

void ExecConsoleSetupDialog(QWidget* parent, TShell& shell) {
    TDlgConsoleSetup dialog(parent, shell.ConsoleSetup());
    dialog.exec();
}

void ExecStationInfoDialog(QWidget* parent, TStation& station) {
    TdlgStationInfo dialog(parent);
    dialog.ShowStation(station, TSettings::Instance());
    dialog.exec();
}

void ExecReceptionInfoDialog(QWidget* parent, const TRxCheck& prev, const TRxCheck& cur) {
    TdlgReceptionInfo dialog(parent);
    dialog.ShowReception(prev, cur);
    dialog.exec();
}

QWidget* OpenActivityLog(QWidget* parent) {
    auto* form = new TFormLog(parent, TSettings::Instance(), TDiagnosticQueueListener::Instance());
    form->show();
    return form;
}

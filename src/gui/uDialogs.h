// One call per menu item that opens a settings dialog, an information view or an
// activity-log window. Dialogs are modal and centred on parent; settings dialogs
// return true after "Ok" (the settings are then saved), false after "Cancel" or
// closing (nothing changed).
#pragma once

class QWidget;
class TShell;
class TStation;
struct TRxCheck;

// Settings > "Preferences...".
bool ExecPreferencesDialog(QWidget* parent);
// Settings > "Console Com...". After true, the caller lets the shell know
// (TShell::ComSettingsChanged), so the next connect rebuilds an existing station.
bool ExecComDialog(QWidget* parent);
// Settings > "WeatherLink...".
bool ExecWeatherLinkDialog(QWidget* parent);
// Settings > "CWOP/APRS...". After either button the shell fetches the server list
// (after "Ok" only) and recolours the APRS lamp (TShell::AprsSettingsClosed).
bool ExecAprsDialog(QWidget* parent, TShell& shell);
// Settings > "Wunderground...".
bool ExecWundergroundDialog(QWidget* parent);
// "MQTT Settings"; the shell hears of the outcome (it reconnects or republishes).
bool ExecMqttDialog(QWidget* parent, TShell& shell);
// Settings > "Alarms..."; its test button sends the shell's test message.
bool ExecAlarmsDialog(QWidget* parent, TShell& shell);
// Settings > "Weather Networks..." (every network beside Weather Underground).
bool ExecNetworksDialog(QWidget* parent, TShell& shell);
// Settings > "Web Page...". After true the caller restarts the web server.
bool ExecWebDialog(QWidget* parent);
// Settings > "Console Setup...": the console's own setup, changed through the running connection.
void ExecConsoleSetupDialog(QWidget* parent, TShell& shell);
// View > "Station Info..." (enabled once a station exists).
void ExecStationInfoDialog(QWidget* parent, TStation& station);
// View > "Reception Info..." with the shell's PrevReception and CurReception.
void ExecReceptionInfoDialog(QWidget* parent, const TRxCheck& prev, const TRxCheck& cur);
// View > "Activity Log...": a new window each call, not modal, shown; it frees itself
// when closed (and goes with parent at the latest).
QWidget* OpenActivityLog(QWidget* parent);

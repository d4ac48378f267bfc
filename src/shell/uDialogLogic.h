// What the settings dialogs and the two information views show, and what "Ok" makes
// of it, without any widget. Each settings dialog has a form record that mirrors its
// controls (check boxes as bools, typed fields as the text in them, lists as the
// index of the selected item, -1 for none). Fill* builds the record from the
// settings; Store* writes it back into the settings (the dialog then saves once).
// The windows only copy these records into and out of their controls.
#pragma once

#include "uConvert.h"
#include "uVpRecords.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class TSettings;

// One entry of a fixed drop-down list: its caption and the value it stands for.
struct TDialogItem {
    const char* Text;
    int32_t Value;
};

// The index of the item whose value equals value; -1 when none does.
int IndexOfValue(const std::vector<TDialogItem>& items, int32_t value);

// ---- Preferences ----

const std::vector<TDialogItem>& CsvFrequencyItems(); // milliseconds

struct TPreferencesForm {
    bool DataCSV = false;
    int CsvFrequency = -1;
    bool LogArchive = false;
    std::string Declination;
};
TPreferencesForm FillPreferences(const TSettings& s);
void StorePreferences(const TPreferencesForm& f, TSettings& s);

// ---- Console communication ----

// How the port list is made: Windows names the fixed COM1..COM20; elsewhere the
// serial devices the system reports, and the box takes a typed device path too.
enum class TPortListStyle : uint8_t { ComNames, Devices };

// The items of the port list. ComNames: "COM1".."COM20". Devices: the devices in the
// order given, then the current setting when it is not among them, so that a port
// that is not plugged in right now is never silently replaced by another.
std::vector<std::string> ComPortItems(TPortListStyle style, const std::vector<std::string>& devices,
                                      const std::string& current);

const std::vector<TDialogItem>& BaudItems();
const std::vector<TDialogItem>& BarometerUpdatesItems(); // seconds
const std::vector<std::string>& SyncTimeItems();         // position = SyncTime

struct TComForm {
    bool AutoConnect = false;
    bool Serial = true; // rbSerial checked
    bool Tcp = false;   // rbTcp checked (a mode of neither kind checks neither)
    TPortListStyle PortStyle = TPortListStyle::ComNames;
    std::vector<std::string> PortItems;
    int Port = -1;
    // The typed text of the port box (Devices style only: it is editable there).
    std::string PortText;
    int Baud = -1;
    bool UsbFix = false;
    std::string TcpAddress;
    std::string TcpPort;
    bool ReleaseIp = false;
    std::string ExtraTime;
    int BarometerUpdates = 0;
    bool FastLoop = false;
    int SyncTime = -1;  // -1: typed text that names no item
    bool Loop2 = false; // COM.LoopPackets "LOOP and LOOP2"
};
TComForm FillCom(const TSettings& s, TPortListStyle style, const std::vector<std::string>& devices);
void StoreCom(const TComForm& f, TSettings& s);
// Why the form's TCP/IP data logger cannot work ("" when it can, or when the serial
// interface is chosen): an empty address, a port or an extra time the settings refuse.
std::string CheckCom(const TComForm& f);

// ---- WeatherLink ----

const std::vector<TDialogItem>& WLFrequencyItems(); // minutes

struct TWLForm {
    std::string Location;
    int Frequency = 0;
    std::string DataLocation;
    bool DownloadFirst = false;
};
TWLForm FillWL(const TSettings& s);
void StoreWL(const TWLForm& f, TSettings& s);

// The folder a "..." file dialog opens in: the folder of current (a file or a folder
// ending in a separator) when that folder exists, otherwise fallback.
std::string FileDialogFolder(const std::string& current, const std::string& fallback);
// The folder of a chosen file, with its trailing separator ("/a/b/2026-05.wlk" -> "/a/b/").
std::string FolderOfFile(const std::string& file);

// ---- CWOP/APRS ----

struct TAprsForm {
    bool SendAPRS = false;
    bool WriteFile = false;
    std::string Filename;
    int SendFrequency = 10; // up-down positions
    bool AutoServer = false;
    std::string Callsign;
    bool UseHamServers = false;
    std::string Passcode;
    int LatDegs = 0, LatMins = 0, LatSecs = 0;
    bool LatNorth = true;
    int LongDegs = 0, LongMins = 0, LongSecs = 0;
    bool LongWest = true;
    bool Pressure = false, Temperature = false, Humidity = false, Wind = false;
    bool Rain1hr = false, RainMidnight = false, Rain24hr = false, Luminosity = false;
};
// The ranges of the up-down controls: send frequency, latitude, longitude, minutes/seconds.
struct TUpDownRange {
    int Min;
    int Max;
};
inline constexpr TUpDownRange kAprsFrequencyRange{5, 1440};
inline constexpr TUpDownRange kLatDegsRange{0, 90};
inline constexpr TUpDownRange kLongDegsRange{0, 180};
inline constexpr TUpDownRange kMinSecRange{0, 59};

TAprsForm FillAprs(const TSettings& s);
void StoreAprs(const TAprsForm& f, TSettings& s);

// ---- Weather Underground ----

const std::vector<TDialogItem>& WunderFrequencyItems(); // milliseconds

struct TWunderForm {
    bool SendWunderground = false;
    int Frequency = -1;
    std::string Id;
    std::string Password;
    bool Solar = false;
    bool UV = false;
    bool Metar = false;
    bool Clouds = false;
};
TWunderForm FillWunder(const TSettings& s);
void StoreWunder(const TWunderForm& f, TSettings& s);

// ---- Web page ----

struct TWebForm {
    bool Enabled = true;
    std::string Address; // an IPv4 or IPv6 address, or "localhost"
    std::string Port;    // as typed
};
TWebForm FillWeb(const TSettings& s);
// Why the form cannot be stored ("" when it can): a port outside 1..65535, an
// address that is no IP address.
std::string CheckWeb(const TWebForm& f);
// Whether the address reaches beyond this computer (anything but loopback).
bool WebAddressBeyondLoopback(const std::string& address);
// Stores a form that passed CheckWeb.
void StoreWeb(const TWebForm& f, TSettings& s);

// ---- Station information ----

struct TStationInfoTexts {
    std::string Station;
    std::string Firmware;
    std::string TimeFormat;
    std::string DateFormat;
    std::string CupSize;
    std::string RainSize;
    std::string Elevation;
    std::string BarCal;
};
// The texts of the station information view from the records the station keeps;
// elevation in feet. An unknown rain collector code is logged at Error.
TStationInfoTexts StationInfoTexts(const TVersionInfo& version, const TSetupBits& setup, float elevation,
                                   const TBarData& barData, TUnitsDistance unitsDistance,
                                   TUnitsBarometer unitsBarometer);

// ---- Reception information ----

// Rows: reception, received, missed, resynchronizations, best run, CRC errors.
struct TReceptionTexts {
    std::array<std::string, 6> Day;
    std::array<std::string, 6> Recent; // empty unless the previous reading had counts
};
TReceptionTexts ReceptionInfoTexts(const TRxCheck& previous, const TRxCheck& current);

#include "uDialogLogic.h"

#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uSettingRanges.h"
#include "uSettings.h"
#include "uVpUtils.h"
#include "uWDisplayUtils.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <system_error>

int IndexOfValue(const std::vector<TDialogItem>& items, int32_t value) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].Value == value)
            return static_cast<int>(i);
    return -1;
}

namespace {
bool ValidIndex(int index, size_t size) {
    return index >= 0 && static_cast<size_t>(index) < size;
}

std::string Trimmed(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Up-down positions are 16-bit; the setting keeps the widened value.
int32_t Position(int position) {
    return static_cast<int16_t>(position);
}
} // namespace

// ---- Preferences ----

const std::vector<TDialogItem>& CsvFrequencyItems() {
    static const std::vector<TDialogItem> items = {
        {"Every Loop Packet (1 to 2.5 seconds)", 0},
        {"5 seconds", 5000},
        {"15 seconds", 15000},
        {"30 seconds", 30000},
        {"1 minute", 60000},
        {"5 minutes", 300000},
        {"15 minutes", 900000},
    };
    return items;
}

TPreferencesForm FillPreferences(const TSettings& s) {
    TPreferencesForm f;
    f.DataCSV = s.WriteDataCSV;
    f.CsvFrequency = IndexOfValue(CsvFrequencyItems(), s.CsvFrequency);
    f.LogArchive = s.LogArchive;
    f.Declination = std::to_string(s.Declination);
    return f;
}

void StorePreferences(const TPreferencesForm& f, TSettings& s) {
    s.WriteDataCSV = f.DataCSV;
    // A frequency the list does not offer (set by hand in the file) stays as it is
    // unless the user picks another.
    if (ValidIndex(f.CsvFrequency, CsvFrequencyItems().size()))
        s.CsvFrequency = CsvFrequencyItems()[static_cast<size_t>(f.CsvFrequency)].Value;
    s.LogArchive = f.LogArchive;
    int32_t declination = 0;
    if (!VpU::TryStrToInt(f.Declination, declination) || std::abs(static_cast<int64_t>(declination)) > 180)
        declination = 0;
    s.Declination = declination;
}

// ---- Console communication ----

std::vector<std::string> ComPortItems(TPortListStyle style, const std::vector<std::string>& devices,
                                      const std::string& current) {
    std::vector<std::string> items;
    if (style == TPortListStyle::ComNames) {
        for (int i = 1; i <= 20; ++i)
            items.push_back("COM" + std::to_string(i));
        return items;
    }
    items = devices;
    if (!current.empty() && std::find(items.begin(), items.end(), current) == items.end())
        items.push_back(current);
    return items;
}

const std::vector<TDialogItem>& BaudItems() {
    static const std::vector<TDialogItem> items = {
        {"1200", 1200}, {"2400", 2400}, {"4800", 4800}, {"9600", 9600}, {"14400", 14400}, {"19200", 19200},
    };
    return items;
}

const std::vector<TDialogItem>& BarometerUpdatesItems() {
    static const std::vector<TDialogItem> items = {
        {"No", 0},
        {"Every minute", 60},
        {"Every 2 minutes", 120},
        {"Every 3 minutes", 180},
        {"Every 5 minutes", 300},
    };
    return items;
}

const std::vector<std::string>& SyncTimeItems() {
    static const std::vector<std::string> items = {
        "Don't change console time",
        "Keep console matched to PC",
        "Keep console a little ahead",
        "Keep console a little behind",
    };
    return items;
}

TComForm FillCom(const TSettings& s, TPortListStyle style, const std::vector<std::string>& devices) {
    TComForm f;
    f.AutoConnect = s.AutoConnect;
    f.Serial = s.ComMode == 1;
    f.Tcp = s.ComMode == 0;
    f.PortStyle = style;
    f.PortItems = ComPortItems(style, devices, s.ComPort);
    // Exact and case-sensitive: "com3" is not "COM3", and the port is opened by its name.
    const auto it = std::find(f.PortItems.begin(), f.PortItems.end(), s.ComPort);
    f.Port = it == f.PortItems.end() ? -1 : static_cast<int>(it - f.PortItems.begin());
    f.PortText = f.Port >= 0 ? s.ComPort : std::string();
    f.Baud = IndexOfValue(BaudItems(), s.ComBaud);
    f.UsbFix = s.ComUsbFix;
    f.TcpAddress = s.TcpAddress;
    f.TcpPort = std::to_string(s.TcpPort);
    f.ReleaseIp = s.TcpReleaseIp;
    f.ExtraTime = std::to_string(s.TcpExtraTime);
    const int barometer = IndexOfValue(BarometerUpdatesItems(), s.BarometerUpdates);
    f.BarometerUpdates = barometer < 0 ? 0 : barometer;
    f.FastLoop = s.FastLoop;
    f.SyncTime = ValidIndex(s.SyncTime, SyncTimeItems().size()) ? s.SyncTime : -1;
    f.Loop2 = s.WantsLoop2();
    return f;
}

void StoreCom(const TComForm& f, TSettings& s) {
    s.AutoConnect = f.AutoConnect;
    if (f.Serial)
        s.ComMode = 1;
    else if (f.Tcp)
        s.ComMode = 0;
    // The port changes only to what the user chose or typed; nothing chosen keeps it.
    std::string port;
    if (f.PortStyle == TPortListStyle::Devices)
        port = Trimmed(f.PortText);
    else if (ValidIndex(f.Port, f.PortItems.size()))
        port = f.PortItems[static_cast<size_t>(f.Port)];
    if (!port.empty())
        s.ComPort = port;
    if (ValidIndex(f.Baud, BaudItems().size()))
        s.ComBaud = VpU::StrToIntLogged(BaudItems()[static_cast<size_t>(f.Baud)].Text, "Baud Rate");
    s.ComUsbFix = f.UsbFix;
    s.TcpAddress = f.TcpAddress;
    s.TcpPort = VpU::StrToIntLogged(f.TcpPort, "TCP Port");
    s.TcpReleaseIp = f.ReleaseIp;
    s.TcpExtraTime = VpU::StrToIntLogged(f.ExtraTime, "Extra Time");
    s.BarometerUpdates = ValidIndex(f.BarometerUpdates, BarometerUpdatesItems().size())
                             ? BarometerUpdatesItems()[static_cast<size_t>(f.BarometerUpdates)].Value
                             : 0;
    s.FastLoop = f.FastLoop;
    s.SyncTime = ValidIndex(f.SyncTime, SyncTimeItems().size()) ? static_cast<uint8_t>(f.SyncTime) : 255;
    s.LoopPackets = f.Loop2 ? TSettings::kLoopAndLoop2 : "LOOP";
}

namespace {
// The problem with a typed number for a setting, in the dialogs' words ("" when none).
std::string NumberProblem(const char* section, const char* key, const std::string& typed,
                          const char* caption) {
    int32_t value = 0;
    if (VpU::TryStrToInt(Trimmed(typed), value) && SettingAccepts(section, key, value))
        return {};
    return std::string("The ") + caption + " must be " + SettingAcceptedText(section, key) + ".";
}
} // namespace

std::string CheckCom(const TComForm& f) {
    if (!f.Tcp)
        return {};
    if (Trimmed(f.TcpAddress).empty())
        return "The TCP/IP address of the data logger is empty.";
    std::string problem = NumberProblem("COM", "TcpPort", f.TcpPort, "TCP port");
    if (problem.empty())
        problem = NumberProblem("COM", "TcpExtraTime", f.ExtraTime, "extra time");
    return problem;
}

// ---- WeatherLink ----

const std::vector<TDialogItem>& WLFrequencyItems() {
    static const std::vector<TDialogItem> items = {
        {"Never", 0},           {"Every 5 minutes", 5}, {"Every 15 minutes", 15}, {"Hourly", 60},
        {"Every 2 hours", 120}, {"Every 4 hours", 240}, {"Every 8 hours", 480},   {"Daily", 1440},
    };
    return items;
}

TWLForm FillWL(const TSettings& s) {
    TWLForm f;
    f.Location = s.WLLocation;
    // The schedule runs at least as often as asked: the first period not shorter than
    // the setting; a setting longer than a day offers nothing and shows "Never".
    const auto& items = WLFrequencyItems();
    f.Frequency = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i].Value >= s.WLFrequency) {
            f.Frequency = static_cast<int>(i);
            break;
        }
    }
    f.DataLocation = s.WLDataLocation;
    f.DownloadFirst = s.WLDownloadFirst;
    return f;
}

void StoreWL(const TWLForm& f, TSettings& s) {
    s.WLLocation = f.Location;
    s.WLFrequency = ValidIndex(f.Frequency, WLFrequencyItems().size())
                        ? WLFrequencyItems()[static_cast<size_t>(f.Frequency)].Value
                        : 0;
    s.WLDataLocation = f.DataLocation;
    s.WLDownloadFirst = f.DownloadFirst;
}

std::string FileDialogFolder(const std::string& current, const std::string& fallback) {
    namespace fs = std::filesystem;
    if (current.empty())
        return fallback;
    std::error_code ec;
    fs::path p(current);
    if (fs::is_directory(p, ec))
        return p.string();
    const fs::path parent = p.parent_path();
    if (!parent.empty() && fs::is_directory(parent, ec))
        return parent.string();
    return fallback;
}

std::string FolderOfFile(const std::string& file) {
    const size_t slash = file.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// ---- CWOP/APRS ----

TAprsForm FillAprs(const TSettings& s) {
    TAprsForm f;
    f.SendAPRS = s.AprsEnabled;
    f.WriteFile = s.AprsWriteFile;
    f.Filename = s.AprsFilename;
    f.SendFrequency = s.AprsFrequency;
    f.AutoServer = s.AprsAutoServer;
    f.Callsign = s.AprsCallsign;
    f.UseHamServers = s.AprsUseHamServers;
    f.Passcode = s.AprsPasscode;
    f.LatDegs = s.AprsLatDegs;
    f.LatMins = s.AprsLatMins;
    f.LatSecs = s.AprsLatSecs;
    f.LatNorth = s.AprsLatNorth;
    f.LongDegs = s.AprsLongDegs;
    f.LongMins = s.AprsLongMins;
    f.LongSecs = s.AprsLongSecs;
    f.LongWest = s.AprsLongWest;
    f.Pressure = s.AprsPressure;
    f.Temperature = s.AprsTemperature;
    f.Humidity = s.AprsHumidity;
    f.Wind = s.AprsWind;
    f.Rain1hr = s.AprsRain1hr;
    f.RainMidnight = s.AprsRainMidnight;
    f.Rain24hr = s.AprsRain24hr;
    f.Luminosity = s.AprsLuminosity;
    return f;
}

void StoreAprs(const TAprsForm& f, TSettings& s) {
    s.AprsEnabled = f.SendAPRS;
    s.AprsWriteFile = f.WriteFile;
    s.AprsFilename = f.Filename;
    s.AprsFrequency = Position(f.SendFrequency);
    s.AprsAutoServer = f.AutoServer;
    s.AprsCallsign = f.Callsign;
    s.AprsUseHamServers = f.UseHamServers;
    s.AprsPasscode = f.Passcode; // sealed for the current user when saved
    s.AprsLatDegs = Position(f.LatDegs);
    s.AprsLatMins = Position(f.LatMins);
    s.AprsLatSecs = Position(f.LatSecs);
    s.AprsLatNorth = f.LatNorth;
    s.AprsLongDegs = Position(f.LongDegs);
    s.AprsLongMins = Position(f.LongMins);
    s.AprsLongSecs = Position(f.LongSecs);
    s.AprsLongWest = f.LongWest;
    s.AprsPressure = f.Pressure;
    s.AprsTemperature = f.Temperature;
    s.AprsHumidity = f.Humidity;
    s.AprsWind = f.Wind;
    s.AprsRain1hr = f.Rain1hr;
    s.AprsRainMidnight = f.RainMidnight;
    s.AprsRain24hr = f.Rain24hr;
    s.AprsLuminosity = f.Luminosity;
}

// ---- Weather Underground ----

const std::vector<TDialogItem>& WunderFrequencyItems() {
    static const std::vector<TDialogItem> items = {
        {"2.5 seconds (RapidFire)", 2500},
        {"5 seconds (RapidFire)", 5000},
        {"15 seconds (RapidFire)", 15000},
        {"30 seconds (RapidFire)", 30000},
        {"1 minute (RapidFire)", 60000},
        {"5 minutes", 300000},
        {"15 minutes", 900000},
        {"30 minutes", 1800000},
        {"1 hour", 3600000},
    };
    return items;
}

TWunderForm FillWunder(const TSettings& s) {
    TWunderForm f;
    f.SendWunderground = s.WunderEnabled;
    f.Frequency = IndexOfValue(WunderFrequencyItems(), s.WunderFrequency);
    f.Id = s.WunderId;
    f.Password = s.WunderPassword;
    f.Solar = s.WunderSolar;
    f.UV = s.WunderUV;
    f.Metar = s.WunderMetar;
    f.Clouds = s.WunderClouds;
    return f;
}

void StoreWunder(const TWunderForm& f, TSettings& s) {
    s.WunderEnabled = f.SendWunderground;
    if (ValidIndex(f.Frequency, WunderFrequencyItems().size()))
        s.WunderFrequency = WunderFrequencyItems()[static_cast<size_t>(f.Frequency)].Value;
    s.WunderId = f.Id;
    s.WunderPassword = f.Password; // sealed for the current user when saved
    s.WunderSolar = f.Solar;
    s.WunderUV = f.UV;
    s.WunderMetar = f.Metar;
    s.WunderClouds = f.Clouds;
}

// ---- Web page ----

TWebForm FillWeb(const TSettings& s) {
    TWebForm f;
    f.Enabled = s.WebEnabled;
    f.Address = s.WebAddress;
    f.Port = std::to_string(s.WebPort);
    return f;
}

namespace {
bool IsIpv4(const std::string& a) {
    int parts = 0;
    size_t i = 0;
    while (i <= a.size()) {
        size_t j = i;
        while (j < a.size() && a[j] >= '0' && a[j] <= '9')
            ++j;
        if (j == i || j - i > 3 || std::stoi(a.substr(i, j - i)) > 255)
            return false;
        ++parts;
        if (j == a.size())
            break;
        if (a[j] != '.')
            return false;
        i = j + 1;
    }
    return parts == 4;
}

bool IsIpv6(const std::string& a) {
    if (a.find(':') == std::string::npos || a.size() > 45)
        return false;
    for (char ch : a)
        if (!std::isxdigit(static_cast<unsigned char>(ch)) && ch != ':' && ch != '.')
            return false;
    return true;
}
} // namespace

std::string CheckWeb(const TWebForm& f) {
    const std::string& p = f.Port;
    if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos ||
        !SettingAccepts("Web", "WebPort", static_cast<int64_t>(std::stoi(p))))
        return "The port must be a number from 1 to 65535.";
    if (f.Address != "localhost" && !IsIpv4(f.Address) && !IsIpv6(f.Address))
        return "The address must be an IP address such as 127.0.0.1 (this computer only) or 0.0.0.0 (every "
               "network).";
    return {};
}

bool WebAddressBeyondLoopback(const std::string& address) {
    return address != "localhost" && address != "::1" && address.rfind("127.", 0) != 0;
}

void StoreWeb(const TWebForm& f, TSettings& s) {
    s.WebEnabled = f.Enabled;
    s.WebAddress = f.Address;
    s.WebPort = std::stoi(f.Port);
}

// ---- Station information ----

TStationInfoTexts StationInfoTexts(const TVersionInfo& version, const TSetupBits& setup, float elevation,
                                   const TBarData& barData, TUnitsDistance unitsDistance,
                                   TUnitsBarometer unitsBarometer) {
    TStationInfoTexts t;
    t.Station = VpU::StationTypeText(version.Model);
    if (std::round(version.Date) != 0)
        t.Firmware = FormatDateTime(FormatSettings().ShortDateFormat, version.Date) + " ";
    t.Firmware += "Rev " + version.Revision;
    switch (setup.ClockMode) {
    case 0:
        t.TimeFormat = "AM/PM";
        break;
    case 1:
        t.TimeFormat = "24 hour clock";
        break;
    default:
        t.TimeFormat = "?";
    }
    switch (setup.DateOrder) {
    case 0:
        t.DateFormat = "Month/Day";
        break;
    case 1:
        t.DateFormat = "Day/Month";
        break;
    default:
        t.DateFormat = "?";
    }
    switch (setup.CupSize) {
    case 0:
        t.CupSize = "Small";
        break;
    case 1:
        t.CupSize = "Large";
        break;
    default:
        t.CupSize = "?";
    }
    switch (setup.RainCollector) {
    case 0:
        t.RainSize = "0.01 inches per tip";
        break;
    case 1:
        t.RainSize = "0.2 mm per tip";
        break;
    case 2:
        t.RainSize = "0.1 mm per tip";
        break;
    default:
        t.RainSize = "?";
        LogNotify(TDiagnosticLevel::Error,
                  "unknown rain bucket size, code= " + std::to_string(static_cast<int>(setup.RainCollector)));
    }
    // The console's own unit first; the user's unit beside it when that reads differently.
    t.Elevation = TWDisplayUtils::DistanceStr(elevation, udsFeet, true);
    const std::string elevationUser = TWDisplayUtils::DistanceStr(elevation, unitsDistance, true);
    if (elevationUser != t.Elevation)
        t.Elevation += " (" + elevationUser + ")";
    if (barData.Bar != 0) {
        const auto barCal = static_cast<float>(FromFixed(barData.BarCal));
        t.BarCal = TWDisplayUtils::BarometerStr(barCal, ubInHg, false, true);
        const std::string barCalUser = TWDisplayUtils::BarometerStr(barCal, unitsBarometer, false, true);
        if (barCalUser != t.BarCal)
            t.BarCal += " (" + barCalUser + ")";
    } else {
        t.BarCal = "?";
    }
    return t;
}

// ---- Reception information ----

namespace {
void FillColumn(const TRxCheck& k, std::array<std::string, 6>& column) {
    column[0] = TWDisplayUtils::FormatFloat("#0.0", static_cast<double>(RxCheckRatio(k)) * 100.0) + "%";
    column[1] = std::to_string(k.Received);
    column[2] = std::to_string(k.Missed);
    column[3] = std::to_string(k.Resyncs);
    column[4] = std::to_string(k.BestPacketRun);
    column[5] = std::to_string(k.CrcErrors);
}
} // namespace

TReceptionTexts ReceptionInfoTexts(const TRxCheck& previous, const TRxCheck& current) {
    TReceptionTexts t;
    // The view is informational: whatever could be filled stays, nothing escapes.
    try {
        FillColumn(current, t.Day);
        if (previous.Received > 0 || previous.Missed > 0)
            FillColumn(RxCheckDiff(current, previous), t.Recent);
    } catch (...) {
    }
    return t;
}

// Every user setting of Brevio, in memory and in the settings file "Tolvane.ini"
// of the data folder. Other units read and change the fields directly; a change
// lasts only once Save has run. Each field is named as its key in the file.
//
// The file is read whole at first use and written whole at the end of loading,
// so after a start it always holds every key. Damaged content never stops the
// program: what cannot be read takes its default and is reported in the log.
#pragma once

#include "uConvert.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TIniFile;

// The placement of a resizable window. Left is -1 when the window should use its
// designed position and size.
struct TFormGeometry {
    int32_t Left = -1;
    int32_t Top = -1;
    int32_t Width = -1;
    int32_t Height = -1;
    bool Maximized = false;
};

class TSettings {
public:
    static constexpr const char* kFileName = "Tolvane.ini";

    // The single store, loaded on the first call from the data folder's settings file.
    static TSettings& Instance();
    // Frees the single store, so that the next Instance loads again (tests only).
    static void ResetForTests();

    // A store on the given file, loaded at once (the single store uses the data folder's).
    explicit TSettings(std::string fileName);
    TSettings(const TSettings&) = delete;
    TSettings& operator=(const TSettings&) = delete;

    const std::string& FileName() const { return mFileName; }

    // Reads every key (a missing file reads as empty, so every default applies), then saves.
    void Load();
    // Writes every key into the file and replaces it whole. Returns false (and logs an
    // Error) when the file cannot be written; the old file is then untouched.
    bool Save();

    // A fresh settings file names a port that exists on this system: the first serial
    // port on Windows, the first USB serial device (the usual data logger) elsewhere.
#if defined(_WIN32)
    static constexpr const char* kDefaultComPort = "COM1";
#else
    static constexpr const char* kDefaultComPort = "/dev/ttyUSB0";
#endif

    // The number after "COM" in ComPort (COM12 gives 12); 0 when that is not a decimal number.
    int32_t ComPortNumber() const;
    // ComPort when it names a device by its path (/dev/ttyUSB0), which a port number cannot
    // express; empty for a "COMn" name.
    std::string ComPortDevicePath() const;

    // The placement stored under prefix (a window's class name) in section Forms. Each call
    // reads the file itself; a negative Top, Width or Height gives Left -1.
    TFormGeometry ReadFormGeometry(const std::string& prefix) const;
    // Writes the five keys into the file at once. Returns false (and logs an Error) on failure.
    bool WriteFormGeometry(const std::string& prefix, const TFormGeometry& geometry) const;

    // The keys by name, for tools that read and change settings without the dialogs
    // (brevio --get, --set, --list-settings). Type is "bool", "byte", "word", "int",
    // "number" (a fraction allowed) or "string"; a credential is sealed in the file and never shown.
    struct TKeyInfo {
        std::string Section;
        std::string Key;
        std::string Type;
        bool Credential = false;
    };
    // Every key, in the order Load reads them.
    static std::vector<TKeyInfo> KeyInfos();
    // The value of a key as this store holds it, written as Save writes it (booleans 1 or 0,
    // numbers in decimal; a credential in plain text). Section and key match without regard
    // to case. False for an unknown key.
    bool ValueText(const std::string& section, const std::string& key, std::string& text) const;

    // An older file holds a speed index below 100 instead of the speed; an index that names
    // no speed gives 19200.
    static int32_t ComBaudFromStored(int32_t stored);

    // The numbers with a fraction (the alarm thresholds): always a point as decimal
    // separator, in the shortest form that reads back the same value.
    static bool ParseNumber(const std::string& text, double& value);
    static std::string NumberText(double value);

    // Localize
    uint8_t Language = 1;
    // Preferences
    bool ReadMeAtStart = true;
    bool FastLoop = false;
    std::string EmptyValueString = "--";
    bool LogBarometer = false;
    uint8_t LogFileLevel = 6;
    bool WriteDataCSV = true;
    int32_t CsvFrequency = 0;
    bool LogArchive = false;
    int32_t Declination = 0;
    // Station
    uint16_t Elevation = 0;
    uint8_t RainCollectorSize = 0;
    bool BadTempOut = false;
    bool BadHumidityOut = false;
    bool BadPressure = false;
    bool BadWindSpeed = false;
    bool BadWindDir = false;
    bool BadRain = false;
    bool BadSolar = false;
    bool BadUV = false;
    // COM
    bool AutoConnect = false;
    uint8_t ComMode = 1;
    std::string ComPort = kDefaultComPort;
    int32_t ComBaud = 19200;
    bool ComFlow = true;
    bool ComUsbFix = false;
    std::string ComUsbDevice = "USB\\vid_10c4&Pid_ea60";
    std::string TcpAddress = "127.0.0.1";
    int32_t TcpPort = 5511;
    bool TcpReleaseIp = false;
    int32_t TcpExtraTime = 0;
    int32_t BarometerUpdates = 0;
    bool UseCalOff = true;
    bool ZeroElevation = false;
    uint8_t SyncTime = 0;
    // Observations
    bool ObsEnabled = false;
    int32_t ObsFrequency = 1440;
    int32_t ObsTime = 0;
    uint8_t ObsFile = 1;
    std::string ObsFolder;
    // Units: the ordinals as stored (loading refuses one outside its enumeration).
    TUnitsTemp UnitsTemp = utFahrenheit;
    TUnitsWind UnitsWind = uwMph;
    TUnitsWindDir UnitsWindDir = udDegrees;
    TUnitsBarometer UnitsBarometer = ubInHg;
    TUnitsRain UnitsRain = urInches;
    TUnitsRainRate UnitsRainRate = urrInchPerHour;
    TUnitsDistance UnitsDistance = udsFeet;
    // WeatherLink
    std::string WLLocation = "C:\\Program Files\\WeatherLink\\";
    int32_t WLFrequency = 480;
    int32_t WLOffset = 0;
    std::string WLDataLocation;
    bool WLDownloadFirst = false;
    // ClientRaw
    bool ClientRawEnabled = false;
    std::string ClientRawPath;
    std::string ClientRawFileName = "clientraw.txt";
    // APRS
    bool AprsEnabled = false;
    bool AprsWriteFile = false;
    bool AprsAppendId = true;
    int32_t AprsFrequency = 10;
    bool AprsAutoServer = false;
    bool AprsPressure = true;
    bool AprsTemperature = true;
    bool AprsHumidity = true;
    bool AprsWind = true;
    bool AprsRain1hr = true;
    bool AprsRainMidnight = true;
    bool AprsRain24hr = true;
    bool AprsLuminosity = false;
    std::string AprsCallsign;
    bool AprsUseHamServers = false;
    std::string AprsPasscode = "-1"; // plain in memory, sealed in the file
    int32_t AprsLatDegs = 0;
    int32_t AprsLatMins = 0;
    int32_t AprsLatSecs = 0;
    bool AprsLatNorth = true;
    int32_t AprsLongDegs = 0;
    int32_t AprsLongMins = 0;
    int32_t AprsLongSecs = 0;
    bool AprsLongWest = true;
    std::string AprsFilename = "aprs.txt";
    // Wunderground
    bool WunderEnabled = false;
    int32_t WunderFrequency = 2500;
    std::string WunderId;
    std::string WunderPassword; // plain in memory, sealed in the file
    bool WunderSolar = false;
    bool WunderUV = false;
    bool WunderMetar = false;
    bool WunderClouds = false;
    // MQTT
    bool MqttEnabled = false;
    std::string MqttHost = "127.0.0.1";
    int32_t MqttPort = 1883;
    bool MqttTls = false;
    std::string MqttCaFile; // empty: the system's certificate authorities
    std::string MqttUser;
    std::string MqttPassword;  // plain in memory, sealed in the file
    std::string MqttClientId;  // empty: brevio-<station id>
    std::string MqttTopic;     // base topic; empty: brevio/<station id>
    int32_t MqttInterval = 10; // seconds between state messages; 0: every packet
    uint8_t MqttUnits = 0;     // 0 US, 1 metric
    bool MqttRetain = false;   // state messages retained
    bool MqttDiscovery = true;
    std::string MqttDiscoveryPrefix = "homeassistant";

    // [Database]: a copy of every archive record on a PostgreSQL server that many
    // stations share; the local history store stays the master copy.
    bool DbEnabled = false;
    std::string DbUrl;      // postgresql://user@host:5432/database, without the password
    std::string DbPassword; // plain in memory, sealed in the file
    std::string DbStation;  // this station's name in the shared tables; empty: the station id
    std::string DbTlsMode;  // libpq's sslmode (disable, prefer, require, verify-full ...); empty: prefer
    // Web: the built-in web page. Beyond loopback only when the owner sets WebAddress.
    bool WebEnabled = true;
    std::string WebAddress = "127.0.0.1";
    int32_t WebPort = 8088;
    // COM: the console's live packets, "LOOP" (the default) or "LOOP and LOOP2" (asked with LPS where the
    // firmware has it, 1.90 and later).
    std::string LoopPackets = "LOOP";
    static constexpr const char* kLoopAndLoop2 = "LOOP and LOOP2";
    bool WantsLoop2() const {
        return LoopPackets == kLoopAndLoop2;
    }
    // Station, for the history: its name in the climate summaries, and the month the
    // console's rain year starts with (1 to 12).
    std::string StationName;
    int32_t RainSeasonStart = 1;
    // Alarms: each alarm's switch, its threshold in the user's units (UnitsTemp ...),
    // how far back past the threshold the value must go before it clears, how long the
    // condition must hold before it trips (seconds), how long a tripped alarm is not
    // repeated (minutes), and whether it sends an e-mail and runs RunProgram.
    bool DataStoppedEnabled = false;
    double DataStoppedMinutes = 5.0;
    int32_t DataStoppedLatch = 60; // minutes
    bool DataStoppedMail = false;
    bool DataStoppedRun = false;
    bool ConsoleBatteryEnabled = false;
    double ConsoleBatteryBelow = 3.5;
    double ConsoleBatteryClear = 0.2;
    int32_t ConsoleBatteryDuration = 0; // seconds
    int32_t ConsoleBatteryLatch = 60;   // minutes
    bool ConsoleBatteryMail = false;
    bool ConsoleBatteryRun = false;
    bool TransmitterBatteryEnabled = false;
    int32_t TransmitterBatteryDuration = 0; // seconds
    int32_t TransmitterBatteryLatch = 60;   // minutes
    bool TransmitterBatteryMail = false;
    bool TransmitterBatteryRun = false;
    bool ReceptionEnabled = false;
    double ReceptionBelow = 80.0;
    double ReceptionClear = 5.0;
    int32_t ReceptionLatch = 60; // minutes
    bool ReceptionMail = false;
    bool ReceptionRun = false;
    bool TempOutHighEnabled = false;
    double TempOutAbove = 95.0;
    double TempOutHighClear = 1.0;
    int32_t TempOutHighDuration = 0; // seconds
    int32_t TempOutHighLatch = 60;   // minutes
    bool TempOutHighMail = false;
    bool TempOutHighRun = false;
    bool TempOutLowEnabled = false;
    double TempOutBelow = 15.0;
    double TempOutLowClear = 1.0;
    int32_t TempOutLowDuration = 0; // seconds
    int32_t TempOutLowLatch = 60;   // minutes
    bool TempOutLowMail = false;
    bool TempOutLowRun = false;
    bool FrostEnabled = false;
    double FrostBelow = 32.0;
    double FrostClear = 1.0;
    int32_t FrostDuration = 0; // seconds
    int32_t FrostLatch = 60;   // minutes
    bool FrostMail = false;
    bool FrostRun = false;
    bool TempInHighEnabled = false;
    double TempInAbove = 90.0;
    double TempInHighClear = 1.0;
    int32_t TempInHighDuration = 0; // seconds
    int32_t TempInHighLatch = 60;   // minutes
    bool TempInHighMail = false;
    bool TempInHighRun = false;
    bool TempInLowEnabled = false;
    double TempInBelow = 45.0;
    double TempInLowClear = 1.0;
    int32_t TempInLowDuration = 0; // seconds
    int32_t TempInLowLatch = 60;   // minutes
    bool TempInLowMail = false;
    bool TempInLowRun = false;
    bool WindSpeedEnabled = false;
    double WindSpeedAbove = 30.0;
    double WindSpeedClear = 5.0;
    int32_t WindSpeedDuration = 0; // seconds
    int32_t WindSpeedLatch = 60;   // minutes
    bool WindSpeedMail = false;
    bool WindSpeedRun = false;
    bool WindGustEnabled = false;
    double WindGustAbove = 40.0;
    double WindGustClear = 5.0;
    int32_t WindGustLatch = 60; // minutes
    bool WindGustMail = false;
    bool WindGustRun = false;
    bool RainRateEnabled = false;
    double RainRateAbove = 1.0;
    double RainRateClear = 0.2;
    int32_t RainRateDuration = 0; // seconds
    int32_t RainRateLatch = 60;   // minutes
    bool RainRateMail = false;
    bool RainRateRun = false;
    bool RainTodayEnabled = false;
    double RainTodayAbove = 2.0;
    double RainTodayClear = 0.0;
    int32_t RainTodayLatch = 60; // minutes
    bool RainTodayMail = false;
    bool RainTodayRun = false;
    bool RainStartEnabled = false;
    int32_t RainStartDuration = 0; // seconds
    int32_t RainStartLatch = 60;   // minutes
    bool RainStartMail = false;
    bool RainStartRun = false;
    bool BaroRiseEnabled = false;
    double BaroRiseAbove = 0.06;
    double BaroRiseClear = 0.01;
    int32_t BaroRiseLatch = 60; // minutes
    bool BaroRiseMail = false;
    bool BaroRiseRun = false;
    bool BaroFallEnabled = false;
    double BaroFallAbove = 0.06;
    double BaroFallClear = 0.01;
    int32_t BaroFallLatch = 60; // minutes
    bool BaroFallMail = false;
    bool BaroFallRun = false;
    bool BaroHighEnabled = false;
    double BaroAbove = 30.8;
    double BaroHighClear = 0.02;
    int32_t BaroHighDuration = 0; // seconds
    int32_t BaroHighLatch = 60;   // minutes
    bool BaroHighMail = false;
    bool BaroHighRun = false;
    bool BaroLowEnabled = false;
    double BaroBelow = 29.2;
    double BaroLowClear = 0.02;
    int32_t BaroLowDuration = 0; // seconds
    int32_t BaroLowLatch = 60;   // minutes
    bool BaroLowMail = false;
    bool BaroLowRun = false;
    bool HistoryEnabled = false;
    int32_t HistoryLatch = 60; // minutes
    bool HistoryMail = false;
    bool HistoryRun = false;
    bool DiskFullEnabled = false;
    double DiskFreeBelow = 200.0;
    double DiskFullClear = 50.0;
    int32_t DiskFullLatch = 60; // minutes
    bool DiskFullMail = false;
    bool DiskFullRun = false;
    bool UploadWunderEnabled = false;
    double UploadWunderAfter = 5.0;
    int32_t UploadWunderLatch = 60; // minutes
    bool UploadWunderMail = false;
    bool UploadWunderRun = false;
    bool UploadCwopEnabled = false;
    double UploadCwopAfter = 3.0;
    int32_t UploadCwopLatch = 60; // minutes
    bool UploadCwopMail = false;
    bool UploadCwopRun = false;
    bool UploadMqttEnabled = false;
    double UploadMqttAfter = 5.0;
    int32_t UploadMqttLatch = 60; // minutes
    bool UploadMqttMail = false;
    bool UploadMqttRun = false;
    bool NewRecordEnabled = false;
    int32_t NewRecordLatch = 60; // minutes
    bool NewRecordMail = false;
    bool NewRecordRun = false;
    // Every other delivery: the networks beside Weather Underground and the database.
    bool UploadNetworksEnabled = false;
    double UploadNetworksAfter = 5.0;
    int32_t UploadNetworksLatch = 60; // minutes
    bool UploadNetworksMail = false;
    bool UploadNetworksRun = false;
    // Alarms: the e-mail server (MailSecurity 0 plain, 1 STARTTLS, 2 TLS) and the program.
    std::string MailHost;
    int32_t MailPort = 587;
    uint8_t MailSecurity = 1;
    std::string MailCaFile; // empty: the system's certificate authorities
    std::string MailUser;
    std::string MailPassword; // plain in memory, sealed in the file
    std::string MailFrom;
    std::string MailTo; // one or more addresses, separated by commas
    std::string RunProgram;
    int32_t RunTimeout = 30; // seconds
    // Networks: weather networks beside Weather Underground. Intervals in minutes; 0
    // sends each archive record. Keys, passwords and the custom secret are plain in
    // memory, sealed in the file.
    bool PwsEnabled = false;
    std::string PwsId;
    std::string PwsPassword;
    int32_t PwsInterval = 5;
    bool PwsCatchUp = true;
    bool AwekasEnabled = false;
    std::string AwekasUser;
    std::string AwekasPassword;
    int32_t AwekasInterval = 5;
    bool AwekasLocalTime = true; // date and time fields in the station's local time (else UTC)
    std::string AwekasLanguage = "en";
    bool WindyEnabled = false;
    std::string WindyStationId;
    std::string WindyPassword;
    int32_t WindyInterval = 5;
    bool WindyPrecipToday = false; // precip = rain since local midnight (else the past hour)
    bool OwmEnabled = false;
    std::string OwmStationId;
    std::string OwmApiKey;
    int32_t OwmInterval = 10;
    bool OwmCatchUp = true;
    bool WcloudEnabled = false;
    std::string WcloudId;
    std::string WcloudKey;
    int32_t WcloudInterval = 10;
    bool WowBeEnabled = false;
    std::string WowBeSiteId;
    std::string WowBeAuthKey;
    int32_t WowBeInterval = 5;
    bool CustomEnabled = false;
    std::string CustomUrl;
    std::string CustomMethod = "GET";
    std::string CustomBody;
    std::string CustomContentType = "application/json";
    int32_t CustomInterval = 5;
    std::string CustomSecretKey; // stands for {secret} in the templates

private:
    struct TNoLoad {};
    // A store with every field at its default, reading no file: the defaults of Load.
    explicit TSettings(TNoLoad) {}
    static const TSettings& Defaults();

    // What the file held for a credential and what that meant in plain text. While the field
    // still equals Plain, Save writes Stored back unchanged: a value that could not be opened
    // (a lost key) is then kept for when the key returns, instead of being overwritten.
    struct TStoredCredential {
        std::string Plain;
        std::string Stored;
    };
    // Writes every key into ini, as read from the file, and replaces the file by it.
    bool SaveInto(TIniFile& ini);
    void LoadCredential(const TIniFile& ini, const char* section, const char* key, const std::string& def,
                        std::string& field, TStoredCredential& state);
    std::string StoreCredential(const char* key, const std::string& field, TStoredCredential& state);

    std::string mFileName;
    TStoredCredential mAprsPasscodeStored;
    TStoredCredential mWunderPasswordStored;
    TStoredCredential mMqttPasswordStored;
    // Every further credential key, by key name.
    std::map<std::string, TStoredCredential> mOtherStored;

    static std::unique_ptr<TSettings> sInstance;
};

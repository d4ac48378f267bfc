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
    // (brevio --get, --set, --list-settings). Type is "bool", "byte", "word", "int" or
    // "string"; a credential is sealed in the file and never shown.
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
    // Web: the built-in web page. Beyond loopback only when the owner sets WebAddress.
    bool WebEnabled = true;
    std::string WebAddress = "127.0.0.1";
    int32_t WebPort = 8088;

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

    static std::unique_ptr<TSettings> sInstance;
};

#include "ConfigTestSupport.h"
#include "uFileCommit.h"
#include "uIniFile.h"
#include "uSettingRanges.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace fs = std::filesystem;

namespace {

// The sealed passcode differs on every run; the fixture shows where it stands.
std::string MaskSealed(std::string text) {
    for (size_t at = text.find("=enc1:"); at != std::string::npos; at = text.find("=enc1:", at + 1)) {
        const size_t from = at + 6;
        const size_t end = text.find('\n', from);
        text.replace(from, end == std::string::npos ? std::string::npos : end - from, "<sealed>");
    }
    return text;
}

// "Section/Key" of every entry, in file order.
std::vector<std::string> KeysOf(const std::string& fileName) {
    TIniFile ini(fileName);
    std::vector<std::string> out;
    for (const std::string& section : ini.Sections())
        for (const std::string& key : ini.ReadSection(section))
            out.push_back(section + "/" + key);
    return out;
}

} // namespace

TEST_F(SettingsTest, FirstStartWritesEveryKeyAtItsDefault) {
    TSettings s(SettingsFile());
    EXPECT_EQ(MaskSealed(Saved()), ReadText(std::string(BREVIO_FIXTURES) + "/settings/default_Tolvane.ini"));

    // Write order: ComFlow ahead of ComBaud, Observations last.
    const std::vector<std::string> keys = KeysOf(SettingsFile());
    const auto at = [&](const std::string& k) {
        return std::find(keys.begin(), keys.end(), k) - keys.begin();
    };
    EXPECT_LT(at("COM/ComFlow"), at("COM/ComBaud"));
    EXPECT_EQ(TIniFile(SettingsFile()).Sections().back(), "Observations");

    // Loading what was written gives the same values and the same file, byte for byte.
    const std::string first = Saved();
    TSettings again(SettingsFile());
    EXPECT_EQ(Saved(), first);
    EXPECT_EQ(again.AprsPasscode, "-1");
    EXPECT_EQ(again.EmptyValueString, "--");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0) << log.Dump();
}

TEST_F(SettingsTest, AdjustmentsAndTruncationOnLoadAndSave) {
    using Get = std::function<int64_t(const TSettings&)>;
    struct Case {
        const char* file;  // file content
        Get get;           // the field under test
        int64_t inMemory;  // its value after Load
        const char* saved; // the line Save writes for it
    } cases[] = {
        {"[Preferences]\nLogFileLevel=3", [](auto& s) { return s.LogFileLevel; }, 6, "LogFileLevel=6"},
        {"[Preferences]\nLogFileLevel=9", [](auto& s) { return s.LogFileLevel; }, 9, "LogFileLevel=9"},
        {"[Preferences]\nLogFileLevel=200", [](auto& s) { return s.LogFileLevel; }, 6, "LogFileLevel=6"},
        {"[Preferences]\nLogFileLevel=-1", [](auto& s) { return s.LogFileLevel; }, 6, "LogFileLevel=6"},
        {"[Preferences]\nLogFileLevel=$107", [](auto& s) { return s.LogFileLevel; }, 7, "LogFileLevel=7"},
        {"[COM]\nComBaud=9", [](auto& s) { return s.ComBaud; }, 19200, "ComBaud=19200"},
        {"[COM]\nComBaud=4800", [](auto& s) { return s.ComBaud; }, 4800, "ComBaud=4800"},
        // An index whose speed no console runs at reads as that speed, which is then refused.
        {"[COM]\nComBaud=15", [](auto& s) { return s.ComBaud; }, 19200, "ComBaud=19200"},
        {"[COM]\nComBaud=5", [](auto& s) { return s.ComBaud; }, 2400, "ComBaud=2400"},
        {"[COM]\nComBaud=1", [](auto& s) { return s.ComBaud; }, 19200, "ComBaud=19200"},
        {"[COM]\nComBaud=16", [](auto& s) { return s.ComBaud; }, 19200, "ComBaud=19200"},
        {"[COM]\nComBaud=-5", [](auto& s) { return s.ComBaud; }, 19200, "ComBaud=19200"},
        {"[COM]\nComBaud=100", [](auto& s) { return s.ComBaud; }, 19200, "ComBaud=19200"},
        {"[COM]\nZeroElevation=1", [](auto& s) { return s.ZeroElevation; }, 0, "ZeroElevation=0"},
        {"[Station]\nElevation=70000", [](auto& s) { return s.Elevation; }, 4464, "Elevation=4464"},
        {"[Station]\nElevation=-1", [](auto& s) { return s.Elevation; }, 65535, "Elevation=65535"},
        {"[Station]\nRainCollectorSize=257", [](auto& s) { return s.RainCollectorSize; }, 1,
         "RainCollectorSize=1"},
        {"[COM]\nSyncTime=255", [](auto& s) { return s.SyncTime; }, 255, "SyncTime=255"},
        {"[Units]\nUnitsTemp=513", [](auto& s) { return s.UnitsTemp; }, 1, "UnitsTemp=1"},
        {"[Units]\nUnitsWind=7", [](auto& s) { return s.UnitsWind; }, 0, "UnitsWind=0"},
        {"[Units]\nUnitsWind=4", [](auto& s) { return s.UnitsWind; }, 4, "UnitsWind=4"},
        {"[Localize]\nLanguage=0x102", [](auto& s) { return s.Language; }, 2, "Language=2"},
        {"[COM]\nAutoConnect=2", [](auto& s) { return s.AutoConnect; }, 1, "AutoConnect=1"},
        {"[COM]\nAutoConnect=yes", [](auto& s) { return s.AutoConnect; }, 0, "AutoConnect=0"},
        {"[COM]\nComFlow=", [](auto& s) { return s.ComFlow; }, 1, "ComFlow=1"},
        {"[COM]\nTcpPort=$FFFFFFFF", [](auto& s) { return s.TcpPort; }, 5511, "TcpPort=5511"},
        {"[COM]\nTcpPort=$FFFF", [](auto& s) { return s.TcpPort; }, 65535, "TcpPort=65535"},
        {"[COM]\nTcpPort=99999999999", [](auto& s) { return s.TcpPort; }, 5511, "TcpPort=5511"},
        {"[Preferences]\nDeclination= -12 ", [](auto& s) { return s.Declination; }, -12, "Declination=-12"},
    };
    for (const Case& c : cases) {
        auto s = LoadFrom(c.file);
        EXPECT_EQ(c.get(*s), c.inMemory) << c.file;
        EXPECT_NE(Saved().find(std::string("\n") + c.saved + "\n"), std::string::npos) << c.file;
    }
}

// The range table is kept by section and key beside the store's key table: every entry
// must name a key of the store, of a type its kind fits.
TEST_F(SettingsTest, EveryRangeNamesAKeyOfTheStore) {
    const std::vector<TSettings::TKeyInfo> keys = TSettings::KeyInfos();
    for (const TSettingRange& r : SettingRanges()) {
        const auto k = std::find_if(keys.begin(), keys.end(), [&](const TSettings::TKeyInfo& i) {
            return i.Section == r.Section && i.Key == r.Key;
        });
        ASSERT_NE(k, keys.end()) << r.Section << "." << r.Key;
        EXPECT_EQ(k->Type == "string", r.Kind == TSettingRange::kNotEmpty || r.Kind == TSettingRange::kWords)
            << r.Section << "." << r.Key;
        EXPECT_FALSE(k->Credential) << r.Section << "." << r.Key;
    }
}

TEST_F(SettingsTest, AValueThatCannotWorkIsSaidOnceAndGivesTheDefault) {
    struct Case {
        const char* file;
        const char* named; // the key and the value as the Warning names them
        std::function<bool(const TSettings&)> isDefault;
    } cases[] = {
        {"[COM]\nTcpPort=70000", "COM.TcpPort=70000", [](auto& s) { return s.TcpPort == 5511; }},
        {"[COM]\nTcpPort=0", "COM.TcpPort=0", [](auto& s) { return s.TcpPort == 5511; }},
        {"[COM]\nComBaud=12345", "COM.ComBaud=12345", [](auto& s) { return s.ComBaud == 19200; }},
        {"[COM]\nComMode=2", "COM.ComMode=2", [](auto& s) { return s.ComMode == 1; }},
        {"[COM]\nTcpAddress=", "COM.TcpAddress=", [](auto& s) { return s.TcpAddress == "127.0.0.1"; }},
        {"[COM]\nTcpExtraTime=-5", "COM.TcpExtraTime=-5", [](auto& s) { return s.TcpExtraTime == 0; }},
        {"[COM]\nBarometerUpdates=15", "COM.BarometerUpdates=15",
         [](auto& s) { return s.BarometerUpdates == 0; }},
        {"[COM]\nSyncTime=4", "COM.SyncTime=4", [](auto& s) { return s.SyncTime == 0; }},
        {"[Preferences]\nDeclination=181", "Preferences.Declination=181",
         [](auto& s) { return s.Declination == 0; }},
        {"[Preferences]\nLogFileLevel=10", "Preferences.LogFileLevel=10",
         [](auto& s) { return s.LogFileLevel == 6; }},
        {"[Units]\nUnitsBarometer=4", "Units.UnitsBarometer=4",
         [](auto& s) { return s.UnitsBarometer == ubInHg; }},
        {"[APRS]\nAprsLatMins=60", "APRS.AprsLatMins=60", [](auto& s) { return s.AprsLatMins == 0; }},
        {"[APRS]\nAprsFrequency=0", "APRS.AprsFrequency=0", [](auto& s) { return s.AprsFrequency == 10; }},
        {"[Wunderground]\nWunderFrequency=100", "Wunderground.WunderFrequency=100",
         [](auto& s) { return s.WunderFrequency == 2500; }},
        {"[MQTT]\nMqttPort=65536", "MQTT.MqttPort=65536", [](auto& s) { return s.MqttPort == 1883; }},
        {"[MQTT]\nMqttUnits=7", "MQTT.MqttUnits=7", [](auto& s) { return s.MqttUnits == 0; }},
        {"[MQTT]\nMqttInterval=2147483647", "MQTT.MqttInterval=2147483647",
         [](auto& s) { return s.MqttInterval == 10; }},
        {"[Web]\nWebPort=70000", "Web.WebPort=70000", [](auto& s) { return s.WebPort == 8088; }},
        {"[Database]\nDbTlsMode=verify_full", "Database.DbTlsMode=verify_full",
         [](auto& s) { return s.DbTlsMode.empty(); }},
        {"[COM]\nLoopPackets=LOOP2", "COM.LoopPackets=LOOP2",
         [](auto& s) { return s.LoopPackets == "LOOP"; }},
        {"[Networks]\nCustomMethod=DELETE", "Networks.CustomMethod=DELETE",
         [](auto& s) { return s.CustomMethod == "GET"; }},
    };
    for (const Case& c : cases) {
        log.Messages.clear();
        auto s = LoadFrom(c.file);
        EXPECT_TRUE(c.isDefault(*s)) << c.file;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 1) << c.file << "\n" << log.Dump();
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, std::string(c.named) + " in "), 1) << c.file << "\n"
                                                                                          << log.Dump();
        // Saved back as the default, so the next start is quiet.
        log.Messages.clear();
        TSettings again(SettingsFile());
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0) << c.file << "\n" << log.Dump();
    }
    // Values at the edges of their ranges work and are kept without a word.
    log.Messages.clear();
    auto s = LoadFrom("[COM]\nTcpPort=65535\nComBaud=1200\nSyncTime=255\n[Preferences]\nDeclination=-180\n"
                      "[MQTT]\nMqttInterval=0\nMqttUnits=1\n[Web]\nWebPort=1\n[Database]\nDbTlsMode=require\n"
                      "[Networks]\nCustomMethod=put\n");
    EXPECT_EQ(s->TcpPort, 65535);
    EXPECT_EQ(s->ComBaud, 1200);
    EXPECT_EQ(s->SyncTime, 255);
    EXPECT_EQ(s->Declination, -180);
    EXPECT_EQ(s->MqttInterval, 0);
    EXPECT_EQ(s->MqttUnits, 1);
    EXPECT_EQ(s->WebPort, 1);
    EXPECT_EQ(s->DbTlsMode, "require");
    EXPECT_EQ(s->CustomMethod, "put");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0) << log.Dump();
}

TEST_F(SettingsTest, NamesMatchWithoutCaseAndEmptyStringsStayEmpty) {
    auto s = LoadFrom(
        "[preferences]\nemptyvaluestring=\n[com]\nCOMPORT=COM12\nTCPADDRESS=\n[aprs]\naprsfilename=x.txt\n");
    EXPECT_EQ(s->EmptyValueString, "");
    EXPECT_EQ(s->ComPort, "COM12");
    EXPECT_EQ(s->TcpAddress, "127.0.0.1"); // an empty address names no logger: the default
    EXPECT_EQ(s->AprsFilename, "x.txt");
    EXPECT_EQ(s->ClientRawFileName, "clientraw.txt"); // missing: default
    // The file keeps its own spelling of section and key names.
    EXPECT_NE(Saved().find("[com]\nCOMPORT=COM12\n"), std::string::npos);
}

TEST_F(SettingsTest, AFileSavedByAWindowsEditorKeepsEveryKey) {
    // Windows editors write UTF-8 with a byte-order mark in front of the first
    // section; that section must not read as damaged and fall back to defaults.
    auto s = LoadFrom("\xEF\xBB\xBF[Localize]\r\nLanguage=3\r\n[Preferences]\r\nEmptyValueString=n/a\r\n"
                      "[COM]\r\nComPort=COM7\r\n");
    EXPECT_EQ(s->Language, 3);
    EXPECT_EQ(s->EmptyValueString, "n/a");
    EXPECT_EQ(s->ComPort, "COM7");
    EXPECT_EQ(log.Count("damaged"), 0) << log.Dump();
    // The rewritten file holds the values, once, starting with the first section.
    const std::string saved = Saved();
    EXPECT_EQ(saved.rfind("[Localize]\nLanguage=3\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("EmptyValueString=n/a\n"), std::string::npos);
    EXPECT_EQ(saved.find("\xEF\xBB\xBF"), std::string::npos);
}

TEST_F(SettingsTest, ComPortNumberAndDevicePath) {
    struct Case {
        const char* port;
        int32_t number;
        const char* path;
    } cases[] = {
        {"COM12", 12, ""}, {"COMX", 0, ""},
        {"COM", 0, ""},    {"com7", 7, ""},
        {"COM3x", 0, ""},  {"COM99999999999", 0, ""},
        {"COM-3", -3, ""}, {"COM$1F", 0, ""},
        {"COM 3", 0, ""},  {"/dev/ttyUSB0", 0, "/dev/ttyUSB0"},
    };
    TSettings s(SettingsFile());
    for (const Case& c : cases) {
        s.ComPort = c.port;
        EXPECT_EQ(s.ComPortNumber(), c.number) << c.port;
        EXPECT_EQ(s.ComPortDevicePath(), c.path) << c.port;
    }
}

TEST_F(SettingsTest, AWindowsPortNameIsPointedOutOnceAtLoading) {
#if defined(_WIN32)
    GTEST_SKIP() << "COMn is this system's own port name";
#endif
    const struct {
        const char* text;
        bool warned;
    } cases[] = {
        {"[COM]\nComMode=1\nComPort=COM3\n", true},
        {"[COM]\nComMode=1\nComPort=com12\n", true},
        {"[COM]\nComMode=1\nComPort=/dev/ttyACM0\n", false},
        {"[COM]\nComMode=0\nComPort=COM3\n", false}, // a TCP/IP logger: the port is not used
        {"", false},                                 // a fresh file names a device
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        log.Messages.clear();
        auto s = LoadFrom(c.text);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "names no serial device on this system"),
                  c.warned ? 1 : 0)
            << log.Dump();
        if (c.warned) {
            EXPECT_TRUE(log.Has("ComPort=" + s->ComPort + " names no serial device")) << log.Dump();
            EXPECT_TRUE(log.Has("for example /dev/ttyUSB0")) << log.Dump();
        }
    }
}

TEST_F(SettingsTest, GarbledFilesLoadWithDefaultsAndAreRewrittenWhole) {
    std::string binary;
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        x = x * 1103515245u + 12345u;
        binary += static_cast<char>(x >> 16);
    }
    const std::string huge(1024 * 1024, 'Z');
    struct Case {
        const char* name;
        std::string text;
        std::function<void(const TSettings&)> check;
    } cases[] = {
        {"binary junk", binary + "\n[COM]\nTcpPort=7000\n" + binary,
         [](const TSettings& s) { EXPECT_EQ(s.TcpPort, 7000); }},
        {"lines without =", "[COM]\nComPort COM5\nTcpPort=7000\njust words\n",
         [](const TSettings& s) {
             EXPECT_EQ(s.ComPort, TSettings::kDefaultComPort);
             EXPECT_EQ(s.TcpPort, 7000);
         }},
        {"1 MB value", "[COM]\nComPort=" + huge + "\nTcpPort=7000\n",
         [&](const TSettings& s) {
             EXPECT_EQ(s.ComPort, huge);
             EXPECT_EQ(s.TcpPort, 7000);
         }},
        {"missing section", "ComBaud=4800\nTcpPort=7000\n[Units]\nUnitsTemp=1\n",
         [](const TSettings& s) {
             EXPECT_EQ(s.ComBaud, 19200);
             EXPECT_EQ(s.TcpPort, 5511);
             EXPECT_EQ(s.UnitsTemp, utCelsius);
         }},
        {"broken header", "[COM\nTcpPort=7000\n", [](const TSettings& s) { EXPECT_EQ(s.TcpPort, 5511); }},
        {"NUL inside a value", std::string("[COM]\nComPort=CO") + '\0' + "M5\nTcpPort=7000\n",
         [](const TSettings& s) { EXPECT_EQ(s.TcpPort, 7000); }},
        {"old Mac line ends", "[COM]\rTcpPort=7000\rComBaud=9\r",
         [](const TSettings& s) {
             EXPECT_EQ(s.TcpPort, 7000);
             EXPECT_EQ(s.ComBaud, 19200);
         }},
        {"empty file", "", [](const TSettings& s) { EXPECT_EQ(s.TcpPort, 5511); }},
    };

    TSettings reference(dir.File("reference.ini"));
    const std::vector<std::string> allKeys = KeysOf(reference.FileName());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = LoadFrom(c.text);
        c.check(*s);
        // The file written at the end of loading is clean and holds every key.
        TIniFile saved(SettingsFile());
        EXPECT_EQ(saved.IgnoredLines(), 0u);
        for (const std::string& key : allKeys) {
            const size_t slash = key.find('/');
            EXPECT_TRUE(saved.ValueExists(key.substr(0, slash), key.substr(slash + 1))) << key;
        }
    }
    EXPECT_GE(log.Count(TDiagnosticLevel::Warning, "damaged lines"), 3) << log.Dump();
}

TEST_F(SettingsTest, ValuesCannotBreakTheFileStructure) {
    TSettings s(SettingsFile());
    s.WunderId = "id\n[APRS]\nAprsCallsign=EVIL";
    ASSERT_TRUE(s.Save());
    TSettings again(SettingsFile());
    EXPECT_EQ(again.AprsCallsign, "");
    EXPECT_EQ(again.WunderId, "id [APRS] AprsCallsign=EVIL");
}

TEST_F(SettingsTest, SaveReplacesTheFileWholeAndNeverReadsALeftoverTemporaryFile) {
    WriteText(SettingsFile(), "[COM]\nTcpPort=7000\n");
    // What a crash in the middle of an earlier save could have left.
    WriteText(CommitTempName(SettingsFile()), "[COM]\nTcpPort=666\n[Localize");
    TSettings s(SettingsFile());
    EXPECT_EQ(s.TcpPort, 7000);
    EXPECT_FALSE(fs::exists(CommitTempName(SettingsFile())));
    EXPECT_NE(Saved().find("TcpPort=7000\n"), std::string::npos);

    // A save that cannot complete leaves the old file as it was and says so.
    const std::string before = Saved();
    fs::create_directory(CommitTempName(SettingsFile())); // the temporary name cannot be written
    s.TcpPort = 8000;
    EXPECT_FALSE(s.Save());
    EXPECT_EQ(Saved(), before);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "cannot be saved"), 1) << log.Dump();
}

TEST_F(SettingsTest, AFileThatCannotBeReadIsNeverReplaced) {
    fs::create_directory(SettingsFile()); // exists, but not as a readable file
    TSettings s(SettingsFile());
    EXPECT_EQ(s.ComPort, TSettings::kDefaultComPort);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "cannot be read"), 1) << log.Dump();
    EXPECT_FALSE(s.Save());
    EXPECT_FALSE(s.WriteFormGeometry("TFormMain", TFormGeometry{1, 2, 3, 4, false}));
    EXPECT_TRUE(fs::is_directory(SettingsFile()));
}

TEST_F(SettingsTest, FormGeometry) {
    struct Case {
        const char* forms;
        TFormGeometry expected;
    } cases[] = {
        {"", {-1, -1, -1, -1, false}},
        {"TFormMainLeft=10\nTFormMainTop=20\nTFormMainWidth=300\nTFormMainHeight=400\nTFormMainMaximized=1",
         {10, 20, 300, 400, true}},
        {"TFormMainLeft=10\nTFormMainTop=-5\nTFormMainWidth=300\nTFormMainHeight=400",
         {-1, -5, 300, 400, false}},
        {"TFormMainLeft=10\nTFormMainTop=20\nTFormMainWidth=300", {-1, 20, 300, -1, false}},
        {"tformmainleft=-50\nTFORMMAINTOP=0\nTFormMainWidth=1\nTFormMainHeight=1", {-50, 0, 1, 1, false}},
    };
    for (const Case& c : cases) {
        auto s = LoadFrom(std::string("[Forms]\n") + c.forms + "\n");
        const TFormGeometry g = s->ReadFormGeometry("TFormMain");
        EXPECT_EQ(g.Left, c.expected.Left) << c.forms;
        EXPECT_EQ(g.Top, c.expected.Top) << c.forms;
        EXPECT_EQ(g.Width, c.expected.Width) << c.forms;
        EXPECT_EQ(g.Height, c.expected.Height) << c.forms;
        EXPECT_EQ(g.Maximized, c.expected.Maximized) << c.forms;
    }

    // Writing a placement keeps every setting, and saving the settings keeps the placements.
    auto s = LoadFrom("[COM]\nTcpPort=7000\n");
    ASSERT_TRUE(s->WriteFormGeometry("TFormLog", {5, 6, 700, 800, true}));
    EXPECT_NE(Saved().find("TcpPort=7000\n"), std::string::npos);
    s->TcpPort = 7001;
    ASSERT_TRUE(s->Save());
    const TFormGeometry g = s->ReadFormGeometry("TFormLog");
    EXPECT_EQ(g.Left, 5);
    EXPECT_EQ(g.Height, 800);
    EXPECT_TRUE(g.Maximized);
    EXPECT_EQ(TSettings(SettingsFile()).TcpPort, 7001);
}

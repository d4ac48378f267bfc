// What the settings dialogs show for the settings and what "Ok" makes of the
// controls, and the texts of the station and reception views, without widgets.
#include "TestDoubles.h"
#include "VirtualTime.h"

#include "uDialogLogic.h"
#include "uFormatSettings.h"
#include "uSettings.h"
#include "uWDisplayUtils.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

// Fixture for the dialog logic tests. Each test gets settings over an ini file in a folder of its
// own process. Most tests follow one path: put a value in settings, let a Fill function make the
// plain form struct, change the form as a user would, call the matching Store function and look at
// settings again. The log of the base fixture shows which conversions complained.
class DialogLogicTest : public VirtualTimeTest {
protected:
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the folder name, so the folder is emptied at the start as well as at the end.
    DialogLogicTest()
        : dir(fs::temp_directory_path() / ("brevio-dlglogic-" + std::to_string(::getpid()))),
          key("BREVIO_KEY_FILE", (dir / "key" / "credential.key").c_str()) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Built in the body and held by pointer, because the folder has to be emptied and created
        // before the settings get a path inside it.
        settings = std::make_unique<TSettings>((dir / "Tolvane.ini").string());
    }
    ~DialogLogicTest() override { fs::remove_all(dir); }

    // Must stay declared before key: members are initialised in declaration order, and the
    // initialiser of key builds its path from dir.
    fs::path dir;
    TEnvScope key;
    std::unique_ptr<TSettings> settings;
};

// Index -1 means no selection, and storing it leaves the setting alone. So 7000, which is not in
// the list, survives an untouched "Ok", while choosing index 2 replaces it with 15000.
TEST_F(DialogLogicTest, CsvFrequencyOutsideTheListShowsNothingAndOkKeepsIt) {
    struct {
        int32_t Setting;
        int Shown;  // index filled in
        int Chosen; // index at "Ok"
        int32_t Stored;
    } cases[] = {
        {7000, -1, -1, 7000},   // no such item: nothing selected, kept
        {7000, -1, 2, 15000},   // the user picks one
        {0, 0, 0, 0},           // every packet
        {900000, 6, 6, 900000}, // last item
        {300000, 5, 1, 5000},   // changed
    };
    for (const auto& c : cases) {
        settings->CsvFrequency = c.Setting;
        TPreferencesForm f = FillPreferences(*settings);
        EXPECT_EQ(f.CsvFrequency, c.Shown) << c.Setting;
        // Assigned even where it equals the index shown; those rows stand for pressing "Ok"
        // without touching the list.
        f.CsvFrequency = c.Chosen;
        StorePreferences(f, *settings);
        EXPECT_EQ(settings->CsvFrequency, c.Stored) << c.Setting << " chosen " << c.Chosen;
    }
}

// The limits are inclusive: 180 and -180 are kept, 181 and -181 become 0. A leading blank is
// accepted, trailing letters are not, and a number too large for 32 bits also ends as 0.
TEST_F(DialogLogicTest, DeclinationOutsideOneEightyOrNotANumberStoresZeroSilently) {
    struct {
        const char* Typed;
        int32_t Stored;
    } cases[] = {{"-181", 0},    {"181", 0}, {"12x", 0},   {"", 0},           {"180", 180},
                 {"-180", -180}, {" 7", 7},  {"-12", -12}, {"99999999999", 0}};
    log.Messages.clear();
    for (const auto& c : cases) {
        // Starts from a value that no row expects, so a stored 0 proves that the bad text was
        // written as zero and not that the old value was kept.
        settings->Declination = 55;
        TPreferencesForm f = FillPreferences(*settings);
        EXPECT_EQ(f.Declination, "55");
        f.Declination = c.Typed;
        StorePreferences(f, *settings);
        EXPECT_EQ(settings->Declination, c.Stored) << '"' << c.Typed << '"';
    }
    // Checked once after all rows: unlike the integers of the communication dialog, a rejected
    // declination leaves no message in the log.
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

// ComNames offers a fixed list from COM1 to COM20, so COM3 is index 2. Devices offers the devices
// passed in and appends the current setting when it is not among them, so with two devices an
// unknown port becomes index 2 of 3 items. Matching is case-sensitive: "com3" selects nothing in
// the fixed list.
TEST_F(DialogLogicTest, PortIsSelectedOnlyByItsExactNameAndNeverSilentlyReplaced) {
    // Passed for both styles; the ComNames rows still expect exactly 20 items, so the device names
    // must not leak into that list.
    const std::vector<std::string> devices = {"/dev/ttyS0", "/dev/ttyUSB0"};
    struct {
        TPortListStyle Style;
        const char* Setting;
        int Shown;         // index selected at fill
        size_t Items;      // how many items the list offers
        int Chosen;        // index at "Ok" (ComNames), -2 = as filled
        const char* Typed; // box text at "Ok" (Devices), null = as filled
        const char* Stored;
    } cases[] = {
        {TPortListStyle::ComNames, "com3", -1, 20, -2, nullptr, "com3"},
        {TPortListStyle::ComNames, "COM3", 2, 20, -2, nullptr, "COM3"},
        {TPortListStyle::ComNames, "COM20", 19, 20, 0, nullptr, "COM1"},
        {TPortListStyle::ComNames, "/dev/ttyUSB0", -1, 20, -2, nullptr, "/dev/ttyUSB0"},
        {TPortListStyle::Devices, "/dev/ttyUSB0", 1, 2, -2, nullptr, "/dev/ttyUSB0"},
        // Not plugged in now: offered after the devices and kept.
        {TPortListStyle::Devices, "/dev/ttyACM7", 2, 3, -2, nullptr, "/dev/ttyACM7"},
        {TPortListStyle::Devices, "com3", 2, 3, -2, nullptr, "com3"},
        {TPortListStyle::Devices, "COM1", 2, 3, -2, " /dev/ttyAMA0 ", "/dev/ttyAMA0"},
        {TPortListStyle::Devices, "COM1", 2, 3, -2, "", "COM1"},
    };
    for (const auto& c : cases) {
        settings->ComPort = c.Setting;
        TComForm f = FillCom(*settings, c.Style, devices);
        EXPECT_EQ(f.Port, c.Shown) << c.Setting;
        EXPECT_EQ(f.PortItems.size(), c.Items) << c.Setting;
        if (c.Style == TPortListStyle::ComNames) {
            EXPECT_EQ(f.PortItems.front(), "COM1");
            EXPECT_EQ(f.PortItems.back(), "COM20");
        }
        // The marker for "as filled" is -2 because -1 is already a real value, meaning nothing
        // selected.
        if (c.Chosen != -2)
            f.Port = c.Chosen;
        // Tests the pointer, not the text: an empty string is a row of its own, where the user
        // cleared the box. Cleared text keeps COM1, whereas text with blanks around it is stored
        // trimmed.
        if (c.Typed)
            f.PortText = c.Typed;
        StoreCom(f, *settings);
        EXPECT_EQ(settings->ComPort, c.Stored) << c.Setting;
    }
}

// Text that is no integer stores 0 and logs a warning naming the field, in contrast to the silent
// declination. The number is not cut off at the first bad character: "80a" gives 0, not 80.
TEST_F(DialogLogicTest, ComTypedIntegersGoThroughTheLoggedParseWithTheirFieldNames) {
    TComForm f = FillCom(*settings, TPortListStyle::ComNames, {});
    EXPECT_EQ(f.TcpPort, "5511");
    EXPECT_EQ(f.ExtraTime, "0");
    f.ExtraTime = "abc";
    f.TcpPort = "80a";
    // Set after the form was filled, so the 0 expected below can only come from storing "abc" over
    // it.
    settings->TcpExtraTime = 250;
    StoreCom(f, *settings);
    EXPECT_EQ(settings->TcpExtraTime, 0);
    EXPECT_EQ(settings->TcpPort, 0);
    // Exactly one warning is expected, so a field that is parsed twice during one store would fail
    // here.
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Warning, "Error converting Extra Time (abc is not a valid integer)"), 1)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Error converting TCP Port (80a is not a valid integer)"),
              1)
        << log.Dump();

    f.ExtraTime = "1500";
    f.TcpPort = "22222";
    StoreCom(f, *settings);
    EXPECT_EQ(settings->TcpExtraTime, 1500);
    EXPECT_EQ(settings->TcpPort, 22222);
}

// The three lists treat values outside them differently. An unlisted baud rate shows -1, an
// unlisted barometer interval such as 90 shows index 0, and a sync value above 3 shows -1.
TEST_F(DialogLogicTest, BaudBarometerAndSyncTimeLists) {
    struct {
        int32_t Baud;
        int BaudShown;
        int32_t Barometer;
        int BarometerShown;
        uint8_t Sync;
        int SyncShown;
    } fills[] = {
        {19200, 5, 60, 1, 0, 0},    {1200, 0, 120, 2, 3, 3}, {57600, -1, 180, 3, 4, -1},
        {9600, 3, 300, 4, 255, -1}, {14400, 4, 90, 0, 1, 1},
    };
    for (const auto& c : fills) {
        settings->ComBaud = c.Baud;
        settings->BarometerUpdates = c.Barometer;
        settings->SyncTime = c.Sync;
        const TComForm f = FillCom(*settings, TPortListStyle::ComNames, {});
        EXPECT_EQ(f.Baud, c.BaudShown) << c.Baud;
        EXPECT_EQ(f.BarometerUpdates, c.BarometerShown) << c.Barometer;
        EXPECT_EQ(f.SyncTime, c.SyncShown) << int(c.Sync);
    }

    struct {
        int Baud;
        int32_t BaudStored;
        int Barometer;
        int32_t BarometerStored;
        int Sync;
        // With nothing selected, the baud rate is kept, the barometer interval becomes 0, and the
        // sync index -1 becomes 255 in its unsigned byte. The fill table above maps 255 back to
        // -1, so that state survives a round trip.
        uint8_t SyncStored;
    } stores[] = {
        {-1, 57600, -1, 0, -1, 255}, // nothing selected (typed text in the sync box)
        {2, 4800, 4, 300, 2, 2},
        {0, 1200, 0, 0, 0, 0},
    };
    for (const auto& c : stores) {
        // Reset for each row, since the previous row has overwritten all three settings. 57600 is
        // not in the baud list, so finding it again shows that index -1 wrote nothing.
        settings->ComBaud = 57600;
        settings->BarometerUpdates = 60;
        settings->SyncTime = 1;
        TComForm f = FillCom(*settings, TPortListStyle::ComNames, {});
        f.Baud = c.Baud;
        f.BarometerUpdates = c.Barometer;
        f.SyncTime = c.Sync;
        StoreCom(f, *settings);
        EXPECT_EQ(settings->ComBaud, c.BaudStored);
        EXPECT_EQ(settings->BarometerUpdates, c.BarometerStored);
        EXPECT_EQ(settings->SyncTime, c.SyncStored);
    }
    // Storing also parses the two text fields left as filled, so this shows that neither those
    // texts nor a missing selection produces a conversion warning.
    EXPECT_FALSE(log.Has("Error converting")) << log.Dump();
}

// Mode 1 is serial and mode 0 is TCP. Storing changes the mode only when one of the buttons is
// checked, which is how mode 5 survives an "Ok" with both clear.
TEST_F(DialogLogicTest, InterfaceRadioButtonsFollowComMode) {
    struct {
        uint8_t Mode;
        bool Serial, Tcp;         // shown
        bool PickSerial, PickTcp; // checked at "Ok"
        uint8_t Stored;
    } cases[] = {
        {1, true, false, true, false, 1},   {0, false, true, false, true, 0},
        {1, true, false, false, true, 0},   {0, false, true, true, false, 1},
        {5, false, false, false, false, 5}, // a hand-edited mode checks neither; kept unless one is picked
        {5, false, false, false, true, 0},
    };
    for (const auto& c : cases) {
        settings->ComMode = c.Mode;
        TComForm f = FillCom(*settings, TPortListStyle::ComNames, {});
        EXPECT_EQ(f.Serial, c.Serial) << int(c.Mode);
        EXPECT_EQ(f.Tcp, c.Tcp) << int(c.Mode);
        // The form holds two independent flags, so both must be set here; on screen, checking one
        // radio button would clear the other.
        f.Serial = c.PickSerial;
        f.Tcp = c.PickTcp;
        StoreCom(f, *settings);
        EXPECT_EQ(settings->ComMode, c.Stored) << int(c.Mode);
    }
}

// The setting is rounded up to the next item: 30 shows "Hourly" and 481 shows "Daily". Zero,
// negative values and values above the last item show "Never". Since an item is then selected,
// "Ok" rewrites the setting even without a new choice, so 30 becomes 60. This differs from the CSV
// and Wunderground lists, which keep unlisted values.
TEST_F(DialogLogicTest, WeatherLinkFrequencyShowsTheFirstItemNotBelowTheSetting) {
    struct {
        int32_t Setting;
        const char* Shown;
        int32_t StoredUnchanged; // what "Ok" stores without a new choice
    } cases[] = {
        {30, "Hourly", 60}, {60, "Hourly", 60},    {0, "Never", 0},  {1, "Every 5 minutes", 5},
        {2000, "Never", 0}, {1440, "Daily", 1440}, {-5, "Never", 0}, {481, "Daily", 1440},
    };
    for (const auto& c : cases) {
        settings->WLFrequency = c.Setting;
        TWLForm f = FillWL(*settings);
        // An ASSERT, not an EXPECT: a negative index cast to size_t below would become a huge one
        // and read outside the item list.
        ASSERT_GE(f.Frequency, 0);
        EXPECT_STREQ(WLFrequencyItems()[static_cast<size_t>(f.Frequency)].Text, c.Shown) << c.Setting;
        StoreWL(f, *settings);
        EXPECT_EQ(settings->WLFrequency, c.StoredUnchanged) << c.Setting;
    }
    // The last row left 1440 in the setting, so the 0 expected here shows that storing index -1
    // writes a value instead of keeping the old one.
    TWLForm f = FillWL(*settings);
    f.Frequency = -1;
    StoreWL(f, *settings);
    EXPECT_EQ(settings->WLFrequency, 0) << "no selection stores Never";
}

TEST_F(DialogLogicTest, FileDialogStartsInTheCurrentSettingsFolderWhenItExists) {
    // The folder must really exist, since existence decides the result. WeatherLink.exe is never
    // created, so only the folder part of the path is looked up.
    fs::create_directories(dir / "wl");
    const std::string wl = (dir / "wl").string();
    struct {
        std::string Current;
        std::string Folder;
    } cases[] = {
        {wl + "/WeatherLink.exe", wl},    // a file in an existing folder
        {wl + "/", wl + "/"},             // a folder with its separator
        {wl + "/gone/x.exe", "fallback"}, // folder missing
        {"", "fallback"},
        {"C:\\Program Files\\WeatherLink\\", "fallback"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileDialogFolder(c.Current, "fallback"), c.Folder) << c.Current;

    // FolderOfFile works on the text alone: these folders need not exist, both slash and backslash
    // end a folder, the separator is kept, and a bare file name gives an empty string.
    EXPECT_EQ(FolderOfFile("/data/wl/2026-05.wlk"), "/data/wl/");
    EXPECT_EQ(FolderOfFile("C:\\WeatherLink\\Station\\2026-05.wlk"), "C:\\WeatherLink\\Station\\");
    EXPECT_EQ(FolderOfFile("2026-05.wlk"), "");
}

TEST_F(DialogLogicTest, AprsFieldsRoundTripAndPositionsAreSixteenBit) {
    settings->AprsCallsign = "CW9999";
    settings->AprsPasscode = "12345";
    settings->AprsLatDegs = 48;
    settings->AprsLatNorth = false;
    settings->AprsLongWest = false;
    settings->AprsLuminosity = true;
    settings->AprsFrequency = 15;
    TAprsForm f = FillAprs(*settings);
    EXPECT_EQ(f.Callsign, "CW9999");
    EXPECT_EQ(f.Passcode, "12345");
    EXPECT_EQ(f.LatDegs, 48);
    EXPECT_FALSE(f.LatNorth);
    EXPECT_FALSE(f.LongWest);
    EXPECT_TRUE(f.Luminosity);
    EXPECT_EQ(f.SendFrequency, 15);

    // SendFrequency carries the interval itself and not a list index, as the 15 read back above
    // and the 1440 stored below show.
    f.SendFrequency = 1440;
    f.LongDegs = 180;
    f.LongSecs = 59;
    f.LatNorth = true;
    f.Rain24hr = false;
    f.LatMins = 70000; // beyond 16 bits: wraps as a 16-bit position
    StoreAprs(f, *settings);
    EXPECT_EQ(settings->AprsFrequency, 1440);
    EXPECT_EQ(settings->AprsLongDegs, 180);
    EXPECT_EQ(settings->AprsLongSecs, 59);
    EXPECT_TRUE(settings->AprsLatNorth);
    EXPECT_FALSE(settings->AprsRain24hr);
    // The wrapped value is 70000 - 65536 = 4464.
    EXPECT_EQ(settings->AprsLatMins, 4464);
    EXPECT_EQ(settings->AprsPasscode, "12345");
}

// Same rule as the CSV list: index -1 keeps an unlisted frequency such as 7000, and a chosen item
// replaces it, index 0 with 2500 and index 5 with 300000.
TEST_F(DialogLogicTest, WundergroundFrequency) {
    struct {
        int32_t Setting;
        int Shown;
        int Chosen;
        int32_t Stored;
    } cases[] = {
        {2500, 0, 0, 2500},       {7000, -1, -1, 7000},  {7000, -1, 0, 2500},
        {3600000, 8, 8, 3600000}, {60000, 4, 5, 300000},
    };
    for (const auto& c : cases) {
        settings->WunderFrequency = c.Setting;
        TWunderForm f = FillWunder(*settings);
        EXPECT_EQ(f.Frequency, c.Shown) << c.Setting;
        f.Frequency = c.Chosen;
        f.Password = "SECRET";
        StoreWunder(f, *settings);
        EXPECT_EQ(settings->WunderFrequency, c.Stored) << c.Setting;
        EXPECT_EQ(settings->WunderPassword, "SECRET");
    }
}

TEST_F(DialogLogicTest, ATcpLoggerThatCannotWorkIsPointedOutBeforeOk) {
    struct {
        bool Tcp;
        const char* Address;
        const char* Port;
        const char* ExtraTime;
        const char* Problem; // part of the problem; "" when none
    } cases[] = {
        {true, "127.0.0.1", "5511", "0", ""},
        {true, "10.0.0.9", "65535", "60000", ""},
        {true, "127.0.0.1", "70000", "0", "TCP port must be a whole number from 1 to 65535"},
        {true, "127.0.0.1", "-1", "0", "TCP port must be"},
        {true, "127.0.0.1", "0", "0", "TCP port must be"},
        {true, "127.0.0.1", "80a", "0", "TCP port must be"},
        {true, "  ", "5511", "0", "address of the data logger is empty"},
        {true, "127.0.0.1", "5511", "-5", "extra time must be a whole number from 0 to 60000"},
        // The serial interface does not use the TCP fields.
        {false, "", "70000", "abc", ""},
    };
    for (const auto& c : cases) {
        TComForm f = FillCom(*settings, TPortListStyle::ComNames, {});
        f.Serial = !c.Tcp;
        f.Tcp = c.Tcp;
        f.TcpAddress = c.Address;
        f.TcpPort = c.Port;
        f.ExtraTime = c.ExtraTime;
        const std::string problem = CheckCom(f);
        if (*c.Problem == 0)
            EXPECT_EQ(problem, "") << c.Port;
        else
            EXPECT_NE(problem.find(c.Problem), std::string::npos) << c.Port << ": " << problem;
    }
}

// CheckWeb returns an empty text when the form is acceptable and a message otherwise. Ports run
// from 1 to 65535. The address must be a complete numeric IPv4 or IPv6 address or "localhost";
// other host names such as example.org are refused.
TEST_F(DialogLogicTest, WebPageAddressAndPort) {
    struct {
        const char* Address;
        const char* Port;
        bool Accepted;
        bool BeyondLoopback;
    } cases[] = {
        {"127.0.0.1", "8088", true, false},   {"localhost", "1", true, false},
        {"0.0.0.0", "65535", true, true},     {"192.168.1.20", "80", true, true},
        {"::1", "8088", true, false},         {"::", "8088", true, true},
        {"127.0.0.1", "0", false, false},     {"127.0.0.1", "65536", false, false},
        {"127.0.0.1", "80a", false, false},   {"127.0.0.1", "", false, false},
        {"256.0.0.1", "8088", false, true},   {"1.2.3", "8088", false, true},
        {"example.org", "8088", false, true}, {"1.2.3.4.5", "8088", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Address) + " " + c.Port);
        TWebForm f = FillWeb(*settings);
        f.Address = c.Address;
        f.Port = c.Port;
        EXPECT_EQ(CheckWeb(f).empty(), c.Accepted) << CheckWeb(f);
        // The BeyondLoopback column is compared only for accepted rows; in the others it has no
        // effect.
        if (c.Accepted) {
            EXPECT_EQ(WebAddressBeyondLoopback(c.Address), c.BeyondLoopback);
        }
    }
    // The loop changed only its own forms and never stored them, so a fresh form still shows the
    // defaults.
    TWebForm f = FillWeb(*settings);
    EXPECT_TRUE(f.Enabled);
    EXPECT_EQ(f.Address, "127.0.0.1");
    EXPECT_EQ(f.Port, "8088");
    f.Enabled = false;
    f.Address = "0.0.0.0";
    f.Port = "9000";
    StoreWeb(f, *settings);
    EXPECT_FALSE(settings->WebEnabled);
    EXPECT_EQ(settings->WebAddress, "0.0.0.0");
    EXPECT_EQ(settings->WebPort, 9000);
}

// One code feeds all four fields. The clock, date and cup texts know codes 0 and 1, the rain
// collector also knows 2; anything else reads "?".
TEST_F(DialogLogicTest, StationInfoTextsAndTheUnknownRainBucket) {
    struct {
        uint8_t Code;
        const char* Clock;
        const char* Date;
        const char* Cup;
        const char* Rain;
    } cases[] = {
        {0, "AM/PM", "Month/Day", "Small", "0.01 inches per tip"},
        {1, "24 hour clock", "Day/Month", "Large", "0.2 mm per tip"},
        {2, "?", "?", "?", "0.1 mm per tip"},
        {3, "?", "?", "?", "?"},
        {255, "?", "?", "?", "?"},
    };
    TVersionInfo version;
    version.Model = 2;
    version.Revision = "B";
    TBarData bar;
    for (const auto& c : cases) {
        TSetupBits bits;
        bits.ClockMode = c.Code;
        bits.DateOrder = c.Code;
        bits.CupSize = c.Code;
        bits.RainCollector = c.Code;
        // Cleared for each row so that the count below belongs to this code alone.
        log.Messages.clear();
        const TStationInfoTexts t = StationInfoTexts(version, bits, 500, bar, udsFeet, ubInHg);
        EXPECT_EQ(t.TimeFormat, c.Clock) << int(c.Code);
        EXPECT_EQ(t.DateFormat, c.Date) << int(c.Code);
        EXPECT_EQ(t.CupSize, c.Cup) << int(c.Code);
        EXPECT_EQ(t.RainSize, c.Rain) << int(c.Code);
        // At code 2 three texts already read "?" but no error is expected, so only an unknown rain
        // collector is logged.
        const bool unknown = c.Code > 2;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                            "unknown rain bucket size, code= " + std::to_string(int(c.Code))),
                  unknown ? 1 : 0)
            << log.Dump();
    }
}

TEST_F(DialogLogicTest, StationInfoFirmwareElevationAndCalibration) {
    // FormatSettings is shared by the whole process, so it is copied here and put back at the end.
    // The checks in between are EXPECTs, which carry on after a failure and still reach the
    // restore.
    const TFormatSettings saved = FormatSettings();
    FormatSettings().ShortDateFormat = "yyyy/mm/dd";
    // The slashes in the date pattern stand for the separator, so "yyyy/mm/dd" comes out as
    // 2006-10-10.
    FormatSettings().DateSeparator = '-';
    TVersionInfo version;
    version.Model = 2;
    version.Revision = "B";
    version.Date = 39000; // 2006-10-10
    TSetupBits bits;
    TBarData bar;
    bar.Bar = 29.92f;
    bar.BarCal = -120; // -0.012 inHg

    TStationInfoTexts t = StationInfoTexts(version, bits, 1000, bar, udsMeters, ubHectoPascal);
    EXPECT_EQ(t.Station, "Vantage Pro 2");
    EXPECT_EQ(t.Firmware, "2006-10-10 Rev B");
    EXPECT_NE(t.Elevation.find(" ("), std::string::npos) << t.Elevation;
    // Finding the text at position 0 means the elevation starts with the value in feet; the value
    // in the chosen unit follows in parentheses.
    EXPECT_EQ(t.Elevation.rfind(TWDisplayUtils::DistanceStr(1000, udsFeet, true), 0), 0u) << t.Elevation;
    EXPECT_NE(t.Elevation.find(TWDisplayUtils::DistanceStr(1000, udsMeters, true)), std::string::npos);
    EXPECT_EQ(t.BarCal, TWDisplayUtils::BarometerStr(-0.012f, ubInHg, false, true) + " (" +
                            TWDisplayUtils::BarometerStr(-0.012f, ubHectoPascal, false, true) + ")");

    // Same units: one text; no firmware date and no barometer reading yet.
    version.Date = 0.3; // rounds to day 0
    // BarCal still holds -120, so the "?" below comes from the missing barometer reading and not
    // from a missing calibration.
    bar.Bar = 0;
    t = StationInfoTexts(version, bits, 1000, bar, udsFeet, ubInHg);
    EXPECT_EQ(t.Firmware, "Rev B");
    EXPECT_EQ(t.Elevation, TWDisplayUtils::DistanceStr(1000, udsFeet, true));
    EXPECT_EQ(t.BarCal, "?");
    FormatSettings() = saved;
}

// The day percentage is received over received plus missed: 1000 / 1010 gives 99.0%.
TEST_F(DialogLogicTest, ReceptionColumns) {
    TRxCheck cur{1000, 10, 3, 500, 2};
    // No previous reading: only the day column.
    TReceptionTexts t = ReceptionInfoTexts(TRxCheck{}, cur);
    EXPECT_EQ(t.Day, (std::array<std::string, 6>{"99.0%", "1000", "10", "3", "500", "2"}));
    EXPECT_EQ(t.Recent, (std::array<std::string, 6>{}));

    // Two minutes earlier: the differences; an unchanged best run reads -1.
    t = ReceptionInfoTexts(TRxCheck{952, 8, 3, 500, 1}, cur);
    // Each entry is current minus previous: 1000 - 952 = 48 received and 10 - 8 = 2 missed, which
    // makes 48 / 50 = 96.0%. The best run is a maximum and not a running count, so an unchanged
    // 500 reads -1 instead of 0.
    EXPECT_EQ(t.Recent, (std::array<std::string, 6>{"96.0%", "48", "2", "0", "-1", "1"}));

    // Only missed packets before: still a previous reading.
    t = ReceptionInfoTexts(TRxCheck{0, 4, 0, 0, 0}, TRxCheck{0, 9, 0, 0, 0});
    EXPECT_EQ(t.Day[0], "100.0%");
    // 9 - 4 = 5 missed. The column is filled although nothing had been received before, so a
    // previous reading must not be recognised by its received count alone.
    EXPECT_EQ(t.Recent[2], "5");
}

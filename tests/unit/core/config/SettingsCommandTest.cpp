// Settings by name from the command line: good values land in the file as the store
// reads them, bad ones are refused with the reason and leave the file as it was, and a
// credential is sealed and never shown.
#include "ConfigTestSupport.h"
#include "uSettingsCommand.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// A settings file with a few values of its own and a window placement, which no command
// may lose.
const char* const kStart = "[COM]\nComMode=0\nTcpPort=7000\n[Forms]\nTFormMainWidth=640\n";

// GoogleTest builds a new fixture for each test, so a test body starts with a file holding exactly
// kStart. Within a test the file carries over from one Set to the next.
class SettingsCommandTest : public SettingsTest {
protected:
    SettingsCommandTest() { WriteText(SettingsFile(), kStart); }

    // Clearing the output first keeps the text of an earlier call from satisfying a later check.
    // The command object lives for this call alone, so nothing but the file and out passes from
    // one call to the next.
    bool Set(const std::vector<std::string>& assignments) {
        out = {};
        return TSettingsCommand(SettingsFile()).Set(assignments, out);
    }
    // Reads into an output of its own, so out still holds what the last Set said; the first test
    // compares out.Out after calling this. A failed read is reported but does not stop the test.
    std::string Get(const std::string& name) {
        TSettingsCommand::TOutput o;
        EXPECT_TRUE(TSettingsCommand(SettingsFile()).Get({name}, o)) << o.Err;
        return o.Out;
    }

    TSettingsCommand::TOutput out;
};

} // namespace

TEST_F(SettingsCommandTest, GoodValuesLandInTheFileAsTheStoreReadsThem) {
    struct Case {
        const char* assignment;
        const char* name; // read back with --get
        const char* value;
    } cases[] = {
        {"COM.TcpPort=5512", "COM.TcpPort", "5512"},
        {"com.tcpaddress=192.168.1.50", "COM.TcpAddress", "192.168.1.50"},
        {"COM.TcpExtraTime=0x10", "COM.TcpExtraTime", "16"},
        {"Preferences.WriteDataCSV=false", "Preferences.WriteDataCSV", "0"},
        {"COM.AutoConnect=Yes", "COM.AutoConnect", "1"},
        {"COM.ComPort=/dev/ttyS0", "COM.ComPort", "/dev/ttyS0"},
        {"Station.Elevation=65535", "Station.Elevation", "65535"},
        {"Preferences.Declination=-12", "Preferences.Declination", "-12"},
        {"Preferences.EmptyValueString=", "Preferences.EmptyValueString", ""},
        {"APRS.AprsFilename=wx report.txt", "APRS.AprsFilename", "wx report.txt"},
        {"Alarms.FrostEnabled=1", "Alarms.FrostEnabled", "1"},
        {"Alarms.FrostBelow=0.5", "Alarms.FrostBelow", "0.5"},
        {"Alarms.BaroFallAbove=+1.50", "Alarms.BaroFallAbove", "1.5"},
        {"Alarms.TempOutBelow=-12.25", "Alarms.TempOutBelow", "-12.25"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Set({c.assignment})) << c.assignment << "\n" << out.Err;
        // --get loads the file as the program's next start does.
        EXPECT_EQ(Get(c.name), std::string(c.value) + "\n") << c.assignment;
        EXPECT_EQ(out.Out, std::string(c.name) + "=" + c.value + "\n") << c.assignment;
    }
    const std::string text = Saved();
    EXPECT_NE(text.find("TFormMainWidth=640"), std::string::npos) << text;
    EXPECT_NE(text.find("ComMode=0"), std::string::npos) << "values not named stay: " << text;
}

// A value the store would read as something else is refused with what it would become: 70000 does
// not fit the 16 bits of Elevation and gives 70000 - 65536 = 4464. Other cases fail for their form
// or name, such as a comma in a number, a key without its section, or one key given twice in
// different case.
TEST_F(SettingsCommandTest, BadInputIsRefusedWithTheReasonAndChangesNothing) {
    struct Case {
        std::vector<std::string> assignments;
        const char* reason; // a text of the error
    } cases[] = {
        {{"COM.TcpPort=abc"}, "reads it as '5511'"},
        {{"Station.Elevation=70000"}, "reads it as '4464'"},
        {{"Preferences.LogFileLevel=3"}, "reads it as '6'"},
        {{"COM.ComBaud=9"}, "reads it as '19200'"},
        {{"Preferences.ReadMeAtStart=2"}, "1 or 0"},
        {{"Alarms.FrostBelow=0,5"}, "a point as decimal separator"},
        {{"Alarms.FrostBelow=nan"}, "a point as decimal separator"},
        {{"Preferences.EmptyValueString= x"}, "without blanks at either end"},
        {{"COM.ComPort=/dev/tty\nUSB0"}, "control character"},
        {{"COM.Nothing=1"}, "unknown setting COM.Nothing"},
        {{"TcpPort=1"}, "write Section.Key"},
        {{"COM.TcpPort"}, "no assignment"},
        {{"COM.TcpPort=1", "com.TCPPORT=2"}, "given twice"},
        // All or nothing: the good value goes in only with the bad one.
        {{"COM.TcpAddress=10.0.0.9", "COM.TcpPort=99999999999"}, "COM.TcpPort"},
    };
    for (const Case& c : cases) {
        const std::string name = c.assignments.front();
        EXPECT_FALSE(Set(c.assignments)) << name;
        EXPECT_NE(out.Err.find(c.reason), std::string::npos) << name << "\n" << out.Err;
        EXPECT_EQ(out.Out, "") << name;
        // The whole text is compared, so a key added at its default fails this just as a changed
        // value would. It also means the next case starts from kStart again.
        EXPECT_EQ(Saved(), kStart) << name;
    }
    // Nothing left beside the file either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ(entry.path().string().find("Tolvane.ini."), std::string::npos) << entry.path();
}

// LogFileLevel=3 stands in the test above as well, so one error has to carry both the value the
// store would read and the values it accepts. Word sets differ in strictness: Require and loop
// fail for their case alone, while CustomMethod takes its words in any case.
TEST_F(SettingsCommandTest, AValueThatCannotWorkIsRefusedWithWhatWouldWork) {
    struct Case {
        const char* assignment;
        const char* reason; // what the value must be
    } cases[] = {
        {"COM.TcpPort=70000", "a whole number from 1 to 65535"},
        {"COM.TcpPort=-1", "a whole number from 1 to 65535"},
        {"COM.TcpPort=0", "a whole number from 1 to 65535"},
        {"Web.WebPort=70000", "a whole number from 1 to 65535"},
        {"COM.ComBaud=12345", "one of 1200, 2400, 4800, 9600, 14400, 19200"},
        {"COM.TcpAddress=", "text that is not empty"},
        {"COM.ComMode=3", "one of 0, 1"},
        {"COM.TcpExtraTime=-100", "a whole number from 0 to 60000"},
        {"MQTT.MqttPort=0", "a whole number from 1 to 65535"},
        {"MQTT.MqttPort=65536", "a whole number from 1 to 65535"},
        {"MQTT.MqttPort=-1", "a whole number from 1 to 65535"},
        {"MQTT.MqttUnits=7", "one of 0, 1"},
        {"MQTT.MqttInterval=-5", "a whole number from 0 to 86400"},
        {"MQTT.MqttInterval=2147483647", "a whole number from 0 to 86400"},
        {"MQTT.MqttHost=", "text that is not empty"},
        {"Units.UnitsWind=5", "a whole number from 0 to 4"},
        {"APRS.AprsLongDegs=181", "a whole number from 0 to 180"},
        {"Preferences.LogFileLevel=3", "a whole number from 6 to 9"},
        {"Database.DbTlsMode=verify_full",
         "one of \"disable\", \"allow\", \"prefer\", \"require\", \"verify-ca\", \"verify-full\", or empty"},
        {"Database.DbTlsMode=Require", "one of \"disable\""},
        {"COM.LoopPackets=LOOP2", "one of \"LOOP\", \"LOOP and LOOP2\""},
        {"COM.LoopPackets=loop", "one of \"LOOP\", \"LOOP and LOOP2\""},
        {"Networks.CustomMethod=DELETE", "one of \"GET\", \"POST\", \"PUT\", or empty (in any case)"},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Set({c.assignment})) << c.assignment;
        EXPECT_NE(out.Err.find(c.reason), std::string::npos) << c.assignment << "\n" << out.Err;
        EXPECT_NE(out.Err.find("nothing was changed"), std::string::npos) << out.Err;
        // The refused value is in no file, so nothing warns about one.
        EXPECT_EQ(out.Err.find("warning:"), std::string::npos) << c.assignment << "\n" << out.Err;
        EXPECT_EQ(out.Out, "") << c.assignment;
        EXPECT_EQ(Saved(), kStart) << c.assignment;
    }
    // The edges work.
    EXPECT_TRUE(Set({"COM.TcpPort=65535", "MQTT.MqttInterval=86400", "COM.ComBaud=1200"})) << out.Err;
    EXPECT_EQ(Get("COM.TcpPort"), "65535\n");
    // Every word of a set works, as written (in any case where the set says so).
    EXPECT_TRUE(Set(
        {"Database.DbTlsMode=verify-full", "COM.LoopPackets=LOOP and LOOP2", "Networks.CustomMethod=post"}))
        << out.Err;
    EXPECT_EQ(Get("COM.LoopPackets"), "LOOP and LOOP2\n");
    // Case is ignored for the match but not changed: post stays in small letters.
    EXPECT_EQ(Get("Networks.CustomMethod"), "post\n");
    EXPECT_TRUE(Set({"Database.DbTlsMode="})) << out.Err;
    // Empty is one of the accepted values here, unlike for COM.TcpAddress, and reading it prints
    // the line end alone.
    EXPECT_EQ(Get("Database.DbTlsMode"), "\n");
}

TEST_F(SettingsCommandTest, APasswordIsStoredSealedAndNeverShown) {
    const std::string secret = "hunter2-Secret";
    ASSERT_TRUE(Set({"Wunderground.WunderPassword=" + secret, "Wunderground.WunderId=KXYZ1"})) << out.Err;
    EXPECT_EQ(out.Out.find(secret), std::string::npos) << out.Out;
    EXPECT_NE(out.Out.find("Wunderground.WunderPassword=(set)\n"), std::string::npos) << out.Out;

    const std::string text = Saved();
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    EXPECT_NE(text.find("WunderPassword=enc1:"), std::string::npos) << text;
    // Loading through the store must give the plain text back, so the file has to hold the secret
    // in sealed form and not just a mark that one is set.
    EXPECT_EQ(TSettings(SettingsFile()).WunderPassword, secret) << "the program opens it";

    EXPECT_EQ(Get("Wunderground.WunderPassword"), "(set)\n");
    TSettingsCommand::TOutput list;
    ASSERT_TRUE(TSettingsCommand(SettingsFile()).List(list));
    EXPECT_EQ(list.Out.find(secret), std::string::npos);
    EXPECT_NE(list.Out.find("Wunderground.WunderPassword=(set)\n"), std::string::npos) << list.Out;

    // Sealed, blanks at its ends are kept; a refused password is not echoed in the error.
    ASSERT_TRUE(Set({"Wunderground.WunderPassword= padded "})) << out.Err;
    // EmptyValueString is refused for a blank at its start in the test of bad input. A credential
    // is not, because what stands in the file is its sealed form.
    EXPECT_EQ(TSettings(SettingsFile()).WunderPassword, " padded ");
    // The same secret was accepted above, so it is the line break at its end that gets this one
    // refused.
    EXPECT_FALSE(Set({"Wunderground.WunderPassword=" + secret + "\n"}));
    EXPECT_EQ(out.Err.find(secret), std::string::npos) << out.Err;
    EXPECT_NE(out.Err.find("Wunderground.WunderPassword"), std::string::npos) << out.Err;

    // Cleared, it reads as not set.
    ASSERT_TRUE(Set({"Wunderground.WunderPassword="})) << out.Err;
    EXPECT_EQ(Get("Wunderground.WunderPassword"), "(not set)\n");
}

TEST_F(SettingsCommandTest, ReadingLeavesTheFileAlone) {
    TSettingsCommand::TOutput o;
    ASSERT_TRUE(TSettingsCommand(SettingsFile()).List(o)) << o.Err;
    EXPECT_EQ(Saved(), kStart) << "loading would have written every key";
    // Every key of the store, each once, with what the file holds or the default.
    for (const TSettings::TKeyInfo& k : TSettings::KeyInfos()) {
        const std::string line = k.Section + "." + k.Key + "=";
        const size_t at = o.Out.find(line);
        EXPECT_NE(at, std::string::npos) << line;
        // Searching on from at + 1 finds a second listing. If the first search found nothing, at +
        // 1 wraps round to 0 and this search finds nothing either, so a missing key is reported
        // once.
        EXPECT_EQ(o.Out.find(line, at + 1), std::string::npos) << line;
    }
    // The line break in front pins the match to the start of a line. TcpPort comes from kStart;
    // ComBaud is not in it and shows its default.
    EXPECT_NE(o.Out.find("\nCOM.TcpPort=7000\n"), std::string::npos) << o.Out;
    EXPECT_NE(o.Out.find("\nCOM.ComBaud=19200\n"), std::string::npos) << o.Out;
    EXPECT_NE(o.Out.find("\nAPRS.AprsPasscode=(set)\n"), std::string::npos) << "-1 is a value too";

    TSettingsCommand::TOutput bad;
    // One unknown name fails the whole request: TcpPort is known and comes first, yet its value is
    // not printed.
    EXPECT_FALSE(TSettingsCommand(SettingsFile()).Get({"COM.TcpPort", "COM.Bogus"}, bad));
    EXPECT_EQ(bad.Out, "");
    EXPECT_NE(bad.Err.find("unknown setting COM.Bogus"), std::string::npos) << bad.Err;
    EXPECT_EQ(Saved(), kStart);
}

TEST_F(SettingsCommandTest, AFileThatCannotBeReadIsNotReplaced) {
    // The fixture has already written a file here, and a directory cannot be created under that
    // name until it is gone.
    std::filesystem::remove(SettingsFile());
    std::filesystem::create_directory(SettingsFile()); // exists, but is no file
    EXPECT_FALSE(Set({"COM.TcpPort=5512"}));
    EXPECT_NE(out.Err.find("cannot read"), std::string::npos) << out.Err;
    EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
}

// Whatever credentials the store has now or gains later, none is ever listed in the clear.
TEST_F(SettingsCommandTest, NoCredentialIsListedInTheClear) {
    std::vector<std::string> assignments;
    // Taking the keys from the store's own table brings a new credential under this test with no
    // change here. Each value starts with clear-, the one text searched for at the end.
    for (const TSettings::TKeyInfo& k : TSettings::KeyInfos()) {
        if (k.Credential)
            assignments.push_back(k.Section + "." + k.Key + "=clear-" + k.Key);
    }
    // Without a minimum the test would pass with nothing checked if no key were marked as a
    // credential.
    ASSERT_GE(assignments.size(), 2u) << "APRS.AprsPasscode and Wunderground.WunderPassword at least";
    ASSERT_TRUE(Set(assignments)) << out.Err;
    TSettingsCommand::TOutput list;
    ASSERT_TRUE(TSettingsCommand(SettingsFile()).List(list)) << list.Err;
    for (const std::string& text : {out.Out, list.Out, Saved()})
        EXPECT_EQ(text.find("clear-"), std::string::npos) << text;
}

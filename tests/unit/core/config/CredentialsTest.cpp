#include "ConfigTestSupport.h"
#include "uIniFile.h"
#include "uKeyFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {

mode_t ModeOf(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::stat(name.c_str(), &st), 0) << name;
    return st.st_mode & 0777;
}

std::string StoredValue(const std::string& fileName, const char* section, const char* key) {
    return TIniFile(fileName).ReadString(section, key, "<missing>");
}

} // namespace

TEST_F(SettingsTest, PlainCredentialsOfAnOldFileAreProtectedAtTheNextSave) {
    auto s = LoadFrom("[APRS]\nAprsPasscode=12345\n[Wunderground]\nWunderPassword=hunter2\n");
    EXPECT_EQ(s->AprsPasscode, "12345");
    EXPECT_EQ(s->WunderPassword, "hunter2");

    // Loading ends with a save: the file no longer holds the plain values anywhere.
    const std::string file = Saved();
    EXPECT_EQ(file.find("hunter2"), std::string::npos);
    EXPECT_EQ(file.find("12345"), std::string::npos);
    EXPECT_TRUE(TCredentials::IsProtected(StoredValue(SettingsFile(), "Wunderground", "WunderPassword")));
    EXPECT_TRUE(TCredentials::IsProtected(StoredValue(SettingsFile(), "APRS", "AprsPasscode")));

    // The key is the user's alone, in a folder that is the user's alone.
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(ModeOf(fs::path(KeyFile()).parent_path().string()), 0700u);

    TSettings again(SettingsFile());
    EXPECT_EQ(again.AprsPasscode, "12345");
    EXPECT_EQ(again.WunderPassword, "hunter2");

    // A changed value is sealed afresh; an unchanged one keeps its stored form.
    const std::string sealedPasscode = StoredValue(SettingsFile(), "APRS", "AprsPasscode");
    again.WunderPassword = "correct horse";
    ASSERT_TRUE(again.Save());
    EXPECT_EQ(StoredValue(SettingsFile(), "APRS", "AprsPasscode"), sealedPasscode);
    EXPECT_EQ(TSettings(SettingsFile()).WunderPassword, "correct horse");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0) << log.Dump();
}

TEST_F(SettingsTest, AWrongOrMissingKeyGivesAnEmptyCredentialAndKeepsTheStoredOne) {
    LoadFrom("[Wunderground]\nWunderPassword=hunter2\n");
    const std::string sealed = StoredValue(SettingsFile(), "Wunderground", "WunderPassword");

    // Another user's key (or a lost one): a fresh key file elsewhere.
    TCredentials::Instance().SetKeyFileName(dir.File("other/credential.key"));
    std::string unused, error;
    ASSERT_TRUE(TCredentials::Instance().Protect("x", unused, error)) << error; // creates the other key
    {
        TSettings s(SettingsFile());
        EXPECT_EQ(s.WunderPassword, "");
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "WunderPassword"), 1) << log.Dump();
    }
    // The save at the end of loading did not destroy what the right key can still open.
    EXPECT_EQ(StoredValue(SettingsFile(), "Wunderground", "WunderPassword"), sealed);

    // No key file at all.
    TCredentials::Instance().SetKeyFileName(dir.File("none/credential.key"));
    EXPECT_EQ(TSettings(SettingsFile()).WunderPassword, "");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "WunderPassword"), 2) << log.Dump();
    EXPECT_FALSE(fs::exists(dir.File("none/credential.key"))); // opening never makes a key

    TCredentials::Instance().SetKeyFileName(KeyFile());
    EXPECT_EQ(TSettings(SettingsFile()).WunderPassword, "hunter2");
}

TEST_F(SettingsTest, DamagedStoredCredentialsGiveEmptyValues) {
    LoadFrom("[Wunderground]\nWunderPassword=hunter2\n");
    std::string sealed = StoredValue(SettingsFile(), "Wunderground", "WunderPassword");
    std::string tampered = sealed;
    tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
    const std::string cases[] = {
        "enc1:",
        "enc1:!!!not base64!!!",
        "enc1:AAAA",                         // far too short for nonce and tag
        sealed.substr(0, sealed.size() - 8), // cut short
        tampered,                            // one bit changed
        sealed + "AAAA",                     // trailing extra
    };
    int warnings = 0;
    for (const std::string& stored : cases) {
        auto s = LoadFrom("[Wunderground]\nWunderPassword=" + stored + "\n");
        EXPECT_EQ(s->WunderPassword, "") << stored;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "WunderPassword"), ++warnings) << stored;
    }
}

TEST_F(SettingsTest, KeyFileProblems) {
    LoadFrom("[Wunderground]\nWunderPassword=hunter2\n");
    const std::string sealed = StoredValue(SettingsFile(), "Wunderground", "WunderPassword");

    // Readable by others: made private again, with a warning, and still used.
    ASSERT_EQ(::chmod(KeyFile().c_str(), 0644), 0);
    TCredentials::Instance().SetKeyFileName(std::string());
    TCredentials::Instance().SetKeyFileName(KeyFile()); // forget the cached key
    EXPECT_EQ(TSettings(SettingsFile()).WunderPassword, "hunter2");
    EXPECT_EQ(ModeOf(KeyFile()), 0600u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "readable by other users"), 1) << log.Dump();

    // A damaged key file is neither used nor replaced (it may be restored from a backup).
    const std::string damaged = dir.File("damaged/credential.key");
    fs::create_directories(fs::path(damaged).parent_path());
    WriteText(damaged, "short");
    TCredentials::Instance().SetKeyFileName(damaged);
    TSettings s(SettingsFile());
    EXPECT_EQ(s.WunderPassword, "");
    s.WunderPassword = "new one";
    EXPECT_TRUE(s.Save());
    EXPECT_EQ(ReadText(damaged), "short");
    // It could not be sealed, so it is not written - never in plain text - and the file keeps
    // the sealed value it had.
    EXPECT_EQ(Saved().find("new one"), std::string::npos);
    EXPECT_EQ(StoredValue(SettingsFile(), "Wunderground", "WunderPassword"), sealed);
    EXPECT_GE(log.Count(TDiagnosticLevel::Warning, "cannot be stored protected"), 1) << log.Dump();
}

TEST_F(SettingsTest, NoKeyCanBeMadeMeansNothingIsWrittenInPlain) {
    WriteText(dir.File("blocker"), "a file where the key folder should be");
    TCredentials::Instance().SetKeyFileName(dir.File("blocker/brevio/credential.key"));
    auto s = LoadFrom("[APRS]\nAprsPasscode=12345\n");
    EXPECT_EQ(s->AprsPasscode, "12345"); // usable for this run
    EXPECT_EQ(Saved().find("12345"), std::string::npos);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "AprsPasscode cannot be stored protected"), 1)
        << log.Dump();
}

TEST_F(SettingsTest, EmptyCredentialsStayEmptyAndNeedNoKey) {
    auto s = LoadFrom("[APRS]\nAprsPasscode=\n[Wunderground]\nWunderPassword=\n");
    EXPECT_EQ(s->AprsPasscode, "");
    EXPECT_EQ(s->WunderPassword, "");
    EXPECT_EQ(StoredValue(SettingsFile(), "APRS", "AprsPasscode"), "");
    EXPECT_FALSE(fs::exists(KeyFile()));
}

TEST(KeyFile, DefaultLocationFollowsTheEnvironment) {
    const char* names[] = {"BREVIO_KEY_FILE", "XDG_CONFIG_HOME", "HOME"};
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i) {
        if (const char* v = std::getenv(names[i]))
            saved[i] = v;
    }
    struct Case {
        const char* keyFile;
        const char* xdg;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/k/key", "/x", "/h", "/k/key"},
        {nullptr, "/x", "/h", "/x/brevio/credential.key"},
        {nullptr, "relative", "/h", "/h/.config/brevio/credential.key"},
        {nullptr, nullptr, "/h", "/h/.config/brevio/credential.key"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        const char* values[] = {c.keyFile, c.xdg, c.home};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                ::setenv(names[i], values[i], 1);
            else
                ::unsetenv(names[i]);
        }
        EXPECT_EQ(DefaultKeyFileName(), c.expected);
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            ::setenv(names[i], saved[i]->c_str(), 1);
        else
            ::unsetenv(names[i]);
    }
}

// The passcode's default, -1 (no passcode, as CWOP stations have), is no secret: a data
// folder that moves to another user (another key) still reads it, and nobody is asked to
// enter again a passcode that was never set. A real passcode is still sealed.
TEST_F(SettingsTest, TheDefaultPasscodeSurvivesAnotherUsersKey) {
    LoadFrom("");
    EXPECT_EQ(StoredValue(SettingsFile(), "APRS", "AprsPasscode"), "-1");
    TCredentials::Instance().SetKeyFileName(dir.File("other/credential.key"));
    std::string unused, error;
    ASSERT_TRUE(TCredentials::Instance().Protect("x", unused, error)) << error; // the other key
    {
        TSettings s(SettingsFile());
        EXPECT_EQ(s.AprsPasscode, "-1");
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "cannot be used"), 0) << log.Dump();
        s.AprsPasscode = "12345";
        ASSERT_TRUE(s.Save());
    }
    EXPECT_TRUE(TCredentials::IsProtected(StoredValue(SettingsFile(), "APRS", "AprsPasscode")));
    TCredentials::Instance().SetKeyFileName(KeyFile());
}

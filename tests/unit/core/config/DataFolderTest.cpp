/*
 * Checks where the program keeps its files: beside itself, in a folder given by --data-dir or
 * SetDataFolder, or in the user's own data folder when it is an installed copy or its folder
 * cannot be written. A test names the program folder first, may then move the data folder, and
 * reads the outcome back through calls such as FilePath, DataFolder or LabelFilePath. TDataFolder
 * and the single TSettings store keep their state for the whole process, so the fixture resets
 * both around each test. Where a case depends on write permission or the environment, the test
 * replaces the check or sets the variables before naming the program folder.
 */
#include "ConfigTestSupport.h"
#include "TestDoubles.h"
#include "uDataFolder.h"
#include "uFileAccess.h"
#include "uValueServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace {

class DataFolderTest : public SettingsTest {
protected:
    DataFolderTest() {
        // Cleared before the test as well as after it: other tests in the same process may have
        // left a folder or a loaded store behind, and later ones must not inherit this one's.
        TDataFolder::ResetForTests();
        TSettings::ResetForTests();
    }
    ~DataFolderTest() override {
        TDataFolder::ResetForTests();
        TSettings::ResetForTests();
    }
};

} // namespace

TEST_F(DataFolderTest, FilesLiveBesideTheProgramUnlessMoved) {
    EXPECT_EQ(TDataFolder::FilePath("data.csv"), "data.csv"); // nothing set: the working folder
    fs::create_directories(dir.File("bin"));
    TDataFolder::SetProgramFolder(dir.File("bin"));
    // The folder comes back with a closing slash although it was given without one, which is why
    // file names can simply be appended to it.
    EXPECT_EQ(TDataFolder::ProgramFolder(), dir.File("bin") + "/");
    EXPECT_EQ(TDataFolder::FilePath("data.csv"), dir.File("bin/data.csv"));
    EXPECT_FALSE(TDataFolder::DataFolderMoved());

    // Given with its slash this time: the result must hold one slash, not two. Moving the data
    // folder leaves the program folder as it was.
    TDataFolder::SetDataFolder(dir.File("data/"));
    EXPECT_EQ(TDataFolder::FilePath("log.txt"), dir.File("data/log.txt"));
    EXPECT_EQ(TDataFolder::ProgramFolder(), dir.File("bin") + "/");

    // A relative folder is fixed against the working folder of the moment.
    TDataFolder::SetDataFolder("rel");
    // Joining an empty last part makes the path end in a separator, matching the form DataFolder
    // returns.
    EXPECT_EQ(TDataFolder::DataFolder(), (fs::current_path() / "rel" / "").string());

    // An empty name undoes the move, so files are again found beside the program.
    TDataFolder::SetDataFolder("");
    EXPECT_EQ(TDataFolder::FilePath("data.csv"), dir.File("bin/data.csv"));
}

TEST_F(DataFolderTest, LabelFileIsFoundWhereverItShipped) {
    const std::string program = dir.File("prefix/bin");
    const std::string data = dir.File("data");
    const std::string share = dir.File("prefix/share/brevio");
    for (const std::string& f : {program, data, share})
        fs::create_directories(f);
    TDataFolder::SetProgramFolder(program);
    TDataFolder::SetDataFolder(data);

    // The search order is data folder, program folder, then ../share/brevio seen from the program
    // folder. Each row takes away the place that won in the row before. With no file anywhere the
    // program folder's path is still returned, so a caller gets a name that may not exist.
    struct Case {
        bool inData, inProgram, inShare;
        std::string expected;
    } cases[] = {
        {true, true, true, data + "/English.ini"},
        {false, true, true, program + "/English.ini"},
        {false, false, true, share + "/English.ini"},
        {false, false, false, program + "/English.ini"}, // none: the reader falls back on empty texts
    };
    for (const Case& c : cases) {
        // Files outlast a case, so each one is either written or removed here. Removing one that
        // is not there is no error.
        for (auto [folder, present] :
             {std::pair{data, c.inData}, {program, c.inProgram}, {share, c.inShare}}) {
            if (present)
                WriteText(folder + "/English.ini", "[UnitLabels]\n");
            else
                fs::remove(folder + "/English.ini");
        }
        EXPECT_EQ(TDataFolder::LabelFilePath(), c.expected);
    }
}

TEST_F(DataFolderTest, DataDirOption) {
    // An accepted option is taken out of the arguments together with its value, in both the
    // two-word and the "=" form, and the rest keep their order. Given twice, the last one counts:
    // "@/a" then "@/d" ends in "d". A missing or empty value is refused.
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> rest;
        std::string folder; // relative to the test folder; empty: not moved
    } cases[] = {
        {{"--headless"}, true, {"--headless"}, ""},
        {{"--data-dir", "@/a", "--headless"}, true, {"--headless"}, "a"},
        {{"--headless", "--data-dir=@/b/c"}, true, {"--headless"}, "b/c"},
        {{"--data-dir", "@/a", "--data-dir", "@/d"}, true, {}, "d"},
        {{"--data-dir"}, false, {}, ""},
        {{"--data-dir="}, false, {}, ""},
        {{"--data-dir", "@/blocker/x"}, false, {}, ""},
    };
    // A plain file in the middle of a path makes creating a folder below it fail for every user,
    // root included, which permission bits would not do.
    WriteText(dir.File("blocker"), "a file, not a folder");
    for (Case& c : cases) {
        // Without this, a folder set by an earlier case would make DataFolderMoved true in a case
        // that names none.
        TDataFolder::ResetForTests();
        for (std::string& a : c.args) {
            if (a.find('@') != std::string::npos)
                a.replace(a.find('@'), 1, dir.Path());
        }
        std::string error;
        EXPECT_EQ(TDataFolder::TakeDataDirOption(c.args, error), c.ok) << error;
        // After a refusal only the message is checked; what is left in the arguments is not part
        // of the contract tested here.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(c.args, c.rest);
        EXPECT_EQ(TDataFolder::DataFolderMoved(), !c.folder.empty());
        if (!c.folder.empty()) {
            EXPECT_EQ(TDataFolder::DataFolder(), dir.File(c.folder) + "/");
            // The option creates the folder too, including parents: for "b/c" neither level
            // existed before.
            EXPECT_TRUE(fs::is_directory(dir.File(c.folder)));
        }
    }
}

TEST_F(DataFolderTest, TheSingleStoreLoadsFromTheDataFolderOnFirstUse) {
    fs::create_directories(dir.File("bin"));
    WriteText(dir.File("bin/English.ini"), "[UnitLabels]\nTempLabels=shipped\n");
    // Both folders get a label file with different texts, so the value read later tells which of
    // the two was used.
    WriteText(dir.File("English.ini"), "[UnitLabels]\nTempLabels=own,copy\n");
    TDataFolder::SetProgramFolder(dir.File("bin"));
    TDataFolder::SetDataFolder(dir.Path());
    WriteText(SettingsFile(), "[Localize]\nLanguage=1\n[COM]\nTcpPort=7000\n");
    // The first call creates the store and loads it, so the folders and the files must all be in
    // place before this line.
    TSettings& s = TSettings::Instance();
    EXPECT_EQ(s.FileName(), SettingsFile());
    EXPECT_EQ(s.TcpPort, 7000);
    // The label tables got the language and the data folder's own label file.
    EXPECT_EQ(TValueServer::Instance().Language, 1);
    // The list is split at the comma: "own,copy" gives two labels, whereas the shipped file would
    // have given one.
    EXPECT_EQ(TValueServer::Instance().TempLabels, (std::vector<std::string>{"own", "copy"}));
    EXPECT_EQ(&TSettings::Instance(), &s);
    EXPECT_NE(Saved().find("[Wunderground]"), std::string::npos); // written whole at the end of loading
    EXPECT_FALSE(fs::exists(dir.File("bin/Tolvane.ini")));
}

namespace {
// The folders the test pretends it may not write in.
std::set<std::string>& ReadOnlyFolders() {
    // Kept in a function because the check is passed as a plain function pointer, which cannot
    // capture anything; the test and PretendWritable share the set this way.
    static std::set<std::string> folders;
    return folders;
}
// The folder is compared as text, so an entry matches only if it is spelled exactly as TDataFolder
// passes it, closing slash included.
bool PretendWritable(const std::string& folder) {
    return fs::is_directory(folder) && ReadOnlyFolders().count(folder) == 0;
}
} // namespace

TEST_F(DataFolderTest, InstalledCopyKeepsItsDataInTheUserFolder) {
    struct Case {
        const char* name;
        bool programWritable;
        bool portableSettings; // a Tolvane.ini beside the program
        const char* xdg;       // XDG_DATA_HOME; "@" stands for the test folder
        const char* home;      // HOME
        std::string expected;  // the data folder, "@" for the test folder
        bool user;
        const char* logged; // a text the log must show, or empty
    } cases[] = {
        {"portable copy, writable", true, false, "@/xdg", "@/home", "@/bin/", false, ""},
        {"installed copy", false, false, "@/xdg", "@/home", "@/xdg/brevio/", true,
         "cannot be written: using the data folder @/xdg/brevio/"},
        {"installed copy, no XDG_DATA_HOME", false, false, nullptr, "@/home", "@/home/.local/share/brevio/",
         true, "using the data folder @/home/.local/share/brevio/"},
        {"a relative XDG_DATA_HOME is ignored", false, false, "relative", "@/home",
         "@/home/.local/share/brevio/", true, ""},
        {"settings beside the program win", false, true, "@/xdg", "@/home", "@/bin/", false, ""},
        {"nowhere to go", false, false, nullptr, nullptr, "@/bin/", false, "use --data-dir"},
        {"user folder cannot be made", false, false, "@/blocker", "@/home", "@/bin/", false,
         "Cannot create the data folder @/blocker/brevio/"},
    };
    // Replaces each "@", since an expected log text may hold it anywhere, not just at the start.
    auto at = [this](std::string text) {
        for (size_t i; (i = text.find('@')) != std::string::npos;)
            text.replace(i, 1, dir.Path());
        return text;
    };
    WriteText(dir.File("blocker"), "a file, not a folder");
    // Must be installed before SetProgramFolder, as the choice between program and user folder
    // depends on it. It also lets the cases hold for root, whom permission bits would not stop.
    TDataFolder::SetWritableCheckForTests(&PretendWritable);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Start each case from nothing: a settings file or user folder left by the previous one
        // would change the choice, or hide that the folder is created here.
        fs::remove_all(dir.File("bin"));
        fs::remove_all(dir.File("xdg"));
        fs::remove_all(dir.File("home"));
        fs::create_directories(dir.File("bin"));
        if (c.portableSettings)
            WriteText(dir.File("bin/Tolvane.ini"), "[COM]\nTcpPort=7000\n");
        ReadOnlyFolders() = {};
        // The slash is needed for the entry to match the name the check receives.
        if (!c.programWritable)
            ReadOnlyFolders().insert(dir.File("bin") + "/");
        // Both variables stay set until the end of the loop body, so they cover the choice and the
        // checks below. A null pointer stands for a variable that is not set.
        TEnvScope xdg("XDG_DATA_HOME", c.xdg ? at(c.xdg).c_str() : nullptr);
        TEnvScope home("HOME", c.home ? at(c.home).c_str() : nullptr);
        log.Messages.clear();
        TDataFolder::SetProgramFolder(dir.File("bin"));

        EXPECT_EQ(TDataFolder::DataFolder(), at(c.expected));
        EXPECT_EQ(TDataFolder::UsesUserDataFolder(), c.user);
        // Falling back to the user folder does not count as a move; only an explicit data folder
        // does.
        EXPECT_FALSE(TDataFolder::DataFolderMoved());
        EXPECT_TRUE(fs::is_directory(TDataFolder::DataFolder()));
        if (c.user) { // made here, for the user alone
            EXPECT_EQ(fs::status(TDataFolder::DataFolder()).permissions() & fs::perms::all,
                      fs::perms::owner_all);
        }
        EXPECT_EQ(TDataFolder::FilePath("log.txt"), at(c.expected) + "log.txt");
        if (*c.logged) {
            EXPECT_TRUE(log.Has(at(c.logged))) << log.Dump();
        }
        // --data-dir still moves everything, whatever was chosen before.
        TDataFolder::SetDataFolder(dir.File("moved"));
        EXPECT_EQ(TDataFolder::DataFolder(), dir.File("moved") + "/");
        EXPECT_FALSE(TDataFolder::UsesUserDataFolder());
        // Lift the move again, so that the next case sees the folder chosen for it and not
        // "moved".
        TDataFolder::SetDataFolder("");
    }
    TDataFolder::SetWritableCheckForTests(nullptr);
}

TEST_F(DataFolderTest, RelativeNamesResolveAgainstTheDataFolder) {
    TDataFolder::SetProgramFolder(dir.Path());
    TDataFolder::SetDataFolder(dir.File("data"));
    // Only relative names are put below the data folder. An absolute path passes unchanged, and an
    // empty name stays empty instead of turning into the folder itself.
    const std::pair<std::string, std::string> cases[] = {
        {"aprs.txt", dir.File("data/aprs.txt")},
        {"sub/aprs.txt", dir.File("data/sub/aprs.txt")},
        {"/var/www/aprs.txt", "/var/www/aprs.txt"},
        {"", ""},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(TDataFolder::ResolvePath(name), expected) << name;
}

TEST_F(DataFolderTest, TheProgramFolderWeCannotReachIsNotWritable) {
    // The operating system's own answer, on folders that no user can write in.
    WriteText(dir.File("blocker"), "a file, not a folder");
    // Three ways to fail: the name is a file, its parent is a file, or nothing is there. The last
    // line shows that the answer is not simply false throughout.
    EXPECT_FALSE(FolderWritable(dir.File("blocker")));
    EXPECT_FALSE(FolderWritable(dir.File("blocker/bin")));
    EXPECT_FALSE(FolderWritable(dir.File("missing")));
    EXPECT_TRUE(FolderWritable(dir.Path()));
}

// Root may write into /usr/bin; an installed copy (its label file in ../share/brevio) must
// still keep its data in the user's folder, while a build folder that can be written keeps
// it beside the program.
TEST_F(DataFolderTest, AnInstalledCopyNeverWritesBesideItselfEvenWhereItCould) {
    fs::create_directories(dir.File("usr/bin"));
    TEnvScope xdg("XDG_DATA_HOME", dir.File("xdg").c_str());
    TDataFolder::SetProgramFolder(dir.File("usr/bin"));
    // No label file in ../share/brevio yet, so this counts as a build folder and the data stays
    // beside the program, even with XDG_DATA_HOME set.
    EXPECT_EQ(TDataFolder::DataFolder(), dir.File("usr/bin") + "/");

    fs::create_directories(dir.File("usr/share/brevio"));
    WriteText(dir.File("usr/share/brevio/English.ini"), "[UnitLabels]\n");
    // Named again after the label file appeared, so that the choice is made anew. The program
    // folder is as writable as before; only the shared label file turns the answer to the user
    // folder.
    TDataFolder::SetProgramFolder(dir.File("usr/bin"));
    EXPECT_EQ(TDataFolder::DataFolder(), dir.File("xdg/brevio") + "/");
    EXPECT_TRUE(TDataFolder::UsesUserDataFolder());
}

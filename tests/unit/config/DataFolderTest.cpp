#include "ConfigTestSupport.h"
#include "uDataFolder.h"
#include "uValueServer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class DataFolderTest : public SettingsTest {
protected:
    DataFolderTest() {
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
    TDataFolder::SetProgramFolder(dir.File("bin"));
    EXPECT_EQ(TDataFolder::ProgramFolder(), dir.File("bin") + "/");
    EXPECT_EQ(TDataFolder::FilePath("data.csv"), dir.File("bin/data.csv"));
    EXPECT_FALSE(TDataFolder::DataFolderMoved());

    TDataFolder::SetDataFolder(dir.File("data/"));
    EXPECT_EQ(TDataFolder::FilePath("log.txt"), dir.File("data/log.txt"));
    EXPECT_EQ(TDataFolder::ProgramFolder(), dir.File("bin") + "/");

    // A relative folder is fixed against the working folder of the moment.
    TDataFolder::SetDataFolder("rel");
    EXPECT_EQ(TDataFolder::DataFolder(), (fs::current_path() / "rel" / "").string());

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
    WriteText(dir.File("blocker"), "a file, not a folder");
    for (Case& c : cases) {
        TDataFolder::ResetForTests();
        for (std::string& a : c.args) {
            if (a.find('@') != std::string::npos)
                a.replace(a.find('@'), 1, dir.Path());
        }
        std::string error;
        EXPECT_EQ(TDataFolder::TakeDataDirOption(c.args, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(c.args, c.rest);
        EXPECT_EQ(TDataFolder::DataFolderMoved(), !c.folder.empty());
        if (!c.folder.empty()) {
            EXPECT_EQ(TDataFolder::DataFolder(), dir.File(c.folder) + "/");
            EXPECT_TRUE(fs::is_directory(dir.File(c.folder)));
        }
    }
}

TEST_F(DataFolderTest, TheSingleStoreLoadsFromTheDataFolderOnFirstUse) {
    fs::create_directories(dir.File("bin"));
    WriteText(dir.File("bin/English.ini"), "[UnitLabels]\nTempLabels=shipped\n");
    WriteText(dir.File("English.ini"), "[UnitLabels]\nTempLabels=own,copy\n");
    TDataFolder::SetProgramFolder(dir.File("bin"));
    TDataFolder::SetDataFolder(dir.Path());
    WriteText(SettingsFile(), "[Localize]\nLanguage=1\n[COM]\nTcpPort=7000\n");
    TSettings& s = TSettings::Instance();
    EXPECT_EQ(s.FileName(), SettingsFile());
    EXPECT_EQ(s.TcpPort, 7000);
    // The label tables got the language and the data folder's own label file.
    EXPECT_EQ(TValueServer::Instance().Language, 1);
    EXPECT_EQ(TValueServer::Instance().TempLabels, (std::vector<std::string>{"own", "copy"}));
    EXPECT_EQ(&TSettings::Instance(), &s);
    EXPECT_NE(Saved().find("[Wunderground]"), std::string::npos); // written whole at the end of loading
    EXPECT_FALSE(fs::exists(dir.File("bin/Tolvane.ini")));
}

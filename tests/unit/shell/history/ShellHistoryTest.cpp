// The shell with its history store in the data folder, in virtual time against
// the in-process console: the download at connect shows its progress in the
// status bar and keeps the receive lamp lit, the store fills, and only records
// the console writes while connected reach OnArchiveRecord.
#include "VirtualTime.h"

#include "uCommVpSim.h"
#include "uDataFolder.h"
#include "uHistoryKeeper.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class ShellHistoryTest : public VirtualTimeTest {
protected:
    ShellHistoryTest() {
        dir = fs::temp_directory_path() / ("brevio-shell-history-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("BREVIO_KEY_FILE", (dir / "key" / "credential.key").c_str(), 1);
        TDataFolder::SetDataFolder(dir.string());
        std::ofstream(dir / "Tolvane.ini")
            << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=1\n"
               "[WeatherLink]\nWLFrequency=0\n";
        TSettings::ResetForTests();
        TCommVpSim::InstallFactory(console); // three days of records in the console's archive
    }
    ~ShellHistoryTest() override {
        shell.reset();
        TCommFactory::Set(nullptr);
        TSettings::ResetForTests();
        TDataFolder::ResetForTests();
        fs::remove_all(dir);
    }

    fs::path dir;
    TVpSimConsole console;
    std::unique_ptr<TShell> shell;
};

TEST_F(ShellHistoryTest, TheDownloadShowsItsProgressAndOnlyNewRecordsAreAnnounced) {
    shell = std::make_unique<TShell>();
    int announced = 0;
    shell->OnArchiveRecord =
        TEvent<TShell*, const TArchiveSample&>([&](TShell*, const TArchiveSample&) { ++announced; });
    shell->FormCreate();
    const auto reading = [&] {
        return shell->View().StatusMessage.find("Reading the console's archive: page") != std::string::npos;
    };
    ASSERT_TRUE(clock.AdvanceUntil(reading, 60000, 10)) << log.Dump();
    EXPECT_EQ(shell->View().ReceiveLamp, TLampColor::Lime) << "a page lights the lamp as a packet does";
    ASSERT_TRUE(clock.AdvanceUntil([&] { return shell->CurLoop() != nullptr; }, 120000, 100)) << log.Dump();

    ASSERT_NE(shell->History(), nullptr);
    THistoryStore* store = shell->History()->Store();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(shell->History()->Path(), (dir / "history.sqlite").string());
    EXPECT_EQ(store->RecordCount(), console.Archive().Count());
    EXPECT_EQ(announced, 0) << "the download at connect is no news";

    clock.Advance(11 * 60 * 1000);
    EXPECT_EQ(store->RecordCount(), console.Archive().Count());
    EXPECT_GE(announced, 2);
    EXPECT_LE(announced, 3);
}

} // namespace

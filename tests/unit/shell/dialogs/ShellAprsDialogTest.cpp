// After the CWOP/APRS dialog closes the shell recolours the APRS lamp from the new
// settings and the connection, and tells its observers (the window) so.
#include "VirtualTime.h"

#include "uCommFactory.h"
#include "uCommVpSim.h"
#include "uDataFolder.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

class ShellAprsDialogTest : public VirtualTimeTest {
protected:
    ShellAprsDialogTest() {
        dir = fs::temp_directory_path() / ("brevio-shelldlg-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("BREVIO_KEY_FILE", (dir / "key" / "credential.key").c_str(), 1);
        TDataFolder::SetDataFolder(dir.string());
        std::ofstream(dir / "Tolvane.ini")
            << "[Preferences]\nReadMeAtStart=0\n[COM]\nComMode=0\nAutoConnect=1\n"
               "[WeatherLink]\nWLFrequency=0\n";
        TSettings::ResetForTests();
        console.Options().LoopIntervalMs = 2000;
        TCommVpSim::InstallFactory(console);
    }
    ~ShellAprsDialogTest() override {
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

TEST_F(ShellAprsDialogTest, LampFollowsSendingAndTheConnectionAfterEitherButton) {
    int packets = 0;
    int viewChanges = 0;
    shell = std::make_unique<TShell>();
    shell->OnLoop = TEvent<TShell*, const TLoop*>([&](TShell*, const TLoop*) { ++packets; });
    shell->OnViewChanged = TEvent<TShell*>([&](TShell*) { ++viewChanges; });
    shell->FormCreate();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 1; }, 60000, 100)) << log.Dump();
    ASSERT_TRUE(shell->StationConnected());

    struct {
        bool Enabled;
        bool Ok;
        TLampColor Lamp;
    } connected[] = {
        {true, false, TLampColor::Green}, {false, true, TLampColor::Gray}, {true, true, TLampColor::Green}};
    for (const auto& c : connected) {
        TSettings::Instance().AprsEnabled = c.Enabled;
        shell->View().AprsLamp = TLampColor::Red;
        const int before = viewChanges;
        shell->AprsSettingsClosed(c.Ok);
        EXPECT_EQ(shell->View().AprsLamp, c.Lamp) << c.Enabled << c.Ok;
        EXPECT_GT(viewChanges, before) << "the window hears of it";
    }

    shell->mnuConnectClick(); // disconnect
    clock.Advance(1000);
    ASSERT_FALSE(shell->StationConnected());
    TSettings::Instance().AprsEnabled = true;
    shell->AprsSettingsClosed(false);
    EXPECT_EQ(shell->View().AprsLamp, TLampColor::Gray) << "not connected";
}

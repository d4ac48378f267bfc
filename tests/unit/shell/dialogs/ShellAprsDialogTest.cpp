// After the CWOP/APRS dialog closes the shell recolours the APRS lamp from the new
// settings and the connection, and tells its observers (the window) so.
#include "ScratchDataFolder.h"
#include "VirtualTime.h"

#include "uCommFactory.h"
#include "uCommVpSim.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

class ShellAprsDialogTest : public VirtualTimeTest {
protected:
    ShellAprsDialogTest() {
        console.Options().LoopIntervalMs = 2000;
        TCommVpSim::InstallFactory(console);
    }
    ~ShellAprsDialogTest() override {
        shell.reset();
        TCommFactory::Set(nullptr);
    }

    TScratchDataFolder folder{"brevio-shelldlg"};
    const fs::path& dir = folder.Path();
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

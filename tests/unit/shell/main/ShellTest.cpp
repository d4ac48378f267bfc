// The shell as the owner of everything, in virtual time against the in-process
// console simulator: start, connect, packets reaching the files and observers,
// a dropped link recovered through a fresh station, a user disconnect, unit presets.
#include "ScratchDataFolder.h"
#include "VirtualTime.h"

#include "uCommVpSim.h"
#include "uLoop.h"
#include "uRecovery.h"
#include "uSettings.h"
#include "uShell.h"
#include "uStation.h"
#include "uVpSimConsole.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {
std::string ReadFile(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
} // namespace

class ShellTest : public VirtualTimeTest {
protected:
    ShellTest() {
        console.Options().LoopIntervalMs = 2000;
        // An empty console archive: the statistics hold only what the test sends.
        console.Archive().Clear();
        TCommVpSim::InstallFactory(console);
    }
    ~ShellTest() override {
        shell.reset();
        TCommFactory::Set(nullptr);
    }

    void Start() {
        shell = std::make_unique<TShell>();
        shell->OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) { ++packets; });
        shell->FormCreate();
    }

    TScratchDataFolder folder{"brevio-shell"};
    const fs::path& dir = folder.Path();
    TVpSimConsole console;
    std::unique_ptr<TShell> shell;
    int packets = 0;
};

TEST_F(ShellTest, AutoConnectStreamsPacketsIntoObserversAndDataCsv) {
    Start();
    EXPECT_EQ(shell->DataAgeSeconds(), -1); // nothing received yet
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 5; }, 60000, 100)) << log.Dump();
    EXPECT_TRUE(shell->StationConnected());
    EXPECT_EQ(shell->View().ConnectionLamp, TLampColor::Lime);
    EXPECT_EQ(shell->View().ConnectCaption, "Disconnect");
    ASSERT_NE(shell->CurLoop(), nullptr);
    ASSERT_NE(shell->PriorLoop(), nullptr);
    const std::string csv = ReadFile(dir / "data.csv");
    EXPECT_EQ(csv.rfind("1.00,", 0), 0u) << csv;
    EXPECT_EQ(std::count(csv.begin(), csv.end(), ','), 38);
    // The loop stopped within 100 ms of the packet; the next one is due 2 s after it.
    EXPECT_EQ(shell->DataAgeSeconds(), 0);
    const int received = packets;
    clock.Advance(1500);
    ASSERT_EQ(packets, received);
    EXPECT_EQ(shell->DataAgeSeconds(), 1);
}

// Each packet lights the receive lamp for 400 ms; a front end that never shows
// the lamp turns the flash off and the lamp is left alone.
TEST_F(ShellTest, TheReceiveLampFlashesOnlyWhereItIsShown) {
    for (bool flash : {true, false}) {
        SCOPED_TRACE(flash ? "flashing" : "not shown");
        shell = std::make_unique<TShell>();
        shell->FlashReceiveLamp = flash;
        const TLampColor before = shell->View().ReceiveLamp;
        std::vector<TLampColor> atPacket;
        shell->OnLoop = TEvent<TShell*, const TLoop*>(
            [&](TShell* s, const TLoop*) { atPacket.push_back(s->View().ReceiveLamp); });
        shell->FormCreate();
        ASSERT_TRUE(clock.AdvanceUntil([&] { return atPacket.size() >= 2; }, 60000, 1)) << log.Dump();
        EXPECT_EQ(atPacket.back(), flash ? TLampColor::Lime : before);
        clock.Advance(380); // the shared timer may fire up to 10 ms early
        EXPECT_EQ(shell->View().ReceiveLamp, flash ? TLampColor::Lime : before);
        clock.Advance(21);
        EXPECT_EQ(shell->View().ReceiveLamp, flash ? TLampColor::Green : before);
        shell->FormClose();
        shell.reset();
    }
}

TEST_F(ShellTest, DroppedLinkIsRetriedWithAFreshStationAndStreamingResumes) {
    Start();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 2; }, 60000, 100)) << log.Dump();
    // Station objects may reuse an address; mark the first one instead.
    shell->Station()->ComBaud = -7;
    console.Faults().DropAfter = 5;
    ASSERT_TRUE(clock.AdvanceUntil(
        [&] { return log.Has("Connection interrupted, will try to reconnect in 5 seconds"); }, 30000, 100))
        << log.Dump();
    EXPECT_EQ(shell->View().ConnectionLamp, TLampColor::Green) << log.Dump();
    console.Faults().DropAfter = 0;
    const int before = packets;
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= before + 3; }, 60000, 100)) << log.Dump();
    EXPECT_TRUE(log.Has("Trying to reconnect interrupted connecction"));
    EXPECT_NE(shell->Station()->ComBaud, -7) << "a lost connection rebuilds the station";
    EXPECT_EQ(log.Count("Connection interrupted"), 1);
    EXPECT_EQ(shell->Recovery().ReconnectDelay(), 0) << "a packet resets the ladder";
}

TEST_F(ShellTest, UserDisconnectIsNotRetried) {
    Start();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 2; }, 60000, 100)) << log.Dump();
    shell->mnuConnectClick(); // "Disconnect"
    clock.Advance(60000);
    EXPECT_FALSE(shell->StationConnected());
    EXPECT_EQ(shell->View().ConnectCaption, "Connect");
    EXPECT_FALSE(log.Has("Connection interrupted"));
    EXPECT_FALSE(shell->Recovery().ReconnectPending());
}

TEST_F(ShellTest, ComSettingsChangeRebuildsTheStationAtTheNextConnect) {
    Start();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 2; }, 60000, 100));
    shell->mnuConnectClick(); // disconnect
    clock.Advance(1000);
    shell->Station()->ComBaud = -7; // marks the old station (a new one may reuse its address)
    shell->ComSettingsChanged();
    shell->mnuConnectClick(); // connect again
    EXPECT_NE(shell->Station()->ComBaud, -7);
    EXPECT_EQ(shell->CurLoop(), nullptr) << "the LOOP copies go with the old station";
    const int before = packets;
    EXPECT_TRUE(clock.AdvanceUntil([&] { return packets > before; }, 60000, 100)) << log.Dump();
}

TEST_F(ShellTest, UnitPresetsSetTheirUnitsAndKeepTheWindDirection) {
    Start();
    TSettings::Instance().UnitsWindDir = static_cast<TUnitsWindDir>(1);
    shell->mnuMetricClick();
    const TSettings& s = TSettings::Instance();
    EXPECT_EQ(static_cast<int>(s.UnitsTemp), 1);
    EXPECT_EQ(static_cast<int>(s.UnitsWind), 2);
    EXPECT_EQ(static_cast<int>(s.UnitsBarometer), 2);
    EXPECT_EQ(static_cast<int>(s.UnitsRainRate), 3);
    EXPECT_EQ(static_cast<int>(s.UnitsWindDir), 1);
    shell->mnuUSClick();
    EXPECT_EQ(static_cast<int>(s.UnitsRainRate), 1);
    EXPECT_EQ(static_cast<int>(s.UnitsWindDir), 1);
    EXPECT_NE(ReadFile(dir / "Tolvane.ini").find("UnitsRainRate=1"), std::string::npos)
        << "the preset is saved";
}

TEST_F(ShellTest, WarningsReachTheStatusMessage) {
    Start();
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, "something to see");
    EXPECT_NE(shell->View().StatusMessage.find("Warning      - something to see"), std::string::npos);
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, "not for the status bar");
    EXPECT_EQ(shell->View().StatusMessage.find("not for the status bar"), std::string::npos);
}

// The once-a-second tick runs for a front end that shows the time, and otherwise
// only while a setting asks for a check each second; without one, headless brevio
// sleeps from packet to packet. data.csv is written either way: by every packet,
// or (CsvFrequency 5000) by the tick on the multiples of 5 seconds, the tick
// starting with the next packet after the setting changed.
TEST_F(ShellTest, TheSecondTickRunsOnlyWhileSomethingNeedsIt) {
    for (bool frontEnd : {true, false}) {
        SCOPED_TRACE(frontEnd ? "window" : "headless");
        TSettings::Instance().CsvFrequency = 0;
        shell = std::make_unique<TShell>();
        shell->FrontEndSecondTick = frontEnd;
        int ticks = 0;
        shell->OnSecondTick = TEvent<TShell*>([&](TShell*) { ++ticks; });
        shell->OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) { ++packets; });
        shell->FormCreate();
        ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= 2; }, 60000, 100)) << log.Dump();
        fs::remove(dir / "data.csv");
        ticks = 0;
        clock.Advance(10000);
        EXPECT_EQ(ticks, frontEnd ? 10 : 0);
        EXPECT_TRUE(fs::exists(dir / "data.csv")) << "written by the packets";

        TSettings::Instance().CsvFrequency = 5000;
        clock.Advance(2000); // a packet comes
        fs::remove(dir / "data.csv");
        ticks = 0;
        std::vector<int64_t> written; // seconds of the day data.csv appeared at
        for (int i = 0; i < 10000; i += 100) {
            clock.Advance(100);
            if (fs::exists(dir / "data.csv")) {
                written.push_back(LocalMillisecondsOfDay() / 1000);
                fs::remove(dir / "data.csv");
            }
        }
        EXPECT_GE(ticks, 9);
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0] % 5, 0);
        EXPECT_EQ(written[1] - written[0], 5);
        shell->FormClose();
        shell.reset();
    }
}

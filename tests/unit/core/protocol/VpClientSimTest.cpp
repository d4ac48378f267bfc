// The console client against the simulated console, through the in-process
// transport, in virtual time: replies come paced and in pieces as on a real
// link, and the console stops a LOOP stream when it hears a byte.
#if __has_include("uCommVpSim.h")

#include "VirtualTime.h"
#include "uCommVpSim.h"
#include "uNumUtils.h"
#include "uVpClient.h"

#include <gmock/gmock.h>

namespace {

struct TResult {
    PVpCommand Command;
    TVpComResultStatus Status;
    std::string Data;
};

class VpClientSimTest : public VirtualTimeTest {
public:
    VpClientSimTest() {
        TCommVpSim::InstallFactory(console);
        client = std::make_unique<TVpClient>(TCommSettings::Serial("/dev/ttyUSB0", 19200, false));
        client->Name = "Console";
        client->ExtraTime = 300;
        client->Connect();
        clock.AdvanceUntil([this] { return client->IsConnected(); }, 1000);
    }
    ~VpClientSimTest() override {
        client.reset();
        TCommFactory::Set(nullptr);
    }
    void Data(TVpClient*, const TVpComCommandResult& r) {
        results.push_back({r.Command, r.Status, r.Data});
        if (onData)
            onData(r);
    }
    TVpComDataEvent Handler() { return Bind<&VpClientSimTest::Data>(this); }
    int Count(TVpComResultStatus status, PVpCommand command) const {
        int n = 0;
        for (const auto& r : results)
            n += r.Status == status && r.Command == command;
        return n;
    }

    TVpSimConsole console;
    std::unique_ptr<TVpClient> client;
    std::vector<TResult> results;
    std::function<void(const TVpComCommandResult&)> onData;
};

TEST_F(VpClientSimTest, BarDataArrivesAsNinePacketsJoined) {
    ASSERT_TRUE(client->IsConnected());
    client->RequestCommand(VpCmd(vcBarData), Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !results.empty(); }, 5000));
    EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(results[0].Data, console.BarDataReply());
    size_t lineEnds = 0;
    for (size_t p = results[0].Data.find("\n\r"); p != std::string::npos;
         p = results[0].Data.find("\n\r", p + 2))
        ++lineEnds;
    EXPECT_EQ(lineEnds, 2u + 9u); // "\n\rOK\n\r" and nine lines
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: Received Get Barometer Data response"), 1);
}

TEST_F(VpClientSimTest, LoopStreamOf150PacketsEndsWithFinished) {
    client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Count(TVpComResultStatus::Finished, VpCmd(vcLoop)) == 1; },
                                   150 * 2000 + 10000, 10));
    ASSERT_EQ(results.size(), 150u);
    for (size_t i = 0; i < 149; ++i)
        EXPECT_EQ(results[i].Status, TVpComResultStatus::MorePackets) << i;
    EXPECT_EQ(results[149].Status, TVpComResultStatus::Finished);
    for (const auto& r : results) {
        ASSERT_EQ(r.Data.size(), 99u);
        EXPECT_EQ(r.Data.substr(0, 3), "LOO");
        EXPECT_TRUE(TNumUtils::CheckCRC(r.Data, 1, 99));
    }
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "Console: Received all Live Sensor Data packets"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: Received Live Sensor Data packet 150 ("), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0);
    EXPECT_EQ(client->Failures, 0);
}

TEST_F(VpClientSimTest, QueuedRequestInterruptsTheStreamAtTheNextPacket) {
    onData = [this](const TVpComCommandResult& r) {
        // The station's way: a new stream after each one, and a request in between.
        if (r.Command == VpCmd(vcLoop) && r.Status == TVpComResultStatus::Finished)
            client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    };
    client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return results.size() == 10; }, 60000, 10));
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    ASSERT_TRUE(
        clock.AdvanceUntil([&] { return Count(TVpComResultStatus::Finished, VpCmd(vcVer)) == 1; }, 10000));
    EXPECT_EQ(results[10].Status, TVpComResultStatus::Finished); // the 11th packet ends the stream
    EXPECT_EQ(results[10].Command, VpCmd(vcLoop));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "Console: Interrupting LOOP to send Get Firmware Version"),
              1);
    EXPECT_NE(results[11].Data.find("\n\rOK\n\r"), std::string::npos);
    // A wake-up preceded the request, and the stream starts again behind it.
    EXPECT_GE(log.Count(TDiagnosticLevel::Verbose, "Console: Sending Wake Up Console"), 2);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return results.size() >= 15; }, 20000, 10));
    EXPECT_EQ(results.back().Status, TVpComResultStatus::MorePackets);
    EXPECT_EQ(client->Failures, 0);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, ""), 0);
}

TEST_F(VpClientSimTest, SetTimeReachesTheConsoleClock) {
    const TDateTime target = clock.NowLocal() + 1.0 / 24; // an hour ahead
    client->RequestSetTime(target, Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !results.empty(); }, 5000));
    EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(console.Stats().TimesSet, 1u);
    EXPECT_NEAR((console.ConsoleTime() - target) * 86400.0, 0.0, 2.0);
}

TEST_F(VpClientSimTest, SilentConsoleEndsInADroppedLink) {
    console.Faults().Silent = true;
    std::string events;
    client->OnConnect = TNotifyEvent([&](void*) { events += 'C'; });
    client->OnDisconnect = TNotifyEvent([&](void*) { events += 'D'; });
    client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !client->IsConnected(); }, 120000, 10));
    // The reset after four failures reopens a link that opens a moment later:
    // "not connected" at its end, "connected" when it is back; then the drop.
    EXPECT_EQ(events, "DCD");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "Console: Several consecutive failures"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "Console: Too many consecutive failures"), 1);
    EXPECT_TRUE(results.empty());
}

} // namespace

#endif

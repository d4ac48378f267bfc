// The program's console client against the simulated console, through the
// transport factory: every row the system sends is answered in a way the client
// takes as a good reply, and the LOOP stream runs on for an hour of virtual time.
#include "VirtualTime.h"
#include "uCommVpSim.h"
#include "uVpClient.h"

#include <gtest/gtest.h>

#include <map>

namespace {

class VpSimClientTest : public VirtualTimeTest {
protected:
    VpSimClientTest() {
        TCommVpSim::InstallFactory(console);
        client = std::make_unique<TVpClient>(TCommSettings::Tcp("vpsim", 22222));
        client->OnConnect = TNotifyEvent([this](void*) { connected = true; });
        client->Connect();
        clock.AdvanceUntil([this] { return connected; }, 1000);
    }
    ~VpSimClientTest() override {
        client.reset();
        TCommFactory::Set(nullptr);
    }

    // Queues a request and records its outcome.
    void Request(TVpCommandId id, const std::string& args = std::string()) {
        client->RequestCommand(
            VpCmd(id), args,
            TVpComDataEvent([this, id](TVpClient*, const TVpComCommandResult& r) { results[id] = r; }), 0);
    }

    TVpSimConsole console;
    std::unique_ptr<TVpClient> client;
    bool connected = false;
    std::map<int, TVpComCommandResult> results;
};

} // namespace

TEST_F(VpSimClientTest, EveryRowTheSystemSendsIsAnsweredAsTheClientExpects) {
    ASSERT_TRUE(connected);
    const TVpCommandId rows[] = {vcStrmOff, vcVer,     vcRxCheck, vcBarData,
                                 vcGetTime, vcBarRead, vcCalOff,  vcPxvFlOn};
    for (TVpCommandId id : rows)
        Request(id);
    Request(vcEEBrd, "02B 001");
    Request(vcLoop, " 3");
    client->RequestSetTime(
        46188.25, // 2026-06-15 06:00 local
        TVpComDataEvent([this](TVpClient*, const TVpComCommandResult& r) { results[vcSetTime] = r; }), 0);
    ASSERT_TRUE(clock.AdvanceUntil([this] { return results.size() == 11; }, 60000));
    for (const auto& [id, r] : results)
        EXPECT_EQ(r.Status, TVpComResultStatus::Finished) << VpCommands[id].Description;
    EXPECT_EQ(results[vcBarData].Data.substr(0, 10), "\n\rOK\n\rBAR ");
    EXPECT_EQ(results[vcEEBrd].Data, std::string("\x06\x49\xD9\xED", 4));
    EXPECT_EQ(results[vcLoop].Data.size(), 99u);
    EXPECT_EQ(console.Stats().TimesSet, 1u);
    EXPECT_NEAR(console.ConsoleTime(), 46188.25, 30.0 / 86400);
    EXPECT_EQ(console.Stats().Unknown, 0u);
}

TEST_F(VpSimClientTest, LoopStreamRunsForAnHourWithRequestsInBetween) {
    ASSERT_TRUE(connected);
    int packets = 0, finished = 0, failed = 0, barData = 0;
    TVpComDataEvent onLoop;
    onLoop = TVpComDataEvent([&](TVpClient* c, const TVpComCommandResult& r) {
        if (r.Status == TVpComResultStatus::MorePackets || r.Status == TVpComResultStatus::Finished)
            packets += c->CheckCRC(r.Data, 1, 99);
        if (r.Status == TVpComResultStatus::MorePackets)
            return;
        (r.Status == TVpComResultStatus::Finished ? finished : failed)++;
        c->RequestCommand(VpCmd(vcLoop), " 150", onLoop, 3);
    });
    client->RequestCommand(VpCmd(vcLoop), " 150", onLoop, 3);
    // BARDATA every 15 minutes interrupts the stream, as the station asks for it.
    for (int quarter = 0; quarter < 4; ++quarter) {
        clock.Advance(15 * 60 * 1000);
        client->RequestCommand(VpCmd(vcBarData),
                               TVpComDataEvent([&](TVpClient*, const TVpComCommandResult& r) {
                                   barData += r.Status == TVpComResultStatus::Finished;
                               }),
                               2);
    }
    clock.Advance(5000);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(barData, 4);
    EXPECT_GT(finished, 4);
    // An hour at one packet every two seconds, less the pauses for wake-ups and
    // BARDATA; each new stream's first packet comes at once with its ACK.
    EXPECT_GT(packets, 1750);
    EXPECT_LE(packets, 3605 / 2 + finished);
}

// The in-process transport into the simulated console, driven through the
// transport contract as the console client drives any link.
#include "VirtualTime.h"
#include "uCommVpSim.h"
#include "uNumUtils.h"

#include <gtest/gtest.h>

namespace {

// Sends console commands through the simulated transport and checks replies, timeouts and lost
// links, all in virtual time. A call such as Connect or WriteString only begins the work; its
// result arrives in an event while the test advances the clock. Open must come before any
// exchange, and Exchange then links a write and a read through their events. Faults are set on the
// shared console and stay in force until the test resets them.
class CommVpSimTest : public VirtualTimeTest {
protected:
    CommVpSimTest() {
        comm = std::make_unique<TCommVpSim>(console);
        comm->OnConnect = TCommStatusEvent([this](TComm*, const std::string& e) { connects.push_back(e); });
        comm->OnDisconnect =
            TCommStatusEvent([this](TComm*, const std::string& e) { disconnects.push_back(e); });
    }

    void Open() {
        // Earlier connections stay in the list, so a new one shows only as growth, which also
        // makes this work for a reconnect. A failed ASSERT leaves this helper, not the calling
        // test.
        const size_t before = connects.size();
        comm->Connect();
        ASSERT_TRUE(clock.AdvanceUntil([&] { return connects.size() > before; }, 1000));
        ASSERT_EQ(connects.back(), "");
        ASSERT_TRUE(comm->IsConnected());
    }

    // One exchange as the client does it: write, then declare the reply and read.
    // Returns the data, or the error text in brackets.
    std::string Exchange(const std::string& command, TCommPktDef reply, uint32_t timeoutMs = 500) {
        std::string result;
        bool done = false;
        // Drops bytes left over from an earlier command, which could otherwise be taken for this
        // reply.
        comm->ClearIO();
        comm->OnWrite = TCommStatusEvent([&, reply](TComm* c, const std::string& e) {
            if (!e.empty()) {
                result = "[" + e + "]";
                done = true;
                return;
            }
            c->ClearPktDefs();
            c->AddPktDef(reply);
            c->ReadString(timeoutMs);
        });
        comm->OnRead =
            TCommReadEvent([&](TComm*, const std::string& data, const std::string& e, bool&, uint32_t&) {
                result = e.empty() ? data : "[" + e + "]";
                done = true;
            });
        comm->WriteString(command, timeoutMs);
        // The limit of ten virtual seconds ends the wait even if no event ever comes, and the
        // result then says so.
        clock.AdvanceUntil([&] { return done; }, 10000);
        // The handlers refer to this call's locals.
        comm->OnWrite = TCommStatusEvent();
        comm->OnRead = TCommReadEvent();
        return done ? result : "[never finished]";
    }

    // Declared before the transport so that it is destroyed after it, as the transport works on
    // this very object.
    TVpSimConsole console;
    std::vector<std::string> connects, disconnects; // outlive the transport, whose events fill them
    std::unique_ptr<TCommVpSim> comm;
};

// The three parts are the start, the end and the length of a reply. The wake reply is complete
// after two bytes, while the OK line has no fixed length and runs to the line end that follows its
// opening.
const TCommPktDef kWakeReply{"\n\r", "", 2};
const TCommPktDef kOkLine{"\n\rOK\n\r", "\n\r", 0};

} // namespace

TEST_F(CommVpSimTest, ExchangesCommandsThroughTheTransportContract) {
    Open();
    EXPECT_EQ(Exchange("\n", kWakeReply), "\n\r");
    EXPECT_EQ(Exchange("VER\n", kOkLine), "\n\rOK\n\rMay  1 2012\n\r");
    const std::string time = Exchange("GETTIME\n", TCommPktDef{"\x06", "", 9});
    ASSERT_EQ(time.size(), 9u);
    // The check begins at the second byte, counted from 1, because the leading acknowledge byte is
    // not covered by the CRC: 1 + 8 gives the nine bytes read.
    EXPECT_TRUE(TNumUtils::CheckCRC(time, 2, 8));
    EXPECT_EQ(Exchange("EEBRD02B 001\n", TCommPktDef{"\x06", "", 4}), std::string("\x06\x49\xD9\xED", 4));
}

TEST_F(CommVpSimTest, StreamsAnHourOfLoopPacketsInVirtualTime) {
    Open();
    EXPECT_EQ(Exchange("\n", kWakeReply), "\n\r");
    int packets = 0, badCrc = 0, failures = 0;
    bool finished = false;
    comm->ClearIO();
    comm->OnWrite = TCommStatusEvent([&](TComm* c, const std::string&) {
        c->ClearPktDefs();
        c->AddPktDef("\x06", "", 1);
        c->ReadString(1000);
    });
    comm->OnRead = TCommReadEvent(
        [&](TComm* c, const std::string& data, const std::string& e, bool& keep, uint32_t& timeout) {
            if (!e.empty()) {
                ++failures;
                finished = true;
                return;
            }
            // The acknowledge comes first, as a single byte. From then on the definition must
            // describe 99-byte packets, or the stream would not be cut up correctly.
            if (data == "\x06") {
                c->ClearPktDefs();
                c->AddPktDef("LOO", "", 99);
            } else {
                ++packets;
                badCrc += !TNumUtils::CheckCRC(data, 1, 99);
            }
            // Setting keep continues the reading without another ReadString. The timeout of 4000
            // ms leaves room for the two seconds between packets.
            keep = packets < 1800;
            finished = !keep;
            timeout = 4000;
        });
    comm->WriteString("LOOP 1800\n", 1000);
    const uint64_t start = clock.Elapsed();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return finished; }, 3700 * 1000ull, 100));
    EXPECT_EQ(packets, 1800) << console.Stats().LoopPackets << " sent";
    EXPECT_EQ(badCrc, 0);
    // The first packet comes at once, so there are 1799 gaps of two seconds, or 3598000 ms.
    EXPECT_EQ(failures, 0);
    // 1800 packets two seconds apart: just under an hour of console time.
    EXPECT_NEAR(static_cast<double>(clock.Elapsed() - start), 3598000.0, 1000.0);
}

TEST_F(CommVpSimTest, ALateReplyWaitsAtThePortAndClearIODropsIt) {
    Open();
    EXPECT_EQ(Exchange("\n", kWakeReply), "\n\r");
    // The reply comes after 800 ms but the read gives up after 300, so it arrives during the
    // second that follows.
    console.Faults().LateMs = 800;
    EXPECT_EQ(Exchange("VER\n", kOkLine, 300), "[Timed out]");
    clock.Advance(1000); // the late reply arrives while nobody reads
    console.Faults().LateMs = 0;
    // Both commands use the same reply definition, so a stale VER reply would match here; Exchange
    // clears the input first.
    EXPECT_EQ(Exchange("NVER\n", kOkLine), "\n\rOK\n\r1.90\n\r") << "not the stale VER reply";
}

TEST_F(CommVpSimTest, DroppedLinkIsReportedAndAReconnectIsServed) {
    Open();
    console.Faults().DropAfter = 2;
    EXPECT_EQ(Exchange("\n", kWakeReply), "\n\r");
    comm->ClearIO();
    comm->WriteString("LOOP 10\n", 500);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !disconnects.empty(); }, 10000));
    EXPECT_EQ(disconnects.back(), "") << "a close by the far end";
    EXPECT_FALSE(comm->IsConnected());
    // Ten packets were asked for, but the link went down after two.
    EXPECT_EQ(console.Stats().LoopPackets, 2u);

    console.Faults().DropAfter = 0;
    Open();
    EXPECT_EQ(Exchange("\n", kWakeReply), "\n\r");
    EXPECT_EQ(console.Stats().Links, 2u);
}

TEST_F(CommVpSimTest, RefusedConnectionAndOwnDisconnect) {
    TCommVpSim::SetRefuseConnections(true);
    comm->Connect();
    clock.Advance(100);
    // The switch is static and would affect other tests too, so it is reset before any ASSERT can
    // end this one.
    TCommVpSim::SetRefuseConnections(false);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0], "Connection refused");
    EXPECT_FALSE(comm->IsConnected());

    Open();
    comm->Disconnect();
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(disconnects[0], "");
    EXPECT_FALSE(comm->IsConnected());
    // The console must let go of the link, or it would still point to a closed transport.
    EXPECT_EQ(console.LinkOwner(), nullptr);
}

TEST_F(CommVpSimTest, FactoryMakesTransportsIntoTheConsole) {
    TCommVpSim::InstallFactory(console);
    auto made = TCommFactory::Create(TCommSettings::Tcp("192.0.2.1", 22222));
    // The factory is global as well, so it is removed before the first ASSERT.
    TCommFactory::Set(nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->PortName, "192.0.2.1:22222");
    // The new transport replaces the one made by the fixture, so the connect handler that Open
    // relies on must be set again.
    comm = std::unique_ptr<TCommVpSim>(static_cast<TCommVpSim*>(made.release()));
    comm->OnConnect = TCommStatusEvent([this](TComm*, const std::string& e) { connects.push_back(e); });
    Open();
    EXPECT_EQ(Exchange("\n", kWakeReply), "\n\r");
}

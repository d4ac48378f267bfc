// The console client's LOOP stream against a scripted far end, in virtual time: the
// packet time-out, the stream's count and pace, connect and disconnect messages, and the
// transport behind the client.
#include "VpClientFixture.h"

namespace {

using namespace vpclient_test;

// ---------------------------------------------------------------------------
// LOOP

TEST_F(VpClientTest, LoopPacketTimeOutBeforeItsTimeIsOutOfPlace) {
    // The wait for the next packet is 4000 ms from the last one. At 3995 ms a time-out has to be
    // ignored and the stream kept; at 4000 ms it ends the stream.
    struct {
        uint32_t FireAfter;
        bool Ends;
    } cases[] = {{3995, false}, {4000, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FireAfter);
        results.clear();
        log.Messages.clear();
        // One packet follows the ACK and then silence, so whatever happens next comes from the
        // time-out or from bytes the test injects.
        comm->Console = [](const std::string& w) {
            if (w == "LOOP 150\n")
                return std::vector<TScriptReply>{{kAck + LoopPacket(1)}};
            return AwakeConsole(w);
        };
        client->Connect();
        client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
        // Stops as soon as the first packet is delivered, so the advance below is measured from
        // its arrival and not from the request.
        ASSERT_TRUE(clock.AdvanceUntil([&] { return results.size() == 1; }, 2000));
        EXPECT_EQ(results[0].Status, TVpComResultStatus::MorePackets);
        EXPECT_EQ(results[0].Data, LoopPacket(1));
        if (c.FireAfter < 4000) {
            clock.Advance(c.FireAfter);
            comm->ForceTimeOut(); // a stray timer going off early
        } else {
            // Nothing is forced here: the client's own timer has to go off within the 4000 ms.
            clock.Advance(c.FireAfter);
        }
        if (c.Ends) {
            ASSERT_EQ(results.size(), 2u);
            // The 3 retries do not help a stream that has begun: the first missed packet ends the
            // request with TimedOut, and LOOP is not tried again first.
            EXPECT_EQ(results[1].Status, TVpComResultStatus::TimedOut);
            EXPECT_EQ(log.Count(TDiagnosticLevel::Warning,
                                "COM1: Did not receive expected Live Sensor Data packet"),
                      1);
            EXPECT_EQ(log.Count("No response to Get Live Sensor Data"), 0); // not for a stream that ran
            EXPECT_EQ(client->Failures, 1);
        } else {
            EXPECT_EQ(log.Count(TDiagnosticLevel::Debug, "COM1: Out of place timeout (3995 ms)"), 1);
            // A further packet being delivered as usual proves that the early time-out left the
            // request and its handler in place.
            comm->Arrive(LoopPacket(2));
            ASSERT_EQ(results.size(), 2u);
            EXPECT_EQ(results[1].Status, TVpComResultStatus::MorePackets);
            EXPECT_EQ(results[1].Data, LoopPacket(2));
        }
        // Connect does nothing on an open port, so each case must close it for the next one to
        // start afresh.
        client->Disconnect();
    }
}

// The stream's wait ends at its time-out even after the link dropped: the usual line
// is followed by what is true, and a stream that timed out on a sound link says no more.
TEST_F(VpClientTest, AMissedLoopPacketAfterTheLinkDroppedSaysSo) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        log.Messages.clear();
        results.clear();
        comm->Console = [](const std::string& w) {
            if (w == "LOOP 150\n")
                return std::vector<TScriptReply>{{kAck + LoopPacket(1)}};
            return AwakeConsole(w);
        };
        client->Connect();
        client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
        ASSERT_TRUE(clock.AdvanceUntil([&] { return results.size() == 1; }, 2000));
        // Dropping the link does not end the wait by itself; the request still runs to its 4000
        // ms, which is why the warning below is expected in both passes.
        if (drop)
            comm->Drop();
        clock.Advance(4000);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Did not receive expected Live Sensor Data packet"), 1)
            << log.Dump();
        EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "(The link to the data logger had dropped before"),
                  drop ? 1 : 0)
            << log.Dump();
        client->Disconnect();
    }
}

TEST_F(VpClientTest, LoopStreamRunsToItsCountAndLogsThePacketPace) {
    comm->Console = [](const std::string& w) {
        if (w != "LOOP 3\n")
            return AwakeConsole(w);
        // Delays count from the LOOP request. Packet 1 comes at 5 ms and packet 2 at 2005 ms, a
        // gap of 2.000 seconds.
        std::vector<TScriptReply> out{{kAck + LoopPacket(0), 5}};
        out.push_back({LoopPacket(1), 2005});
        // Packet 3 comes in two parts, 50 bytes and then 49. It counts as received when the second
        // part completes it, so its gap is 4505 - 2005 = 2500 ms. Timing it by the first part
        // would give 2.475 seconds.
        out.push_back({LoopPacket(2).substr(0, 50), 4480}); // the shared timer may run a timer 10 ms early
        out.push_back({LoopPacket(2).substr(50), 4505});
        return out;
    };
    client->Connect();
    client->RequestCommand(VpCmd(vcLoop), " 3", Handler(), 3);
    clock.Advance(6000);
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].Status, TVpComResultStatus::MorePackets);
    EXPECT_EQ(results[1].Status, TVpComResultStatus::MorePackets);
    // The packet that reaches the requested count carries Finished in place of MorePackets, so the
    // handler gets three calls for three packets and no separate closing one.
    EXPECT_EQ(results[2].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(results[2].Data, LoopPacket(2));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "COM1: Received Live Sensor Data packet 1"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info,
                        "COM1: Received Live Sensor Data packet 2 (2.000 seconds since last packet)"),
              1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info,
                        "COM1: Received Live Sensor Data packet 3 (2.500 seconds since last packet)"),
              1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "COM1: Received all Live Sensor Data packets"), 1);
    EXPECT_EQ(client->LastResponseTick, 0u); // the next command starts with a wake-up
}

TEST_F(VpClientTest, RedundantLoopRequests) {
    comm->Console = [](const std::string& w) {
        if (w == "LOOP 150\n")
            return std::vector<TScriptReply>{{kAck + LoopPacket(1)}};
        return AwakeConsole(w);
    };
    client->Connect();
    client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    // The first request is still queued, as the clock has not moved since; the identical second
    // one is logged and not added.
    client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    EXPECT_EQ(client->Queue->Count(), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Debug, "COM1: Redundant Get Live Sensor Data command in queue"), 1);
    // Once a packet has come, the first request has left the queue and runs as the current
    // command.
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !results.empty(); }, 2000));
    // While the stream runs and nothing waits, a LOOP request is noted but queued.
    client->RequestCommand(VpCmd(vcLoop), " 150", Handler(), 3);
    // Count also matches longer messages that contain the text, so the earlier "command in queue"
    // line is one of the two and only one is new.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Debug, "COM1: Redundant Get Live Sensor Data command"), 2);
    EXPECT_EQ(client->Queue->Count(), 1);
}

// ---------------------------------------------------------------------------
// The port manager's messages and events

TEST_F(VpClientTest, ConnectAndDisconnectMessages) {
    // A name replaces the port as the prefix of log lines; the text after it still gives the port.
    client->Name = "Console";
    client->Connect();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "Console: Connecting to Serial port COM1"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: Serial port COM1 connected"), 1);
    // A serial port opens inside Connect itself, so the messages and the owner's event are there
    // without moving the clock.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Debug, "Console: Serial port COM1 connected immediately"), 1);
    const size_t messages = log.Messages.size();
    client->Connect(); // already open: nothing at all
    EXPECT_EQ(log.Messages.size(), messages);
    EXPECT_EQ(ownerConnects, 1);
    client->Disconnect();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "Console: Disconnecting from Serial port COM1"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Console: Serial port COM1 disconnected ()"), 1);
    EXPECT_EQ(ownerDisconnects, 1);
}

TEST_F(VpClientTest, TcpConnectFailureAndResetReportToTheOwner) {
    // This test builds its own client, because the fixture's one is serial and opens at once. Here
    // the outcome of a connect arrives only when the clock moves.
    auto transport = std::make_unique<TScriptComm>("wx.local:22222", true);
    TScriptComm* tcp = transport.get();
    TVpClient c(std::move(transport), TCommKind::Tcp);
    int connects = 0, disconnects = 0;
    c.OnConnect = TNotifyEvent([&](void*) { ++connects; });
    c.OnDisconnect = TNotifyEvent([&](void*) { ++disconnects; });

    tcp->ConnectFails = true;
    c.Connect();
    EXPECT_EQ(disconnects, 0);
    clock.Advance(20);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                        "wx.local:22222: Failed to connect to TCP/IP port wx.local:22222 (?)"),
              1);
    // A failed attempt is told through OnDisconnect although the link was never up, so an owner
    // must not expect a connect event before each disconnect.
    EXPECT_EQ(disconnects, 1);

    tcp->ConnectFails = false;
    c.Connect();
    clock.Advance(20);
    EXPECT_EQ(connects, 1);
    // A reset of a TCP link: "not connected" at its end, "connected" when the link is back.
    c.ResetPort();
    // The disconnect event comes within ResetPort, while the matching connect event has to wait
    // for the clock.
    EXPECT_EQ(disconnects, 2);
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "wx.local:22222: Resetting TCP/IP port"), 1);
    clock.Advance(20);
    EXPECT_EQ(connects, 2);
    EXPECT_TRUE(c.IsConnected());
}

// Uses plain TEST, since the fixture would supply a transport, and so needs a log capture of its
// own.
TEST(VpComBase, MissingTransportIsReportedAndEveryOperationDeclines) {
    TLogCapture log;
    // With no factory set, the constructor that takes a port number cannot obtain a transport. The
    // client still exists, and the calls below must return without one.
    TCommFactory::Set(nullptr);
    TVpClient c(3, 19200, false);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "COM3: mComPort nil"), 1);
    c.Connect();
    c.RequestCommand(VpCmd(vcVer), 3);
    EXPECT_FALSE(c.IsConnected());
    EXPECT_EQ(log.Count(TDiagnosticLevel::PreCondition, "TVpComBase.Connect: PreCondition 1 failed"), 1);
}

TEST(VpComBase, FactoryMakesTheTransportForTheSettings) {
    TLogCapture log;
    std::vector<TCommSettings> asked;
    // Records the settings of each request and names the transport after them, so the PortName
    // checks show that the client takes its name from the transport it was given.
    TCommFactory::Set([&](const TCommSettings& s) -> std::unique_ptr<TComm> {
        asked.push_back(s);
        return std::make_unique<TScriptComm>(
            s.Kind == TCommKind::Tcp ? s.Address + ":" + std::to_string(s.PortNumber) : s.SerialPort);
    });
    // One client is built from a settings object and the other from an address and port; both must
    // go through the factory.
    TVpClient serial(TCommSettings::Serial("/dev/ttyUSB0", 19200, true));
    TVpClient tcp("192.168.1.20", 22222);
    // The factory refers to the local vector, so it is removed before the test ends. Both clients
    // already have their transports by now.
    TCommFactory::Set(nullptr);
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0].SerialPort, "/dev/ttyUSB0");
    EXPECT_TRUE(asked[0].HardwareFlow);
    EXPECT_EQ(asked[0].BaudRate, 19200);
    EXPECT_EQ(serial.PortName, "/dev/ttyUSB0");
    EXPECT_EQ(serial.Kind, "Serial");
    EXPECT_EQ(tcp.PortName, "192.168.1.20:22222");
    EXPECT_EQ(tcp.Kind, "TCP/IP");
    EXPECT_EQ(log.Count("mComPort nil"), 0);
}

} // namespace

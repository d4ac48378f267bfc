// Packet matching and the read/write bookkeeping shared by every transport.
#include "LinkTestComm.h"
#include "VirtualTime.h"
#include "uCommSerial.h"

#include <gmock/gmock.h>

namespace {

const std::string kOk = "\n\rOK\n\r";

std::string LoopPacket(char fill = 'x') {
    std::string p = "LOO" + std::string(96, fill);
    p[95] = '\n';
    p[96] = '\r';
    return p;
}

struct TReadCall {
    std::string Data;
    std::string Error;
    uint32_t Timeout;
};

class CommTest : public VirtualTimeTest {
public:
    CommTest() {
        comm.OnRead = Bind<&CommTest::Read>(this);
        comm.OnWrite = Bind<&CommTest::Written>(this);
    }
    void Read(TComm* sender, const std::string& data, const std::string& error, bool& keep,
              uint32_t& timeout) {
        EXPECT_EQ(sender, &comm);
        EXPECT_FALSE(keep);
        reads.push_back({data, error, timeout});
        keep = keepReading || reads.size() < keepFor;
        if (nextTimeout)
            timeout = nextTimeout;
    }
    void Written(TComm*, const std::string& error) { writes.push_back(error); }

    TLinkTestComm comm;
    std::vector<TReadCall> reads;
    std::vector<std::string> writes;
    bool keepReading = false;
    size_t keepFor = 0; // keep reading until this many packets have come
    uint32_t nextTimeout = 0;
};

// ---------------------------------------------------------------------------
// Matching: definitions, input in chunks, the packets delivered in order and
// what is left in the receive buffer afterwards. The reader keeps reading.

struct TMatchCase {
    const char* Name;
    std::vector<TCommPktDef> Defs;
    std::vector<std::string> Chunks;
    std::vector<std::string> Packets;
    std::string Left;
};

std::vector<std::string> Bytes(const std::string& s) {
    std::vector<std::string> out;
    for (char c : s)
        out.emplace_back(1, c);
    return out;
}

std::vector<TMatchCase> MatchCases() {
    const std::string loop = LoopPacket();
    const std::string reply = kOk + "Apr 24 2002\n\r";
    return {
        {"RejectByteCompletesSecondDefinition", {{kOk, "\n\r", 0}, {"!", "", 1}}, {"!"}, {"!"}, ""},
        {"OkReplyFromFirstByteToClosingCR",
         {{kOk, "\n\r", 0}, {"!", "", 1}},
         {reply + "tail"},
         {reply},
         "tail"},
        {"OkReplyByteByByte", {{kOk, "\n\r", 0}, {"!", "", 1}}, Bytes(reply), {reply}, ""},
        {"JunkBeforeLooIsDropped", {{"LOO", "", 99}}, {"\x06zzL" + loop + "NEXT"}, {loop}, "NEXT"},
        {"SecondLRestartsTheStart",
         {{"LOO", "", 99}},
         {"LL", "OO" + loop.substr(3)},
         {"LOO" + loop.substr(3)},
         ""},
        {"TwoPacketsInOneChunk",
         {{"LOO", "", 99}},
         {loop + LoopPacket('y') + "LO"},
         {loop, LoopPacket('y')},
         "LO"},
        {"PacketSplitAcrossSmallChunks",
         {{"LOO", "", 99}},
         {loop.substr(0, 2), loop.substr(2, 50), loop.substr(52)},
         {loop},
         ""},
        {"EmptyStartClaimsFirstByte", {{"", "\n\r", 0}}, {"BAR 29775\n\rELEV"}, {"BAR 29775\n\r"}, "ELEV"},
        {"EndTextSplitBetweenChunks", {{"", "\n\r", 0}}, {"C 29\n", "\rR"}, {"C 29\n\r"}, "R"},
        {"LengthEndsLineWithoutEndText", {{"", "\n\r", 4}}, {"ABCDEF"}, {"ABCD"}, "EF"},
        {"EndTextBeforeLength", {{"", "\n\r", 10}}, {"AB\n\rCD"}, {"AB\n\r"}, "CD"},
        {"AckWithBlock",
         {{"\x06", "", 9}},
         {std::string("\x06") + "12345678" + "x"},
         {"\x06"
          "12345678"},
         "x"},
        {"WakeUpReply", {{"\n\r", "", 2}}, {"\n", "\r\n\r"}, {"\n\r", "\n\r"}, ""},
        {"FirstDefinitionThatStartsWins", {{"AB", "", 3}, {"B", "", 2}}, {"ABx"}, {"ABx"}, ""},
        {"LaterDefinitionDoesNotSeeTheClaimingByte",
         {{"A", "", 2}, {"A", "", 3}},
         {"AAAA"},
         {"AA", "AA"},
         ""},
        // The second definition saw "LO", then the first claimed the next byte (which
        // the second never sees): the "O" after it must not finish a "LOO" that never
        // stood together in the stream.
        {"ClaimForgetsOtherDefinitionsPartialStarts",
         {{"\x06", "", 1}, {"LOO", "", 4}},
         {"LO\x06", "Ox\x06"},
         {"\x06", "\x06"},
         ""},
    };
}

class CommMatchTest : public CommTest, public ::testing::WithParamInterface<TMatchCase> {};

TEST_P(CommMatchTest, DeliversPacketsAndKeepsLeftovers) {
    const TMatchCase& c = GetParam();
    for (const auto& d : c.Defs)
        comm.AddPktDef(d);
    keepFor = c.Packets.size();
    comm.ReadString(1000);
    for (const auto& chunk : c.Chunks)
        comm.Arrive(chunk);
    std::vector<std::string> got;
    for (const auto& r : reads) {
        EXPECT_EQ(r.Error, "");
        got.push_back(r.Data);
    }
    EXPECT_EQ(got, c.Packets);
    // What is not yet claimed by a started packet stays in the buffer.
    std::string left = comm.RxBuffer;
    if (comm.MatchedPacket())
        left = comm.MatchedPacket()->GetData() + left;
    EXPECT_EQ(left, c.Left);
}

INSTANTIATE_TEST_SUITE_P(Table, CommMatchTest, ::testing::ValuesIn(MatchCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CommTest, ApplyPacketsKeepsBytesAfterTheCompletingByteForTheNextRead) {
    comm.AddPktDef("LOO", "", 99);
    comm.RxBuffer = "ab" + LoopPacket() + "LOOrest";
    comm.ApplyPackets();
    ASSERT_NE(comm.MatchedPacket(), nullptr);
    EXPECT_TRUE(comm.MatchedPacket()->Complete());
    EXPECT_EQ(comm.MatchedPacket()->GetData(), LoopPacket());
    EXPECT_EQ(comm.RxBuffer, "LOOrest");
    // A complete packet takes nothing more until it is cleared.
    comm.ApplyPackets();
    EXPECT_EQ(comm.RxBuffer, "LOOrest");
    comm.ClearMatchedPacket();
    comm.ApplyPackets();
    EXPECT_EQ(comm.MatchedPacket()->GetData(), "LOOrest");
    EXPECT_EQ(comm.RxBuffer, "");
}

TEST_F(CommTest, LargeBurstDeliversEveryPacketAndKeepsTheRest) {
    std::string burst;
    for (int i = 0; i < 500; ++i)
        burst += LoopPacket(static_cast<char>('a' + i % 26));
    burst += "LOOpartial";
    comm.AddPktDef("LOO", "", 99);
    keepFor = 500;
    comm.ReadString(1000);
    comm.Arrive(burst);
    ASSERT_EQ(reads.size(), 500u);
    EXPECT_EQ(reads[499].Data, LoopPacket(static_cast<char>('a' + 499 % 26)));
    EXPECT_EQ(comm.RxBuffer, "LOOpartial"); // the read ended; the rest waits for the next one
}

// Bytes nobody asked for are kept up to a bound, the oldest first, so a far end
// that talks without end cannot grow the buffer; the drop is logged once per
// overflow. What was kept is still matched by the next read, and bytes that
// arrive during a read are never dropped.
TEST_F(CommTest, UnrequestedBytesAreKeptOnlyUpToTheBound) {
    const std::string page = "\x06" + std::string(266, 'p'); // an archive page's worth
    const std::string noise(1000, 'n');
    comm.Arrive(page);
    for (int i = 0; i < 10; ++i)
        comm.Arrive(noise);
    ASSERT_EQ(comm.RxBuffer.size(), kCommMaxUnreadBytes);
    EXPECT_EQ(comm.RxBuffer.substr(0, page.size()), page);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Console link: "), 1) << log.Dump();
    EXPECT_TRUE(log.Has("received bytes dropped, more than 4096 arrived while no reply was awaited"));

    // The next read still finds the start of its reply among the kept bytes.
    comm.AddPktDef("\x06", "", 267);
    comm.ReadString(1000);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Data, page);
    EXPECT_EQ(reads[0].Error, "");

    // Once there is room again, a new overflow is logged again.
    comm.ClearBuffers();
    comm.Arrive(std::string(kCommMaxUnreadBytes + 1, 'm'));
    EXPECT_EQ(comm.RxBuffer.size(), kCommMaxUnreadBytes);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Console link: "), 2) << log.Dump();

    // During a read far more than the bound is taken and matched.
    comm.ClearBuffers();
    std::string burst;
    for (int i = 0; i < 100; ++i)
        burst += LoopPacket(static_cast<char>('a' + i % 26));
    comm.AddPktDef("LOO", "", 99);
    keepFor = 101;
    comm.ReadString(1000);
    comm.Arrive(burst);
    EXPECT_EQ(reads.size(), 101u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Console link: "), 2);
}

TEST_F(CommTest, HandlerThatEmptiesTheBuffersDropsTheRestOfTheBurst) {
    std::string burst = "\x06";
    for (int i = 0; i < 200; ++i)
        burst += LoopPacket();
    comm.AddPktDef("\x06", "", 1);
    comm.OnRead =
        TCommReadEvent([this](TComm*, const std::string& d, const std::string&, bool& keep, uint32_t&) {
            reads.push_back({d, "", 0});
            keep = true;
            comm.ClearPktDefs();
            comm.AddPktDef("LOO", "", 99);
            if (reads.size() == 1)
                comm.ClearBuffers();
        });
    comm.ReadString(1000);
    comm.Arrive(burst);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(comm.RxBuffer, "");
    comm.Arrive(LoopPacket());
    EXPECT_EQ(reads.size(), 2u);
}

TEST_F(CommTest, DefinitionObjectsAreReusedAndReinitialised) {
    comm.AddPktDef("LOO", "", 99);
    comm.AddPktDef("!", "", 1);
    TCommPacket* first = comm.PktDef(0);
    comm.RxBuffer = "LO";
    comm.ApplyPackets();
    comm.ClearPktDefs();
    comm.AddPktDef("", "\n\r", 0);
    EXPECT_EQ(comm.PktDefCount(), 1);
    EXPECT_EQ(comm.PktDef(0), first);
    EXPECT_TRUE(first->Started());
    EXPECT_EQ(first->Buffer(), "");
    EXPECT_EQ(first->StartText(), "");
}

TEST_F(CommTest, DefinitionThatCanNeverCompleteIsReportedAndEndsByTimeOut) {
    comm.AddPktDef("X", "", -5);
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::PreCondition, "TCommPacket.Init(str,str,int): PreCondition 1 failed"), 1);
    EXPECT_EQ(comm.PktDef(0)->Length(), 0);
    comm.ReadString(500);
    comm.Arrive("Xabc");
    EXPECT_TRUE(reads.empty());
    clock.Advance(500);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Data, "Xabc");
    EXPECT_EQ(reads[0].Error, kCommTimedOut);
}

// ---------------------------------------------------------------------------
// The read in time.

TEST_F(CommTest, TimeOutCarriesWhatTheStartedPacketHolds) {
    struct {
        std::string Input;
        std::string Data;
    } cases[] = {{"", ""}, {"zzLO", ""}, {"LOO0123456789", "LOO0123456789"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Input);
        reads.clear();
        comm.ClearIO();
        comm.OnRead = Bind<&CommTest::Read>(this);
        comm.ClearPktDefs();
        comm.AddPktDef("LOO", "", 99);
        comm.ReadString(4000);
        comm.Arrive(c.Input);
        clock.Advance(3999);
        EXPECT_TRUE(reads.empty());
        clock.Advance(1);
        ASSERT_EQ(reads.size(), 1u);
        EXPECT_EQ(reads[0].Data, c.Data);
        EXPECT_EQ(reads[0].Error, "Timed out");
        EXPECT_EQ(reads[0].Timeout, 4000u);
        EXPECT_FALSE(comm.Reading());
        EXPECT_EQ(comm.PktDefCount(), 0); // the read is over
    }
}

TEST_F(CommTest, KeepReadingUsesTheHandlersTimeOutAndMatchesLeftoversAtOnce) {
    comm.AddPktDef("\x06", "", 1);
    keepReading = true;
    comm.ReadString(1000);
    // The handler switches to LOOP packets with a longer time-out; the packet
    // came in the same chunk as the ACK.
    comm.OnRead = TCommReadEvent(
        [this](TComm* s, const std::string& d, const std::string& e, bool& keep, uint32_t& timeout) {
            Read(s, d, e, keep, timeout);
            if (d == "\x06") {
                comm.ClearPktDefs();
                comm.AddPktDef("LOO", "", 99);
                timeout = 4000;
            }
        });
    comm.Arrive("\x06" + LoopPacket());
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].Timeout, 1000u);
    EXPECT_EQ(reads[1].Data, LoopPacket());
    EXPECT_EQ(reads[1].Timeout, 4000u);
    keepReading = false;
    clock.Advance(3999);
    EXPECT_EQ(reads.size(), 2u);
    clock.Advance(1);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[2].Error, "Timed out");
}

TEST_F(CommTest, FetchFailureEndsTheReadWithItsTextAndTheMatchedData) {
    comm.AddPktDef("LOO", "", 99);
    comm.ReadString(1000);
    comm.Arrive("LOOab");
    comm.FetchFails("Resource temporarily unavailable");
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Data, "LOOab");
    EXPECT_EQ(reads[0].Error, "Resource temporarily unavailable");
    clock.Advance(2000);
    EXPECT_EQ(reads.size(), 1u); // the read timer went with the read
}

TEST_F(CommTest, OperationsInTheWrongStateAreReportedAndIgnored) {
    comm.AddPktDef("LOO", "", 99);
    comm.ReadString(1000);
    comm.ReadString(50);
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::PreCondition, "TLinkTestComm.ReadString(card): PreCondition 2 failed"),
        1);
    clock.Advance(50);
    EXPECT_TRUE(reads.empty()); // the first read and its timer are untouched
    comm.WriteString("A", 100);
    comm.WriteString("B", 100);
    EXPECT_EQ(log.Count("TLinkTestComm.WriteString(str,card): PreCondition 2 failed"), 1);
    EXPECT_EQ(comm.Written, std::vector<std::string>{"A"});

    comm.ClearIO();
    comm.Open = false;
    comm.ReadString(10);
    comm.WriteString("C", 10);
    EXPECT_EQ(log.Count("TLinkTestComm.ReadString(card): PreCondition 1 failed"), 1);
    EXPECT_EQ(log.Count("TLinkTestComm.WriteString(str,card): PreCondition 1 failed"), 1);
    clock.Advance(2000);
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(writes.empty());
}

TEST_F(CommTest, WriteCompletesOrTimesOut) {
    comm.WriteString("LOOP 150\n", 300);
    comm.WriteLeft();
    ASSERT_EQ(writes, std::vector<std::string>{""});
    clock.Advance(1000);
    EXPECT_EQ(writes.size(), 1u); // the timer of a finished write is gone

    comm.WriteString("VER\n", 300);
    clock.Advance(300);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[1], "Timed out");
    comm.WriteLeft(); // a late completion after the time-out reports nothing
    EXPECT_EQ(writes.size(), 2u);
}

TEST_F(CommTest, AfterClearIOOldTimersNeitherFireNorCancelNewOnes) {
    comm.AddPktDef("LOO", "", 99);
    comm.WriteString("A", 100);
    comm.ReadString(100);
    clock.Advance(60);
    comm.ClearIO();
    comm.OnRead = Bind<&CommTest::Read>(this);
    comm.OnWrite = Bind<&CommTest::Written>(this);
    comm.AddPktDef("LOO", "", 99);
    comm.WriteString("B", 300);
    comm.ReadString(300);
    clock.Advance(100);
    EXPECT_TRUE(reads.empty());
    EXPECT_TRUE(writes.empty());
    clock.Advance(200);
    EXPECT_EQ(writes, std::vector<std::string>{"Timed out"});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Timeout, 300u);
}

TEST_F(CommTest, HandlerThatStartsANewReadIsLeftAlone) {
    comm.AddPktDef("\x06", "", 1);
    comm.OnRead = TCommReadEvent([this](TComm*, const std::string& d, const std::string&, bool&, uint32_t&) {
        reads.push_back({d, "", 0});
        if (reads.size() == 1) {
            comm.ClearIO();
            comm.OnRead = TCommReadEvent(
                [this](TComm*, const std::string& d2, const std::string& e2, bool&, uint32_t&) {
                    reads.push_back({d2, e2, 0});
                });
            comm.AddPktDef("", "\n\r", 0);
            comm.ReadString(200);
        }
    });
    comm.ReadString(1000);
    comm.Arrive("\x06");
    EXPECT_TRUE(comm.Reading());
    EXPECT_EQ(comm.PktDefCount(), 2); // not cleared behind the new read's back
    comm.Arrive("OK\n\r");
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[1].Data, "OK\n\r");
}

TEST_F(CommTest, TransportDestroyedByItsReadHandlerIsNotTouchedAgain) {
    auto owned = std::make_unique<TLinkTestComm>();
    TLinkTestComm* raw = owned.get();
    int calls = 0;
    raw->AddPktDef("!", "", 1);
    raw->OnRead = TCommReadEvent([&](TComm*, const std::string&, const std::string&, bool& keep, uint32_t&) {
        ++calls;
        keep = true;
        owned.reset();
    });
    raw->ReadString(100);
    raw->Arrive("!!!");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(owned, nullptr);
    clock.Advance(500);
}

TEST_F(CommTest, ConnectClearsTheBufferAndDisconnectClearsDisconnecting) {
    std::vector<std::string> events;
    comm.OnConnect = TCommStatusEvent([&](TComm*, const std::string& e) { events.push_back("c" + e); });
    comm.OnDisconnect = TCommStatusEvent([&](TComm*, const std::string& e) { events.push_back("d" + e); });
    comm.RxBuffer = "stale";
    comm.AfterConnect("");
    EXPECT_EQ(comm.RxBuffer, "");
    comm.Disconnecting = true;
    EXPECT_FALSE(comm.IsConnected());
    comm.AfterDisconnect("gone");
    EXPECT_FALSE(comm.Disconnecting);
    EXPECT_EQ(events, (std::vector<std::string>{"c", "dgone"}));
}

TEST(CommBases, PortNames) {
    TDiagnostic::Instance(); // the traces need the log
    struct Serial : TCommSerial {
        using TCommSerial::TCommSerial;
        bool GetIsConnected() override { return false; }
        void Connect() override {}
        void Disconnect() override {}
        void WriteString(const std::string&, uint32_t) override {}
        void WriteStringWait(const std::string&, uint32_t) override {}
        void ReadString(uint32_t) override {}
        bool ReadStringWait(std::string&, int32_t, uint32_t) override { return false; }
    };
    Serial byNumber(3, 19200);
    EXPECT_EQ(byNumber.PortName, "COM3");
    Serial byName(std::string("COM12"), 9600);
    EXPECT_EQ(byName.PortNumber, 12);
    Serial byPath(std::string("/dev/ttyUSB0"), 19200);
    EXPECT_EQ(byPath.PortName, "/dev/ttyUSB0");
    EXPECT_EQ(byPath.PortNumber, 0);
    EXPECT_EQ(byPath.BaudRate, 19200);
}

} // namespace

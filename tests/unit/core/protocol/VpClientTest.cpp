// The console client against a scripted far end, in virtual time: wake-up rule,
// retries, failure counting, rejections, multi-line and binary replies and the
// two phases of SETTIME.
#include "VpClientFixture.h"

namespace {

using namespace vpclient_test;

// ---------------------------------------------------------------------------
// Wake-up

TEST_F(VpClientTest, WakesTheConsoleOnlyAfterAQuietMinute) {
    // No reply has been received on this link yet, so the first request has to be preceded by a
    // wake-up although no minute has passed.
    client->Connect();
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    clock.Advance(100);
    EXPECT_EQ(comm->Written(), (std::vector<std::string>{"\n", "VER\n"}));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "COM1: Sending Wake Up Console"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "COM1: Sending Get Firmware Version"), 1);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(results[0].Data, kOk + "May  1 2012\n\r");

    clock.Advance(59000); // within a minute of the good reply: straight on
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    clock.Advance(100);
    EXPECT_EQ(Sent("\n"), 1);
    EXPECT_EQ(Sent("VER\n"), 2);

    clock.Advance(61000); // quiet for more than a minute: wake it first
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    clock.Advance(100);
    EXPECT_EQ(Sent("\n"), 2);
    EXPECT_EQ(Sent("VER\n"), 3);
    // The counts alone would also fit a wake-up sent after the command; the last write shows that
    // the command came second.
    EXPECT_EQ(comm->Written().back(), "VER\n");
    EXPECT_EQ(results.size(), 3u);
}

TEST_F(VpClientTest, UnansweredWakeUpIsSentThreeTimesThenCountsOneFailure) {
    comm->Console = [](const std::string&) { return std::vector<TScriptReply>{}; };
    client->Connect();
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    clock.Advance(1 + 3 * 80 + 2 * 250 + 1); // three attempts and the 1 ms queue step
    // The advance of 1 + 240 + 500 + 1 = 742 ms is just long enough for a fourth wake-up, which
    // follows the first by 330 + 330 + 81 = 741 ms. That one already opens the next round, so it
    // belongs to neither the two logged retries nor the one failure.
    const auto ticks = SendTicks("\n");
    ASSERT_EQ(ticks.size(), 4u);
    // Each attempt times out 80 ms after it was sent and is repeated 250 ms later.
    EXPECT_EQ(ticks[1] - ticks[0], 330u);
    EXPECT_EQ(ticks[2] - ticks[1], 330u);
    EXPECT_EQ(ticks[3] - ticks[2], 81u); // a new wake-up follows 1 ms after giving up
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose, "COM1: Retrying Wake Up Console"), 2);
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Info, "COM1: No response after several retries for Wake Up Console"), 1);
    // A round of three unanswered wake-ups counts as one failure, not three.
    EXPECT_EQ(client->Failures, 1);
    EXPECT_EQ(client->Queue->Count(), 1); // the request waits for an awake console
    EXPECT_EQ(Sent("VER\n"), 0);
    EXPECT_TRUE(results.empty());
}

TEST_F(VpClientTest, FourFailuresResetTheLinkEightDropItWithABeep) {
    comm->Console = [](const std::string&) { return std::vector<TScriptReply>{}; };
    client->Connect();
    ASSERT_EQ(ownerConnects, 1);
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    // Failures here come from whole wake-up rounds. At about 741 ms a round, four of them take
    // roughly 3 seconds, well inside the limit of 10. The extra millisecond afterwards gives the
    // client time to act on the count.
    ASSERT_TRUE(clock.AdvanceUntil([&] { return client->Failures == 4; }, 10000));
    clock.Advance(1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                        "COM1: Several consecutive failures of console to respond. Will try to reconnect."),
              1);
    EXPECT_EQ(comm->Disconnects, 1);
    // One connect is the test's own and the second is the client's, made during the reset.
    EXPECT_EQ(comm->Connects, 2);
    EXPECT_TRUE(client->IsConnected());
    EXPECT_EQ(ownerDisconnects, 0); // a serial port reopens at once: the owner hears nothing
    EXPECT_EQ(ownerConnects, 1);
    EXPECT_EQ(client->Queue->Count(), 1); // the queue survives the reset

    // The console stays silent after the reset, so the client has to give up by itself; the test
    // makes no call to disconnect.
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !client->IsConnected(); }, 10000));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                        "COM1: Too many consecutive failures of console to respond. Can't continue."),
              1);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(ownerDisconnects, 1);
    EXPECT_EQ(client->Queue->Count(), 0);
    // A dropped link starts afresh: with the count left standing, a later connection would begin
    // close to the next reset.
    EXPECT_EQ(client->Failures, 0);
    EXPECT_TRUE(comm->Writes.back().Waited); // the parting line feed
    EXPECT_TRUE(results.empty());            // dropped requests are not delivered
    // Ten idle seconds without a write show that no retry, wake-up or reconnection is still
    // scheduled after the drop.
    const size_t writes = comm->Writes.size();
    clock.Advance(10000);
    EXPECT_EQ(comm->Writes.size(), writes);
}

// A logger that answers, but later than the reply time allows, never gets a
// request through; the one thing the owner can do is to give it more time, so the
// log names the setting once, with how late the replies came. A console that does
// not answer at all, or a link without that setting, gets no such hint.
TEST_F(VpClientTest, RepliesAfterTheirTimeOutEarnOneHintToRaiseTheExtraTime) {
    struct Case {
        const char* name;
        int32_t setting; // -1: the link has no extra-time setting
        uint32_t lateMs; // every reply leaves this long after the request
        bool silent;
        bool hint;
    } cases[] = {
        {"late replies", 0, 1500, false, true},
        {"late replies with some extra time already", 500, 2500, false, true},
        {"a silent console", 0, 0, true, false},
        {"late replies on a link without the setting", -1, 1500, false, false},
        {"replies in time", 0, 5, false, false},
        // A reconnect makes a new client: the hint for the same setting is not given again.
        {"late replies again after a reconnect", 500, 2500, false, false},
    };
    TVpClient::ForgetExtraTimeHintsForTests();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.Messages.clear();
        auto transport = std::make_unique<TScriptComm>("192.168.1.50:22222");
        TScriptComm* far = transport.get();
        far->TakesBytesOutsideReads = true;
        far->Console = [&c](const std::string& w) {
            std::vector<TScriptReply> replies = c.silent ? std::vector<TScriptReply>{} : AwakeConsole(w);
            for (TScriptReply& r : replies)
                r.DelayMs = c.lateMs;
            return replies;
        };
        client = std::make_unique<TVpClient>(std::move(transport), TCommKind::Tcp);
        client->ExtraTimeSetting = c.setting;
        client->ExtraTime = static_cast<uint32_t>(std::max(c.setting, 0)) + 300;
        client->Connect();
        // A request every 20 s for ten minutes, as the station asks.
        for (int i = 0; i < 30; ++i) {
            if (!client->IsConnected())
                client->Connect();
            client->RequestCommand(VpCmd(vcVer), Handler(), 2);
            clock.Advance(20000);
        }
        const std::string hint =
            "raise TcpExtraTime in [COM] (now " + std::to_string(std::max(c.setting, 0)) + " ms)";
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, hint), c.hint ? 1 : 0) << log.Dump();
        // The lateness told is what was seen: more than nothing, at most the delay.
        for (const TCapturedMessage& m : log.Messages) {
            const size_t at = m.Text.find("Replies arrive up to ");
            if (at == std::string::npos)
                continue;
            const long late = std::stol(m.Text.substr(at + 21));
            EXPECT_GT(late, 0);
            EXPECT_LE(late, static_cast<long>(c.lateMs));
        }
        client.reset();
    }
}

// ---------------------------------------------------------------------------
// Retries and failures of a request

TEST_F(VpClientTest, RequestIsSentRetriesPlusOneTimesAndDeliveredOnce) {
    // Retries counts the repeats after the first send, so 2 gives three sends. A negative number
    // is taken as no retry, not as endless ones. The final message speaks of several retries only
    // if there were some.
    struct {
        int32_t Retries;
        int Sends;
        const char* Final;
    } cases[] = {{0, 1, "COM1: No response to Get Firmware Version"},
                 {-1, 1, "COM1: No response to Get Firmware Version"},
                 {2, 3, "COM1: No response after several retries for Get Firmware Version"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Retries);
        // The same transport and log serve all cases, so what the previous case left must be
        // cleared before counting.
        comm->Writes.clear();
        results.clear();
        log.Messages.clear();
        comm->Console = [](const std::string& w) {
            // The wake-up is answered, so the failure counted below comes from the request itself
            // and not from a sleeping console.
            return w == "\n" ? std::vector<TScriptReply>{{"\n\r"}} : std::vector<TScriptReply>{};
        };
        client->Connect();
        client->RequestCommand(VpCmd(vcVer), Handler(), c.Retries);
        // Three sends lie 501 ms apart and the last one times out 251 ms after it was written,
        // about 1.3 seconds in all. The rest of the five seconds would reveal a send too many.
        clock.Advance(5000);
        const auto ticks = SendTicks("VER\n");
        ASSERT_EQ(static_cast<int>(ticks.size()), c.Sends);
        for (size_t i = 1; i < ticks.size(); ++i)
            EXPECT_EQ(ticks[i] - ticks[i - 1], 1u + 250u + 250u); // write, reply time-out, pause
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Status, TVpComResultStatus::TimedOut);
        // This warning comes once per request, even when three sends have timed out.
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "No response to Get Firmware Version (Timed out)"), 1);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, c.Final), 1);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "COM1: Retrying Get Firmware Version"), c.Sends - 1);
        // The count is 1 in each case, so failures do not add up over a disconnect and a new
        // connect.
        EXPECT_EQ(client->Failures, 1);
        client->Disconnect();
    }
}

TEST_F(VpClientTest, WriteFailuresEndTheRequestWithTheirStatus) {
    struct {
        bool Hang;
        std::string Error;
        TVpComResultStatus Status;
        const char* Message;
    } cases[] = {{true, "", TVpComResultStatus::TimedOut, "Unable to send Get Firmware Version (Timed out)"},
                 {false, "Input/output error", TVpComResultStatus::Failed,
                  "Unable to send Get Firmware Version (Input/output error)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Message);
        results.clear();
        // The previous case left the transport broken; it must be repaired before connecting or
        // this case's wake-up could not be sent.
        comm->WriteHangs = false;
        comm->WriteError.clear();
        comm->Console = [&](const std::string& w) {
            // Once the console is awake, the link breaks.
            comm->WriteHangs = c.Hang;
            comm->WriteError = c.Error;
            return AwakeConsole(w);
        };
        client->Connect();
        client->RequestCommand(VpCmd(vcVer), Handler(), 0);
        clock.Advance(2000);
        ASSERT_EQ(results.size(), 1u);
        // A write that hangs ends as a time-out, one that reports an error as a failure. The log
        // carries the transport's own error text in brackets in the second case.
        EXPECT_EQ(results[0].Status, c.Status);
        EXPECT_EQ(results[0].Data, "");
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, c.Message), 1);
        client->Disconnect();
    }
}

TEST_F(VpClientTest, RejectionIsDeliveredAndIsNoFailure) {
    comm->Console = [](const std::string& w) {
        if (w == "\n")
            return std::vector<TScriptReply>{{"\n\r"}};
        // The argument follows the equals sign, so the script compares just the start of the
        // command.
        if (w.rfind("BAR=", 0) == 0)
            return std::vector<TScriptReply>{{"!"}};
        return std::vector<TScriptReply>{};
    };
    client->Connect();
    client->RequestCommand(VpCmd(vcVer), Handler(), 0); // unanswered: one failure
    client->RequestCommand(VpCmd(vcBar), "29775 27", Handler(), 0);
    clock.Advance(1000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Status, TVpComResultStatus::TimedOut);
    // The refusal comes through as data of its own request, after the unanswered one: requests are
    // served in the order they were made.
    EXPECT_EQ(results[1].Status, TVpComResultStatus::Rejected);
    EXPECT_EQ(results[1].Data, "!");
    EXPECT_EQ(Sent("BAR=29775 27\n"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "COM1: Console rejected Set Barometer and Elevation"), 1);
    // The first request had raised the count to 1. A refusal proves that the console is there, so
    // it clears the count just as a good reply would.
    EXPECT_EQ(client->Failures, 0);
}

// A console that answers at once with bytes that are not the reply awaited is reported with
// the usual "(Timed out)", and then with what is true: it did answer.
TEST_F(VpClientTest, AnAnswerThatIsNotTheReplyIsNotLeftAtATimeOut) {
    comm->Console = [](const std::string& w) {
        if (w == "\n")
            return std::vector<TScriptReply>{{"\n\r"}};
        if (w == "VER\n")
            return std::vector<TScriptReply>{{"\x15"}}; // a refusal, not "\n\rOK\n\r..."
        return std::vector<TScriptReply>{};
    };
    client->Connect();
    client->RequestCommand(VpCmd(vcVer), Handler(), 0);
    client->RequestCommand(VpCmd(vcBarRead), Handler(), 0); // no answer at all
    clock.Advance(3000);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "No response to Get Firmware Version (Timed out)"), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "(The console did answer Get Firmware Version, with 1 bytes"),
              1)
        << log.Dump();
    EXPECT_EQ(log.Count("(The console did answer"), 1) << log.Dump();
}

TEST_F(VpClientTest, RequestsWhileDisconnectedAreDroppedAndConnectForgetsTheQueue) {
    // There is no connection yet. The request is discarded and not kept for later, which is why
    // the second of waiting produces no write.
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    clock.Advance(1000);
    EXPECT_TRUE(comm->Writes.empty());
    client->Connect();
    comm->Console = [](const std::string&) { return std::vector<TScriptReply>{}; };
    client->RequestCommand(VpCmd(vcVer), Handler(), 3);
    client->RequestCommand(VpCmd(vcBarData), Handler(), 3);
    // Ten milliseconds are enough to send the wake-up but not to reach its time-out of 80 ms, so
    // the disconnect hits the client in the middle of an exchange with both requests still
    // waiting.
    clock.Advance(10);
    client->Disconnect();
    EXPECT_EQ(client->Queue->Count(), 0);
    EXPECT_EQ(client->Current.Command, nullptr);
    ASSERT_FALSE(comm->Writes.empty());
    EXPECT_EQ(comm->Writes.back().Bytes, "\n");
    EXPECT_TRUE(comm->Writes.back().Waited);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "COM1: Serial port COM1 disconnected ()"), 1);
    const size_t writes = comm->Writes.size();
    clock.Advance(5000); // no retry of the forgotten wake-up
    EXPECT_EQ(comm->Writes.size(), writes);
    // The handler is not told about requests lost this way; a caller cannot count on a callback
    // for each request.
    EXPECT_TRUE(results.empty());
}

// ---------------------------------------------------------------------------
// Reply shapes

TEST_F(VpClientTest, BarDataLinesAreJoinedWhateverTheChunks) {
    const std::string reply = BarDataReply();
    // The first entry sends all 111 bytes at once. The second splits the OK prefix after its first
    // byte and then the word BAR from its value. The third has a cut between the line feed and the
    // carriage return of the BAR line: 6 bytes of prefix, then the 10 bytes up to the line feed.
    const std::vector<std::vector<size_t>> chunkings = {{reply.size()}, {1, 5, 3, 40, 200}, {6, 10, 10, 10}};
    for (const auto& sizes : chunkings) {
        results.clear();
        comm->Console = [&](const std::string& w) {
            if (w != "BARDATA\n")
                return AwakeConsole(w);
            std::vector<TScriptReply> out;
            size_t pos = 0;
            uint32_t delay = 5;
            for (size_t i = 0; pos < reply.size(); ++i) {
                // Once the listed sizes are used up, the whole length is asked for; substr cuts
                // that down to what is left. For {6, 10, 10, 10} the fifth piece is the remaining
                // 75 bytes, and pos then passes the end and stops the loop.
                const size_t n = i < sizes.size() ? sizes[i] : reply.size();
                out.push_back({reply.substr(pos, n), delay});
                pos += n;
                // Pieces come 7 ms apart, so five of them arrive at 5, 12, 19, 26 and 33 ms.
                delay += 7;
            }
            return out;
        };
        client->Connect();
        client->RequestCommand(VpCmd(vcBarData), Handler(), 3);
        clock.Advance(1000);
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
        EXPECT_EQ(results[0].Data, reply);
        // The log is not cleared between the cases, so the expected count is the index of the
        // current case plus one.
        EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "COM1: Received Get Barometer Data response"),
                  static_cast<int>(&sizes - &chunkings[0]) + 1);
        client->Disconnect();
    }
}

TEST_F(VpClientTest, EebrdWaitsForTheByteCountOfItsArgument) {
    // Three data bytes and two of CRC make 5, and the ACK before them makes 6. The client has to
    // work out this length from the 03 in the argument, because binary data has no line end to
    // look for.
    const std::string block = TNumUtils::AppendCRC(std::string("\x11\x22\x33", 3));
    std::string piece = kAck + block.substr(0, 4); // one byte short
    // The script captures piece by reference, so the new value given to it further down changes
    // the console's answer without a new script.
    comm->Console = [&](const std::string& w) {
        if (w == "EEBRD 2B 03\n")
            return std::vector<TScriptReply>{{piece}};
        return AwakeConsole(w);
    };
    client->Connect();
    client->RequestCommand(VpCmd(vcEEBrd), " 2B 03", Handler(), 0);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Sent("EEBRD 2B 03\n") == 1; }, 1000));
    // The clock stands at the tick of the write here, so the difference includes the 1 ms the
    // write takes. The 13.5 ms for three bytes count as 13, which gives 214 ms in total.
    const uint32_t sent = clock.TickCount();
    ASSERT_TRUE(clock.AdvanceUntil([&] { return !results.empty(); }, 1000));
    // 200 ms for the row and 3 bytes at 4.5 ms each, counted from the completed write.
    EXPECT_EQ(clock.TickCount() - sent, 1u + 200u + 13u);
    EXPECT_EQ(results[0].Status, TVpComResultStatus::TimedOut);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Debug,
                        "COM1: Get EEPROM Data binary error (Timed out) with partial read"),
              1);

    results.clear();
    // Bytes past the expected 6 must not reach the caller. The ACK does stay in the delivered
    // data.
    piece = kAck + block + "extra";
    client->RequestCommand(VpCmd(vcEEBrd), " 2B 03", Handler(), 0);
    clock.Advance(1000);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(results[0].Data, kAck + block);
}

TEST_F(VpClientTest, SetTimeSendsTheBlockOnlyAfterTheFirstAck) {
    int blocks = 0;
    comm->Console = [&](const std::string& w) {
        if (w == "SETTIME\n")
            return std::vector<TScriptReply>{{kAck, 30}};
        // "SETTIME\n" is itself 8 bytes long, so it has to be matched before this test of the
        // length, or the command would be counted as a time block.
        if (w.size() == 8) {
            ++blocks;
            return std::vector<TScriptReply>{{kAck, 30}};
        }
        return AwakeConsole(w);
    };
    client->Connect();
    // 15 June 2026, 13:45:30.900 local: milliseconds are dropped.
    const TDateTime t = EncodeDate(2026, 6, 15) + (13 * 3600 + 45 * 60 + 30.9) / 86400.0;
    // The request takes two exchanges: the command and its ACK, then 6 bytes of time with 2 of CRC
    // and a second ACK. The handler is called after the second one.
    client->RequestSetTime(t, Handler(), 3);
    ASSERT_TRUE(clock.AdvanceUntil([&] { return Sent("SETTIME\n") == 1; }, 1000));
    // The ACK is due 30 ms after the command. At 20 ms the client must still be waiting; at 40 ms
    // it has the ACK and has sent the block, the third write after the wake-up and the command.
    clock.Advance(20);
    EXPECT_EQ(comm->Writes.back().Bytes, "SETTIME\n"); // nothing more before the ACK
    clock.Advance(20);
    ASSERT_EQ(comm->Writes.size(), 3u);
    const std::string block = comm->Writes[2].Bytes;
    // Order of the bytes: second, minute, hour, day, month and year less 1900, so 2026 gives 126.
    // The second stays 30 although 30.9 would round to 31.
    EXPECT_EQ(block.substr(0, 6), std::string({30, 45, 13, 15, 6, 126}));
    EXPECT_TRUE(TNumUtils::CheckCRC(block, 1, 8));
    EXPECT_TRUE(results.empty()); // the first ACK does not complete the request
    clock.Advance(100);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].Command, VpCmd(vcSetTime));
    EXPECT_EQ(results[0].Status, TVpComResultStatus::Finished);
    EXPECT_EQ(blocks, 1);
    EXPECT_EQ(client->Failures, 0);
}

} // namespace

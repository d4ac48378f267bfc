#include "SkerraRun.h"
#include "FakeAprsServer.h"
#include "SenderTestSupport.h"

#include <sstream>

namespace {

const std::string Greeting = "# aprsc 2.1.10-fake\r\n";
const std::string Verified = "# logresp N0CALL verified, server FAKE1\r\n";
const std::string Unverified = "# logresp N0CALL unverified, server FAKE1\r\n";
const std::string Passcode = "24680";
const std::string Data = "N0CALL>APRS,TCPIP*:@141200z4903.50N/07201.75W_225/000g000t050BR1232";
const std::string NoServer = "could not connect to any APRS servers";

TFakeScript Good() {
    return {.Greeting = Greeting, .Answer = Verified};
}

std::string ClosedLine() {
    return "127.0.0.1," + std::to_string(ClosedLoopbackPort());
}

// "host,port" as the diagnostic text shows it: "trying host:port".
std::string Trying(const std::string& line) {
    auto comma = line.find(',');
    return "trying " + line.substr(0, comma) + ":" + line.substr(comma + 1);
}

const std::string MaskedLogin = "user N0CALL pass ***** vers brevio 1.2.3\r\n";

// The texts of a server that took the report. Waits are whole 250 ms steps: a
// loopback server's greeting and answer are there after the first step.
std::string SentPieces(const std::string& line) {
    return Trying(line) + "...connected\r\n   (250 msecs) sending callsign->" + MaskedLogin +
           "   (250 msecs) sending data->" + Data + "\r\n   successful data send\r\n";
}

// The virtual time of a run that sends: a step to the greeting, a step to the
// answer, and the second after the report.
constexpr int64_t SendingMs = 250 + 250 + 1000;

// "(" local date and time ") " error text.
void ExpectFailedResult(const std::string& result, const std::string& error) {
    ASSERT_GT(result.size(), error.size() + 3) << result;
    EXPECT_EQ(result.front(), '(');
    EXPECT_EQ(result.substr(result.size() - error.size() - 2), ") " + error);
}

// A run as brevio starts it: callsign, passcode, report and a server-list file.
class SkerraRun : public TWorkDirTest {
protected:
    void SetUp() override {
        TWorkDirTest::SetUp();
        ResetVirtualTime();
        mOptions.Sleep = &VirtualSleep;
    }
    int RunWith(const std::vector<std::string>& servers, const std::string& passcode = Passcode) {
        std::string list;
        for (const auto& s : servers)
            list += s + "\r\n";
        WriteFileText("servers.txt", list);
        return RunArgs({"N0CALL", passcode, Data, "servers.txt"});
    }
    int RunArgs(const std::vector<std::string>& args) {
        mOut.str("");
        TSkerra skerra(mOptions);
        int code = skerra.Run(args, mOut);
        mError = skerra.ErrorText();
        EXPECT_EQ(Diagnostic(), skerra.DiagnosticText());
        EXPECT_EQ(Diagnostic().find(Passcode), std::string::npos) << Diagnostic();
        return code;
    }
    // The usage text follows only a failure of the arguments themselves.
    void ExpectFailed(const std::string& error, bool usage = false) {
        EXPECT_EQ(mError, error);
        EXPECT_EQ(mOut.str(), "Error: " + error + "\n" + (usage ? std::string(SkerraUsage) + "\n" : ""));
        ExpectFailedResult(Result(), error);
    }

    TSkerraOptions mOptions{TestTimeScale, {}, 23, {}};
    std::ostringstream mOut;
    std::string mError;
};

TEST_F(SkerraRun, FewerThanThreeArgumentsTryNoServer) {
    TFakeAprsServer server(Good());
    mOptions.BuiltInServers = {server.Line()};
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no callsign, passcode, or data"},
        {{"N0CALL"}, "no passcode, or data"},
        {{"N0CALL", Passcode}, "no data"},
    };
    for (const auto& [args, error] : cases) {
        std::filesystem::remove("aprsResult.txt");
        WriteFileText("aprsDiagnostic.txt", "from an earlier run");
        EXPECT_EQ(RunArgs(args), 1);
        ExpectFailed(error, true);
        EXPECT_TRUE(std::filesystem::exists("aprsDiagnostic.txt"));
        EXPECT_EQ(Diagnostic(), "");
        EXPECT_FALSE(std::filesystem::exists("aprsResult.txt.tmp"));
    }
    EXPECT_EQ(server.Connections(), 0);
    EXPECT_NE(std::string(SkerraUsage).find("1.1.1"), std::string::npos);
}

TEST_F(SkerraRun, SuccessfulRunSendsLoginAndReport) {
    TFakeAprsServer server(Good());
    EXPECT_EQ(RunWith({server.Line()}), 0);
    EXPECT_EQ(mOut.str(), "");
    EXPECT_EQ(Result(), "success");
    EXPECT_FALSE(std::filesystem::exists("aprsResult.txt.tmp"));
    EXPECT_EQ(Diagnostic(), SentPieces(server.Line()));
    EXPECT_EQ(server.Received(), "user N0CALL pass " + Passcode + " vers brevio 1.2.3\r\n" + Data + "\r\n");
    EXPECT_EQ(VirtualNowMs(), SendingMs);
}

TEST_F(SkerraRun, ServerListFileOrBuiltInList) {
    TFakeAprsServer first(Good());
    TFakeAprsServer second(Good());
    TFakeAprsServer listed(Good());
    // The first built-in server cannot be reached, so the run shows that the list is
    // tried in order.
    const std::string unreachable = ClosedLine();
    mOptions.BuiltInServers = {unreachable, first.Line(), second.Line()};
    std::filesystem::create_directory("folder");
    WriteFileText("empty.txt", "");
    WriteFileText("blank-lines.txt", "\r\n\n\r\r\n");
    WriteFileText("listed.txt", listed.Line() + "\r\n");
    const std::pair<std::vector<std::string>, bool> cases[] = {
        {{}, false},
        {{"missing.txt"}, false},
        {{"folder"}, false},
        {{"empty.txt"}, false},
        {{"blank-lines.txt"}, false},
        {{"listed.txt"}, true},
        {{"listed.txt", "more.txt", "and more"}, true},
    };
    for (const auto& [extra, usesFile] : cases) {
        std::vector<std::string> args{"N0CALL", Passcode, Data};
        args.insert(args.end(), extra.begin(), extra.end());
        std::filesystem::remove("aprsResult.txt");
        EXPECT_EQ(RunArgs(args), 0) << Diagnostic();
        std::string expected =
            usesFile ? SentPieces(listed.Line())
                     : Trying(unreachable) + "...failed to connect\r\n" + SentPieces(first.Line());
        EXPECT_EQ(Diagnostic(), expected);
    }
    EXPECT_EQ(first.Connections(), 5);
    EXPECT_EQ(second.Connections(), 0);
    EXPECT_EQ(listed.Connections(), 2);
}

TEST_F(SkerraRun, EveryFailureIsNotedAndTheNextServerTried) {
    struct TCase {
        const char* Name;
        TFakeScript Script;
        std::string Pieces; // after "...connected" CR LF
        int64_t WaitedMs;   // the virtual time the server costs the run
        std::string Error;  // after "connected to host:port, but "
    };
    const std::string full = "# server port full, try another\r\n";
    const std::string brief = "#\r\nfake 1.0\n"; // 12 bytes, never grows
    const TCase cases[] = {
        {"full",
         {.Greeting = full, .Answer = Verified},
         "   (250 msecs) sending callsign->   server's port is full\r\n   fail after connect, recvd(" +
             std::to_string(full.size()) + ")->" + full.substr(0, 10) + "<-\r\n",
         250,
         "its port is full"},
        {"brief greeting",
         {.Greeting = brief, .Answer = Verified},
         "   fail after connect, recvd(12)->#\r\nfake 1.<-\r\n",
         2000,
         "its greeting was cut short"},
        {"silent",
         {.Answer = Verified},
         "   fail after connect, recvd(0)-><-\r\n",
         2000,
         "it sent no greeting"},
        {"closes at once",
         {.CloseAtOnce = true},
         "   fail after connect, recvd(0)-><-\r\n",
         2000,
         "it sent no greeting"},
        {"never answers",
         {.Greeting = Greeting},
         "   (250 msecs) sending callsign->" + MaskedLogin + "   fail after callsign, recvd(0)-><-\r\n",
         2250,
         "it did not answer the login"},
        {"answers briefly",
         {.Greeting = Greeting, .Answer = "# ok\r\n"},
         "   (250 msecs) sending callsign->" + MaskedLogin +
             "   fail after callsign, recvd(6)-># ok\r\n<-\r\n",
         2250,
         "its answer to the login was unreadable"},
        {"verifies someone else",
         {.Greeting = Greeting, .Answer = "# logresp K9XYZ verified, server FAKE1\r\n"},
         "   (250 msecs) sending callsign->" + MaskedLogin +
             "   fail after callsign, recvd(40)-># logresp <-\r\n",
         2250,
         "it did not verify the login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TFakeAprsServer failing(c.Script);
        // Alone it fails the run...
        ResetVirtualTime();
        EXPECT_EQ(RunWith({failing.Line()}), 1);
        const std::string connected = "connected to 127.0.0.1:" + std::to_string(failing.Port()) + ", but ";
        ExpectFailed(connected + c.Error);
        EXPECT_EQ(Diagnostic(), Trying(failing.Line()) + "...connected\r\n" + c.Pieces);
        EXPECT_EQ(VirtualNowMs(), c.WaitedMs);
        // A server that could not be reached after it changes nothing: the run still
        // says what happened at the one that was.
        std::filesystem::remove("aprsResult.txt");
        ResetVirtualTime();
        EXPECT_EQ(RunWith({failing.Line(), ClosedLine()}), 1);
        ExpectFailed(connected + c.Error);
        // ...before a good server it is only noted.
        TFakeAprsServer good(Good());
        std::filesystem::remove("aprsResult.txt");
        ResetVirtualTime();
        EXPECT_EQ(RunWith({failing.Line(), good.Line()}), 0);
        EXPECT_EQ(VirtualNowMs(), c.WaitedMs + SendingMs);
        EXPECT_EQ(Result(), "success");
        EXPECT_EQ(Diagnostic(),
                  Trying(failing.Line()) + "...connected\r\n" + c.Pieces + SentPieces(good.Line()));
        std::filesystem::remove("aprsResult.txt");
    }
}

TEST_F(SkerraRun, ServersThatCannotBeReachedAreSaidToBeSo) {
    EXPECT_EQ(RunWith({ClosedLine(), ClosedLine()}), 1);
    ExpectFailed(NoServer);
}

// A passcode other than -1 counts as taken only when the server's logresp line
// names this login verified. An unverified answer ends the run (the same passcode
// fails everywhere); no verdict at all, or a verdict about someone else, is an
// unanswered login, and the next server is tried.
TEST_F(SkerraRun, ARealPasscodeNeedsTheServerToVerifyTheLogin) {
    enum TOutcome { Sent, Refused, NextServer };
    struct TCase {
        std::string Passcode;
        TFakeScript Script;
        TOutcome Outcome;
    };
    const std::string silentOnLogin = "# a server that says nothing of the login\r\n";
    const TCase cases[] = {
        {Passcode, {.Greeting = Greeting, .Answer = Verified}, Sent},
        {Passcode, {.Greeting = Greeting, .Answer = "# logresp n0call verified, server FAKE1\r\n"}, Sent},
        {Passcode, {.Greeting = Greeting, .Answer = Unverified}, Refused},
        {"-1", {.Greeting = Greeting, .Answer = Unverified}, Sent},
        {"-1", {.Greeting = Greeting, .Answer = Verified}, Sent},
        {"-1", {.Greeting = Greeting, .Answer = silentOnLogin}, Sent},
        {Passcode, {.Greeting = Greeting, .Answer = silentOnLogin}, NextServer},
        {Passcode,
         {.Greeting = Greeting, .Answer = "# logresp K9XYZ verified, server FAKE1\r\n"},
         NextServer},
        {Passcode, {.Greeting = Greeting, .Answer = "# logresp N0CALL\r\n"}, NextServer},
        // An endless line of other bytes, never a login answer.
        {Passcode, {.Greeting = Greeting, .Answer = "xxxxxxxxxxxx", .Flood = true}, NextServer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Passcode + " " + c.Script.Answer);
        TFakeAprsServer server(c.Script);
        TFakeAprsServer next(Good());
        std::filesystem::remove("aprsResult.txt");
        int code = RunWith({server.Line(), next.Line()}, c.Passcode);
        std::string login = "user N0CALL pass " + c.Passcode + " vers brevio 1.2.3\r\n";
        const std::string pieces =
            Trying(server.Line()) + "...connected\r\n   (250 msecs) sending callsign->" + MaskedLogin;
        switch (c.Outcome) {
        case Sent:
            EXPECT_EQ(code, 0);
            EXPECT_EQ(Result(), "success");
            EXPECT_EQ(server.Received(), login + Data + "\r\n");
            EXPECT_EQ(next.Connections(), 0);
            break;
        case Refused:
            // The same passcode would not be verified elsewhere either: no further
            // server is tried, and the report is not sent into the void.
            EXPECT_EQ(code, 1);
            ExpectFailed("login not verified by server");
            EXPECT_EQ(Diagnostic(), pieces + "   login not verified by server: " +
                                        Unverified.substr(0, Unverified.size() - 2) + "\r\n");
            EXPECT_EQ(server.Received(), login);
            EXPECT_EQ(next.Connections(), 0);
            break;
        case NextServer: {
            // The report never went to the server that did not verify the login.
            EXPECT_EQ(code, 0);
            EXPECT_EQ(Result(), "success");
            EXPECT_EQ(server.Received(), login);
            EXPECT_EQ(next.Received(), login + Data + "\r\n");
            const std::string failed = Diagnostic();
            ASSERT_EQ(failed.rfind(pieces + "   fail after callsign, recvd(", 0), 0u) << failed;
            EXPECT_NE(failed.find(")->" + c.Script.Answer.substr(0, 10) + "<-\r\n" + SentPieces(next.Line())),
                      std::string::npos)
                << failed;
            break;
        }
        }
    }
}

TEST_F(SkerraRun, LoginAnswerInTwoPiecesIsReadWhole) {
    // The first piece is long enough to count as an answer but ends in the middle of
    // the status word; the run waits for the line end before it judges the login.
    TFakeAprsServer server({.Greeting = Greeting,
                            .Answer = "# logresp N0CALL unver",
                            .AnswerRest = "ified, server FAKE1\r\n",
                            .AnswerRestDelayMs = 300});
    EXPECT_EQ(RunWith({server.Line()}), 1) << Diagnostic();
    ExpectFailed("login not verified by server");
    EXPECT_EQ(server.Received(), "user N0CALL pass " + Passcode + " vers brevio 1.2.3\r\n");
    // The greeting step, the step that brought the first piece, and one more.
    EXPECT_EQ(VirtualNowMs(), 250 + 250 + 250);
}

TEST_F(SkerraRun, BadServerLineEndsTheRunAfterTheServersBeforeIt) {
    const std::string unreachable = ClosedLine();
    TFakeAprsServer after(Good());
    for (const std::string bad : {"127.0.0.1,abc", "127.0.0.1,-5", "127.0.0.1", ",14580", "   "}) {
        SCOPED_TRACE(bad);
        std::filesystem::remove("aprsResult.txt");
        EXPECT_EQ(RunWith({unreachable, bad, after.Line()}), 1);
        ExpectFailed("bad server/port in server list");
        EXPECT_EQ(Diagnostic(), Trying(unreachable) + "...failed to connect\r\n");
    }
    EXPECT_EQ(after.Connections(), 0);
    // A bad line behind the server that takes the report is never reached.
    std::filesystem::remove("aprsResult.txt");
    EXPECT_EQ(RunWith({after.Line(), "127.0.0.1,abc"}), 0);
    EXPECT_EQ(Result(), "success");
}

TEST_F(SkerraRun, TelnetPortIsNotListenedTo) {
    // The greeting would say "full" and the login is never answered; on the telnet
    // port neither matters: fixed 3000 ms waits, then login and report.
    TFakeAprsServer server({.Greeting = "# server port full\r\n"});
    mOptions.TelnetPort = server.Port();
    EXPECT_EQ(RunWith({server.Line()}), 0);
    EXPECT_EQ(Result(), "success");
    EXPECT_EQ(Diagnostic(), Trying(server.Line()) + "...connected\r\n   (3000 msecs) sending callsign->" +
                                MaskedLogin + "   (3000 msecs) sending data->" + Data +
                                "\r\n   successful data send\r\n");
    EXPECT_EQ(VirtualNowMs(), 3000 + 3000 + 1000);
    EXPECT_EQ(server.Received(), "user N0CALL pass " + Passcode + " vers brevio 1.2.3\r\n" + Data + "\r\n");
}

// Links planted at the names skerra writes are replaced, never written through:
// neither an existing file they point to nor a missing one is touched.
TEST_F(SkerraRun, LinksAtTheFileNamesAreNeverWrittenThrough) {
    for (bool victimExists : {true, false}) {
        SCOPED_TRACE(victimExists ? "existing victim" : "dangling links");
        for (const char* name :
             {"aprsResult.txt", "aprsResult.txt.tmp", "aprsDiagnostic.txt", "victim1", "victim2"})
            std::filesystem::remove(name);
        if (victimExists) {
            WriteFileText("victim1", "precious 1");
            WriteFileText("victim2", "precious 2");
        }
        std::error_code noLinks;
        std::filesystem::create_symlink("victim1", "aprsResult.txt.tmp", noLinks);
        // Windows gives symbolic links only to privileged users (and Wine has none).
        if (noLinks)
            GTEST_SKIP() << "no symbolic links here: " << noLinks.message();
        std::filesystem::create_symlink("victim2", "aprsDiagnostic.txt");
        TFakeAprsServer server(Good());
        EXPECT_EQ(RunWith({server.Line()}), 0);
        EXPECT_EQ(Result(), "success");
        EXPECT_FALSE(std::filesystem::is_symlink("aprsDiagnostic.txt"));
        EXPECT_EQ(Diagnostic(), SentPieces(server.Line()));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status("aprsResult.txt.tmp")));
        if (victimExists) {
            EXPECT_EQ(ReadFileText("victim1"), "precious 1");
            EXPECT_EQ(ReadFileText("victim2"), "precious 2");
        } else {
            EXPECT_FALSE(std::filesystem::exists("victim1"));
            EXPECT_FALSE(std::filesystem::exists("victim2"));
        }
    }
}

TEST_F(SkerraRun, UncollectedResultIsNeverReplaced) {
    WriteFileText("aprsResult.txt", "(earlier) could not connect to any APRS servers");
    TFakeAprsServer server(Good());
    EXPECT_EQ(RunWith({server.Line()}), 0);
    EXPECT_EQ(Result(), "(earlier) could not connect to any APRS servers");
    EXPECT_EQ(ReadFileText("aprsResult.txt.tmp"), "success");
    // The next run writes its temporary file anew.
    EXPECT_EQ(RunArgs({"N0CALL", Passcode}), 1);
    ExpectFailedResult(ReadFileText("aprsResult.txt.tmp"), "no data");
    EXPECT_EQ(Result(), "(earlier) could not connect to any APRS servers");
}

} // namespace

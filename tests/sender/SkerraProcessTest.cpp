// The real program, run as brevio runs it: exit codes, standard output, files.
#include "FakeAprsServer.h"
#include "SenderTestSupport.h"
#include "SkerraRun.h"

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace {

const std::string Data = "N0CALL>APRS,TCPIP*:@141200z4903.50N/07201.75W_225/000g000t050BR1232";

class SkerraProcess : public TWorkDirTest {};

TEST_F(SkerraProcess, ExitCodesAndConsoleLines) {
    // Too few arguments.
    TProcessResult run = RunSkerraProcess({"N0CALL", "-1"});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Output, std::string("Error: no data\n") + SkerraUsage + "\n");
    EXPECT_NE(Result().find(") no data"), std::string::npos);
    EXPECT_EQ(Diagnostic(), "");

    // An unreachable server first, then one that takes the report.
    TFakeAprsServer server(
        {.Greeting = "# aprsc 2.1.10-fake\r\n", .Answer = "# logresp N0CALL verified, server FAKE1\r\n"});
    const std::string unreachable = "127.0.0.1," + std::to_string(ClosedLoopbackPort());
    WriteFileText("ServersCwop.txt", unreachable + "\r\n" + server.Line() + "\r\n");
    std::filesystem::remove("aprsResult.txt");
    run = RunSkerraProcess({"N0CALL", "13579", Data, "ServersCwop.txt"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, "");
    EXPECT_EQ(Result(), "success");
    EXPECT_EQ(Diagnostic().rfind(
                  "trying 127.0.0.1:" + unreachable.substr(10) + "...failed to connect\r\ntrying ", 0),
              0u);
    EXPECT_NE(Diagnostic().find("   successful data send\r\n"), std::string::npos);
    EXPECT_EQ(Diagnostic().find("13579"), std::string::npos);
    EXPECT_EQ(server.Received(), "user N0CALL pass 13579 vers brevio 1.2.3\r\n" + Data + "\r\n");

    // No server takes it.
    WriteFileText("ServersCwop.txt", unreachable + "\r\n");
    std::filesystem::remove("aprsResult.txt");
    run = RunSkerraProcess({"N0CALL", "-1", Data, "ServersCwop.txt"});
    EXPECT_EQ(run.ExitCode, 1);
    // The arguments were right: no usage text.
    EXPECT_EQ(run.Output, "Error: could not connect to any APRS servers\n");
    EXPECT_NE(Result().find(") could not connect to any APRS servers"), std::string::npos);
}

TEST_F(SkerraProcess, HelpAndVersionPrintAndTouchNoFile) {
    for (const char* ask : {"--help", "-h"}) {
        const TProcessResult run = RunSkerraProcess({ask});
        EXPECT_EQ(run.ExitCode, 0) << ask;
        EXPECT_EQ(run.Output, SkerraHelp) << ask;
        EXPECT_EQ(run.Output.rfind("Usage: skerra callsign passcode data", 0), 0u);
    }
    const TProcessResult run = RunSkerraProcess({"--version"});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Output, std::string("skerra ") + SkerraVersion + "\n");
    EXPECT_FALSE(std::filesystem::exists("aprsResult.txt"));
    EXPECT_FALSE(std::filesystem::exists("aprsDiagnostic.txt"));
    // With more arguments "-h" is a callsign like any other: a run.
    EXPECT_EQ(RunSkerraProcess({"-h", "-1"}).ExitCode, 1);
}

#ifndef _WIN32
// A file size limit that passes to the child is POSIX's; Windows has none.
TEST_F(SkerraProcess, ResultThatCannotBeWrittenEndsWithCode2) {
    // Every write to a file fails (the file size limit is 0, and the signal that
    // would end the process is ignored; both pass to the child). The diagnostic
    // text of a run without enough arguments is empty, so only the result fails.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit none = old;
    none.rlim_cur = 0;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
    TProcessResult run = RunSkerraProcess({"N0CALL"});
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_FALSE(std::filesystem::exists("aprsResult.txt"));
}
#endif

} // namespace

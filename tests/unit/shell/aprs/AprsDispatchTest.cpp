// APRS/CWOP dispatch: when reports go out, what skerra is given, how its result is
// read, and the server-list downloads.
#include "BrevioVersion.h"
#include "ShellTestSupport.h"
#include "uAprsDispatch.h"
#include "uDataFolder.h"

#include <deque>
#include <set>
#include <utility>

using namespace shelltest;

namespace {

// Shared fixture for the dispatch tests. A test adjusts settings, host and the random list, calls
// Make, then either moves time with RunTicks or asks for a report with SendAprsData, and reads the
// outcome from runner.Calls, the lamp and the log. Nothing here starts a real helper: a start is
// recorded by the runner and the tests write the result file themselves. The clock moves only when
// a test advances it, so exact seconds can be compared.
class AprsTest : public ShellTest {
protected:
    AprsTest() : zone("TZ", "XXX-5:45") {
        settings.AprsEnabled = true;
        settings.AprsCallsign = "N0CALL4";
        settings.AprsPasscode = "12345";
        // The data folder is not the working folder, as for an installed program
        // started from anywhere; skerra sits beside the program.
        std::filesystem::create_directories(work.File("data"));
        // The data folder is set through a static call, so it outlives the fixture; the destructor
        // sets it again to keep this test's temporary path from reaching the next test.
        TDataFolder::SetDataFolder(work.File("data"));
        std::filesystem::create_directories(work.File("bin"));
        MakeExecutable(work.File("bin/skerra"));
    }
    ~AprsTest() override { TDataFolder::SetDataFolder(std::string()); }
    std::string Data(const std::string& name) const { return work.File("data/" + name); }

    // Random draws answered from a list (then the low end), every draw recorded.
    TAprsDispatch::TRandomInt Random() {
        // The lambda keeps a pointer to the fixture. It stays valid because dispatch is declared
        // after draws and randoms and is therefore destroyed before them. With an empty list the
        // answer is lo, so a second shift drawn from 0 to 45 becomes 0.
        return [this](int lo, int hi) {
            draws.emplace_back(lo, hi);
            if (randoms.empty())
                return lo;
            const int v = randoms.front();
            randoms.pop_front();
            return v;
        };
    }
    // Construction already draws random numbers, so randoms must be filled before this call. The
    // assignment builds the new dispatcher before it destroys the old one; the loops that call
    // Make again reset dispatch first, so that two never exist together.
    void Make() { dispatch = std::make_unique<TAprsDispatch>(host, settings, Random()); }

    // Seconds of the owner's tick with a LOOP packet just before each.
    void RunTicks(int seconds) {
        // Time moves before the trigger, so the first tick comes one second after the current
        // time, and the data tick equals the clock, giving the packet an age of 0. A packet is
        // thus fresh at each tick and only the schedule decides.
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            host.DataTick = clock.TickCount();
            dispatch->AprsTrigger();
        }
    }
    // Filters the recorded calls down to starts, keeping their order. The result is a copy, so a
    // test can hold it while the runner goes on recording.
    std::vector<TStartCall> Sends() const {
        std::vector<TStartCall> out;
        for (const auto& c : runner.Calls)
            if (c.Kind == "Start")
                out.push_back(c);
        return out;
    }

    TEnvScope zone; // local time 5:45 ahead of UTC: minutes past the hour differ from UTC's
    std::deque<int> randoms;
    std::vector<std::pair<int, int>> draws;
    std::unique_ptr<TAprsDispatch> dispatch;
};

TEST_F(AprsTest, ReportsGoOutInTheMinutesOfTheCallsignDigit) {
    // A minute is due when minute and callsign digit leave the same remainder on division by the
    // frequency. Digit 7 with frequency 5 leaves 2, giving minutes 2, 7, 12 and so on; digit 3
    // with frequency 15 gives 3, 18, 33 and 48.
    const struct {
        const char* Callsign;
        int Frequency;
        int RandomDigit; // drawn when the callsign ends in no digit
        std::set<int> Minutes;
    } cases[] = {
        {"N0CALL4", 10, 0, {4, 14, 24, 34, 44, 54}},
        {"W1AW7", 5, 0, {2, 7, 12, 17, 22, 27, 32, 37, 42, 47, 52, 57}},
        {"W1AW", 10, 6, {6, 16, 26, 36, 46, 56}},
        {"", 15, 3, {3, 18, 33, 48}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Callsign);
        runner.Calls.clear();
        draws.clear();
        randoms = {};
        settings.AprsCallsign = c.Callsign;
        settings.AprsFrequency = c.Frequency;
        // Only a callsign without a final digit uses up a draw for the digit. Queuing the value in
        // other cases would hand it to the second shift instead and move the reports off second 0.
        if (TAprsDispatch::CallsignDigit(c.Callsign) < 0)
            randoms.push_back(c.RandomDigit);
        Make();
        if (TAprsDispatch::CallsignDigit(c.Callsign) < 0) {
            ASSERT_GE(draws.size(), 2u);
            EXPECT_EQ(draws[0], std::make_pair(1, 9));
        }
        // This has to be checked before any tick runs, because each report draws a new shift and
        // adds to the list.
        EXPECT_EQ(draws.back(), std::make_pair(0, 45)); // the second shift
        // One full hour passes each due minute once, and leaves the clock at the same minute of
        // the hour for the next case.
        RunTicks(3600);
        std::set<int> minutes;
        for (const auto& s : Sends()) {
            const int second = LocalSecondOfDay(s.LocalTime);
            minutes.insert(second / 60 % 60);
            EXPECT_EQ(second % 60, 0); // a shift of 0: the first tick of the minute
        }
        EXPECT_EQ(minutes, c.Minutes);
        // The set hides repeats, so comparing the counts is what shows that no minute got two
        // reports.
        EXPECT_EQ(Sends().size(), c.Minutes.size());
        dispatch.reset();
    }
}

TEST_F(AprsTest, TheSecondShiftDelaysWithinTheMinuteAndIsDrawnAfreshAfterEachReport) {
    settings.AprsCallsign = "X7";
    // Make takes the 30 and the first report takes the 10. Digit 7 makes 17:47 and 17:57 due in
    // the quarter hour, so the reports fall at 17:47:30 and 17:57:10.
    randoms = {30, 10};
    Make();
    EXPECT_EQ(dispatch->AprsSecondShift(), 30);
    RunTicks(15 * 60); // from 17:45 local
    const auto sends = Sends();
    ASSERT_EQ(sends.size(), 2u);
    EXPECT_EQ(LocalSecondOfDay(sends[0].LocalTime), 17 * 3600 + 47 * 60 + 30);
    EXPECT_EQ(LocalSecondOfDay(sends[1].LocalTime), 17 * 3600 + 57 * 60 + 10);
}

TEST_F(AprsTest, OnlyFreshDataTriggersAReportButTheMenuSendsAnyway) {
    settings.AprsFrequency = 1; // every minute is due
    Make();
    clock.Advance(60000);
    // The limit is exclusive: data exactly 30000 ms old is too old here, while 29999 ms further
    // down still counts as fresh.
    host.DataTick = clock.TickCount() - 30000;
    dispatch->AprsTrigger();
    EXPECT_TRUE(Sends().empty());
    // The direct call skips the freshness check but still records its send tick, so it also holds
    // back the next scheduled report.
    dispatch->SendAprsData(); // "Send CWOP Now"
    EXPECT_EQ(Sends().size(), 1u);
    EXPECT_EQ(dispatch->LastAprsSendTick(), clock.TickCount());

    // 200 seconds clear the two-minute gap that the menu's send started; with a shorter step the
    // last check would fail on the gap, not on the age of the data.
    clock.Advance(200000);
    host.DataTick = clock.TickCount() - 29999;
    dispatch->AprsTrigger();
    EXPECT_EQ(Sends().size(), 2u);
}

TEST_F(AprsTest, NeverTwoReportsWithinTwoMinutes) {
    settings.AprsFrequency = 1;
    Make();
    RunTicks(10 * 60);
    const auto sends = Sends();
    // Guards the loop below, which would pass without comparing anything if fewer than two reports
    // had gone out.
    ASSERT_GE(sends.size(), 4u);
    // The gap must be more than 120 seconds, and ticks come once a second. After a report at
    // 17:45:01 the tick at 17:47:01 is still refused and the one at 17:47:02 sends, hence 121.
    for (size_t i = 1; i < sends.size(); ++i)
        EXPECT_EQ(LocalSecondOfDay(sends[i].LocalTime) - LocalSecondOfDay(sends[i - 1].LocalTime), 121);
}

TEST_F(AprsTest, DueReportWritesTheTextFileAndSendsOnlyWhenEnabled) {
    int written = 0;
    // Writing the file and sending are decided separately: the last row writes with sending
    // switched off, the second sends without writing.
    const struct {
        bool Enabled, WriteFile;
        int Writes;
        size_t Sends;
    } cases[] = {{true, true, 1, 1}, {true, false, 0, 1}, {false, true, 1, 0}};
    for (const auto& c : cases) {
        runner.Calls.clear();
        written = 0;
        settings.AprsEnabled = c.Enabled;
        settings.AprsWriteFile = c.WriteFile;
        settings.AprsFrequency = 1;
        // A new dispatcher has no earlier send to wait for. Reusing one would let the two-minute
        // gap suppress the next case, which runs only a second later.
        Make();
        dispatch->OnWriteAprsFile = [&] { ++written; };
        RunTicks(1);
        EXPECT_EQ(written, c.Writes);
        EXPECT_EQ(Sends().size(), c.Sends);
        dispatch.reset();
    }
}

TEST_F(AprsTest, SkerraGetsFourSeparateArgumentsInTheDataFolder) {
    const struct {
        bool Ham;
        int Model;
        const char* ServerList;
    } cases[] = {{false, 2, "ServersCwop.txt"}, {true, 0, "ServersAprs.txt"}, {false, 1, "ServersCwop.txt"}};
    for (const auto& c : cases) {
        runner.Calls.clear();
        settings.AprsUseHamServers = c.Ham;
        settings.AprsCallsign = "W1AW\" -x 9"; // a quote and blanks stay inside the argument
        settings.AprsPasscode = "12 34";
        host.Model = c.Model;
        Make();
        dispatch->SendAprsData();
        ASSERT_EQ(runner.Calls.size(), 1u);
        const TStartCall& s = runner.Calls[0];
        EXPECT_EQ(s.Kind, "Start");
        EXPECT_EQ(s.File, work.File("bin/skerra"));
        const std::vector<std::string> expected = {"W1AW\" -x 9", "12 34",
                                                   host.AprsString + "BR" +
                                                       TAprsDispatch::VersionDigits(BREVIO_FILE_VERSION) +
                                                       std::to_string(c.Model),
                                                   c.ServerList};
        EXPECT_EQ(s.Args, expected);
        // The working folder matters because the result file and the server list are passed by
        // bare name; the trailing slash is part of the expected value.
        EXPECT_EQ(s.WorkingDir, work.File("data") + "/"); // where the result file is shared
        EXPECT_EQ(s.Show, TShowMode::Hidden);
        EXPECT_TRUE(log.Has("Sending data to APRS/CWOP: " + expected[2]));
        EXPECT_EQ(host.View().AprsLamp, TLampColor::White);
        dispatch.reset();
    }
}

TEST_F(AprsTest, SkerraIsFoundBesideTheProgramThenOnThePathNeverInTheWorkingFolder) {
    // A copy planted in the working folder (a shared folder the user started from) never runs.
    MakeExecutable(work.File("skerra"));
    std::filesystem::create_directories(work.File("path"));
    std::filesystem::create_directories(work.File("bin"));
    // In a search path both a dot and an empty entry, as left by the final colons, mean the
    // current folder. Such entries have to be skipped, and so does a relative one, while the
    // absolute entries around them still count.
    const struct {
        const char* Name;
        std::string Path; // the search path
        bool OnPath, Beside;
        std::string Expected; // empty: not started
    } cases[] = {
        {"only in the working folder", work.File("path"), false, false, ""},
        {"the search path names the working folder", ".:" + work.File("path") + "::", false, false, ""},
        {"on the search path", "relative:" + work.File("path"), true, false, work.File("path/skerra")},
        {"beside the program first", work.File("path"), true, true, work.File("bin/skerra")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The fixture has already put a helper beside the program, and earlier cases leave theirs
        // behind. Removing both gives each case exactly the copies it lists, plus the one in the
        // working folder.
        std::filesystem::remove(work.File("path/skerra"));
        std::filesystem::remove(work.File("bin/skerra"));
        if (c.OnPath)
            MakeExecutable(work.File("path/skerra"));
        if (c.Beside)
            MakeExecutable(work.File("bin/skerra"));
        TEnvScope path("PATH", c.Path.c_str());
        runner.Calls.clear();
        log.Messages.clear();
        Make();
        dispatch->SendAprsData();
        if (c.Expected.empty()) {
            EXPECT_TRUE(runner.Calls.empty());
            EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "Could not start APRS helper process"), 1);
            EXPECT_EQ(host.View().AprsLamp, TLampColor::Red);
        } else {
            ASSERT_EQ(runner.Calls.size(), 1u);
            EXPECT_EQ(runner.Calls[0].File, c.Expected);
            EXPECT_EQ(host.View().AprsLamp, TLampColor::White);
        }
        dispatch.reset();
    }
}

TEST_F(AprsTest, VersionDigits) {
    // The dots are dropped and the first three digits kept, so 10.20.3 becomes 10203 and then 102.
    // With fewer than three digits the result is 000, which keeps the width at three.
    const struct {
        const char* Version;
        const char* Digits;
    } cases[] = {{"1.2.3.22", "123"}, {"1.2.3", "123"}, {"10.20.3", "102"},
                 {"1.2", "000"},      {"12", "000"},    {"", "000"}};
    for (const auto& c : cases)
        EXPECT_EQ(TAprsDispatch::VersionDigits(c.Version), c.Digits) << c.Version;
}

TEST_F(AprsTest, TheResultFileDecidesTheLamp) {
    // Only the exact text "success" counts as success, so even a line end after it turns the lamp
    // red. In the warning each control character becomes a space and blanks at the end are cut:
    // the line end inside the second text leaves two spaces, its final tab nothing.
    const struct {
        const char* Name;
        const char* Content; // null: never written
        uint64_t AppearsAfterMs;
        TLampColor Lamp;
        std::string Warning;
    } cases[] = {
        {"success", "success", 5000, TLampColor::Lime, ""},
        {"failure", "(15/06/2026 17:45:10) could not connect to any APRS servers", 9000, TLampColor::Red,
         "APRS send failed: (15/06/2026 17:45:10) could not connect to any APRS servers"},
        // Another program's text reaches the log as one clean line: no line end, no
        // escape sequence, no forged line after it.
        {"success with a line end", "success\r\n", 3000, TLampColor::Red, "APRS send failed: success"},
        {"a forged log line", "(x) error\r\n15/06/2026 17:45:11 Info - APRS sent\x1b[2J\t", 3000,
         TLampColor::Red, "APRS send failed: (x) error  15/06/2026 17:45:11 Info - APRS sent [2J"},
        {"empty", "", 1000, TLampColor::Red, "APRS send failed: "},
        {"long", nullptr, 0, TLampColor::Red, "APRS send failed: " + std::string(512, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        log.Messages.clear();
        Make();
        // If this old file survived the start, the first poll would take it for the new result and
        // report a success that never happened.
        WriteFile(Data(TAprsDispatch::kResultFile), "success"); // a result left from an earlier run
        dispatch->SendAprsData();
        EXPECT_FALSE(std::filesystem::exists(Data(TAprsDispatch::kResultFile))); // removed before the start
        EXPECT_EQ(host.View().AprsLamp, TLampColor::White);
        clock.Advance(c.AppearsAfterMs);
        EXPECT_EQ(host.View().AprsLamp, TLampColor::White);
        // A null Content writes 600 characters here; the expected warning keeps the first 512 of
        // them.
        WriteFile(Data(TAprsDispatch::kResultFile), c.Content ? c.Content : std::string(600, 'x'));
        clock.Advance(2000);
        EXPECT_EQ(host.View().AprsLamp, c.Lamp);
        EXPECT_FALSE(dispatch->AwaitingResult());
        EXPECT_FALSE(std::filesystem::exists(Data(TAprsDispatch::kResultFile))); // removed after reading
        if (c.Warning.empty()) {
            EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "APRS send failed"), 0);
        } else {
            ASSERT_EQ(log.Count(TDiagnosticLevel::Warning, "APRS send failed"), 1) << log.Dump();
            for (const auto& m : log.Messages) {
                if (m.Text.rfind("APRS send failed", 0) == 0) {
                    EXPECT_EQ(m.Text, c.Warning);
                }
            }
        }
        dispatch.reset();
    }
}

TEST_F(AprsTest, NoResultWithin120SecondsIsAFailure) {
    Make();
    dispatch->SendAprsData();
    // The two steps bracket the moment of giving up: still waiting at 121 seconds, failed by 123.
    // A change to the polling interval or the limit can move that moment out of the bracket.
    clock.Advance(121000);
    EXPECT_EQ(host.View().AprsLamp, TLampColor::White);
    EXPECT_TRUE(dispatch->AwaitingResult());
    clock.Advance(2000);
    EXPECT_EQ(host.View().AprsLamp, TLampColor::Red);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "APRS send failed: couldn't open aprsResult.txt"), 1);
    EXPECT_FALSE(dispatch->AwaitingResult());
}

TEST_F(AprsTest, ASecondSendWhileWaitingKeepsOnePoll) {
    Make();
    dispatch->SendAprsData();
    clock.Advance(3000);
    dispatch->SendAprsData(); // "Send CWOP Now" while the first result is awaited
    clock.Advance(3000);
    WriteFile(Data(TAprsDispatch::kResultFile), "success");
    clock.Advance(2000);
    EXPECT_EQ(host.View().AprsLamp, TLampColor::Lime);
    // 200 seconds is longer than the wait for a result, so a poll left over from the first send
    // would have timed out by now and turned the lamp red.
    clock.Advance(200000);
    EXPECT_EQ(host.View().AprsLamp, TLampColor::Lime); // no stray poll reports a failure later
    EXPECT_EQ(log.Count("APRS send failed"), 0);
}

TEST_F(AprsTest, FailuresBeforeTheResultTurnTheLampRed) {
    // An empty report stops before the runner is called; a refused start has made its one call.
    // Neither may leave a poll running, or a second failure would follow later.
    const struct {
        const char* Report;
        bool Starts;
        const char* Error;
        size_t Calls;
    } cases[] = {{"", true, "Could not generate APRS data string", 0},
                 {"CW1>APRS:x", false, "Could not start APRS helper process", 1}};
    for (const auto& c : cases) {
        runner.Calls.clear();
        host.AprsString = c.Report;
        runner.StartResult = c.Starts;
        // Set to another colour each time, since the first case leaves the lamp red and the second
        // would then prove nothing.
        host.View().AprsLamp = TLampColor::Green;
        Make();
        dispatch->SendAprsData();
        EXPECT_EQ(runner.Calls.size(), c.Calls);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error, c.Error), 1) << log.Dump();
        EXPECT_EQ(host.View().AprsLamp, TLampColor::Red);
        EXPECT_FALSE(dispatch->AwaitingResult());
        dispatch.reset();
    }
}

TEST_F(AprsTest, NothingIsSentWithoutAConnectedStation) {
    Make();
    host.Connected = false;
    dispatch->SendAprsData();
    host.HasStation = false;
    dispatch->SendAprsData();
    EXPECT_TRUE(runner.Calls.empty());
    // A refused attempt leaves the send tick at 0, so it does not hold back the first report after
    // the station connects.
    EXPECT_EQ(dispatch->LastAprsSendTick(), 0u);
}

TEST_F(AprsTest, TheLampAfterTheSettingsDialog) {
    THttpFactoryScope http;
    settings.AprsAutoServer = true;
    // The last row shows that the download does not depend on sending being enabled, whereas the
    // green lamp does.
    const struct {
        bool Enabled, Connected, Ok;
        TLampColor Lamp;
        int Downloads;
    } cases[] = {{true, true, true, TLampColor::Green, 1},
                 {true, false, false, TLampColor::Gray, 0},
                 {false, true, true, TLampColor::Gray, 1}};
    for (const auto& c : cases) {
        settings.AprsEnabled = c.Enabled;
        host.Connected = c.Connected;
        Make();
        dispatch->AprsSettingsClosed(c.Ok);
        EXPECT_EQ(host.View().AprsLamp, c.Lamp);
        int starts = 0;
        // Starts are added up rather than getters counted, because a getter may exist without
        // having been started. The sum is taken while the dispatcher is alive, and the list is
        // cleared afterwards so the next case counts only its own.
        for (auto* g : http.Made)
            starts += g->Starts;
        EXPECT_EQ(starts, c.Downloads);
        dispatch.reset();
        http.Made.clear();
    }
}

// ---- server lists ----

class ServerListTest : public AprsTest {
protected:
    // In place before a test body can call Make. As a member of the derived class it is destroyed
    // before the inherited dispatcher.
    THttpFactoryScope http;
};

TEST_F(ServerListTest, NothingIsFetchedWithoutAutoServer) {
    settings.AprsAutoServer = false;
    Make();
    dispatch->Start();
    dispatch->DownloadServerList();
    // Two days pass the daily fetch time twice, so this covers the timer as well as the two direct
    // calls above.
    clock.Advance(2 * 86400 * 1000ull);
    EXPECT_TRUE(http.Made.empty());
    EXPECT_EQ(host.View().AprsLamp, TLampColor::Gray);
}

TEST_F(ServerListTest, FetchedAtStartAndDailyFromTheMakersServer) {
    TEnvScope base("BREVIO_SERVER_LIST_URL", "http://127.0.0.1:8089/");
    settings.AprsAutoServer = true;
    Make();
    dispatch->Start();
    ASSERT_EQ(http.Made.size(), 1u);
    TFakeHttpGet* g = http.Last();
    EXPECT_EQ(g->Starts, 1);
    EXPECT_EQ(g->URL, "http://127.0.0.1:8089/weather/tolvane/ServersCwop.txt");
    EXPECT_EQ(g->Agent, std::string(BREVIO_PRODUCT_NAME) + "/" + BREVIO_FILE_VERSION);
    EXPECT_EQ(g->Referer, "");
    EXPECT_FALSE(g->BinaryData);
    EXPECT_FALSE(g->UseCache);
    EXPECT_EQ(g->MaxBodyBytes, 1024u * 1024u); // a list is a few lines
    EXPECT_TRUE(log.Has("Downloading CWOP server list from Quorvel"));

    // Changed on the running dispatcher: the kind of list is read at each fetch, so the next daily
    // download asks for the other file without a restart.
    settings.AprsUseHamServers = true;
    clock.Advance(13 * 3600 * 1000ull + 2000); // 12:00 UTC to just past the next 01:00 UTC
    EXPECT_EQ(http.Made.size(), 1u);           // one getter, reused
    EXPECT_EQ(g->Starts, 2);
    EXPECT_EQ(g->URL, "http://127.0.0.1:8089/weather/tolvane/ServersAprs.txt");
    EXPECT_TRUE(log.Has("Downloading APRS server list from Quorvel"));
}

TEST_F(ServerListTest, AReceivedListReplacesTheFileOfItsKind) {
    settings.AprsAutoServer = true;
    Make();
    const struct {
        bool Ham;
        const char* Body;
        const char* File;
        const char* Saved; // null: the old file stays
    } cases[] = {
        {false, "cwop.example.net,14580\nfallback.example.net,23\n", "ServersCwop.txt",
         "cwop.example.net,14580\r\nfallback.example.net,23\r\n"},
        {true, "rotate.example.org,14580\r\nsecond.example.org,14580", "ServersAprs.txt",
         "rotate.example.org,14580\r\nsecond.example.org,14580\r\n"},
        {false, "\r\ncwop.example.net,14580\r\n", "ServersCwop.txt", nullptr},
        {true, "", "ServersAprs.txt", nullptr},
    };
    // One dispatcher serves all cases. Saved lists get CR LF line ends, also after a last line
    // that had none. A body that is empty or begins with a blank line leaves the old file, yet the
    // download is still logged and shown as done.
    for (const auto& c : cases) {
        log.Messages.clear();
        host.StatusMessages.clear();
        WriteFile(Data(c.File), "old,1\r\n");
        settings.AprsUseHamServers = c.Ham;
        dispatch->DownloadServerList();
        http.Last()->Answer(c.Body);
        EXPECT_EQ(ReadFile(Data(c.File)), c.Saved ? c.Saved : "old,1\r\n") << c.Body;
        EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Downloaded server list from Quorvel"), 1);
        EXPECT_EQ(host.StatusMessages, std::vector<std::string>{"Downloaded server list from Quorvel"});
    }
}

TEST_F(ServerListTest, AFailedDownloadKeepsTheFile) {
    settings.AprsAutoServer = true;
    WriteFile(Data("ServersCwop.txt"), "old,1\r\n");
    Make();
    dispatch->DownloadServerList();
    http.Last()->Fail("Connection refused");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "Failed downloading server list from Quorvel"), 1);
    EXPECT_EQ(ReadFile(Data("ServersCwop.txt")), "old,1\r\n");
    // An error that quotes the server is logged as one clean, bounded line.
    dispatch->DownloadServerList();
    http.Last()->Fail("server replied: Not Found\r\nX-Forged: 1\x1b]0;" + std::string(300, 'z'));
    // The cleaned text before the z's is 42 characters long, so 158 of the 300 z's fit within the
    // limit of 200; the three dots come on top of it.
    EXPECT_EQ(log.Count(TDiagnosticLevel::Verbose,
                        "server replied: Not Found  X-Forged: 1 ]0;" + std::string(200 - 42, 'z') + "..."),
              1)
        << log.Dump();
}

} // namespace

namespace {

// Lists names at the top level only, so files written inside the data folder do not show up, and
// the set makes the comparison independent of directory order.
std::set<std::string> Entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.insert(e.path().filename().string());
    return names;
}

TEST_F(ServerListTest, NothingLandsInTheWorkingFolder) {
    settings.AprsAutoServer = true;
    // Taken after the fixture has created its data and bin folders, so these are part of the
    // expected content.
    const std::set<std::string> before = Entries(work.Path());
    Make();
    dispatch->Start();
    http.Last()->Answer("cwop.example.net,14580\r\n");
    // A result skerra would leave in the working folder is not ours to read.
    dispatch->SendAprsData();
    WriteFile(work.File("aprsResult.txt"), "success");
    clock.Advance(2000);
    EXPECT_TRUE(dispatch->AwaitingResult());
    // The test's own file must go, or the final comparison would find an entry that the dispatcher
    // did not create.
    std::filesystem::remove(work.File("aprsResult.txt"));
    WriteFile(Data("aprsResult.txt"), "success");
    clock.Advance(2000);
    EXPECT_EQ(host.View().AprsLamp, TLampColor::Lime);
    EXPECT_EQ(ReadFile(Data("ServersCwop.txt")), "cwop.example.net,14580\r\n");
    EXPECT_EQ(Entries(work.Path()), before);
}

} // namespace

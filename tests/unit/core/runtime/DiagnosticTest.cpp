// The diagnostic log: level sets, delivery to listeners, the method stack, and the
// file and queue listeners.
#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uOsInfo.h"
#include "uVirtualClock.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {
struct TReceived {
    TDiagnosticLevel Level;
    std::string Text;
};

// A handler object; two instances share one routine, as two windows of one class would.
struct TRecorder {
    std::vector<TReceived> Got;
    void Receive(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
        Got.push_back({level, message});
    }
    void Other(TDiagnostic*, TDiagnosticLevel, const std::string&) {}
};

class DiagnosticTest : public ::testing::Test {
protected:
    // 2026-06-15 12:00:00.000 UTC; the tests run with TZ=UTC0, so local time is the same.
    DiagnosticTest() : clock(46188.5) {
        clock.Install();
        TDiagnostic::Instance().ResetForTests();
        dir = fs::temp_directory_path() /
              ("brevio-diag-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~DiagnosticTest() override {
        TDiagnostic::Instance().ResetForTests();
        fs::remove_all(dir);
    }
    TDiagnostic& log() { return TDiagnostic::Instance(); }

    static std::string ReadAll(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }

    TVirtualClock clock;
    fs::path dir;
};
} // namespace

TEST_F(DiagnosticTest, LevelsUpToAndLabels) {
    struct {
        uint8_t Arg;
        TDiagnosticLevels Expected;
    } cases[] = {{0, 0x0001},  {5, 0x003F},   {6, 0x007F},  {9, 0x03FF},
                 {10, 0x03FF}, {200, 0x03FF}, {255, 0x03FF}};
    for (const auto& c : cases)
        EXPECT_EQ(TDiagnostic::LevelsUpTo(c.Arg), c.Expected) << "LevelsUpTo(" << int(c.Arg) << ")";

    EXPECT_EQ(TDiagnostic::LevelText(TDiagnosticLevel::Serious), "** Serious   ");
    EXPECT_EQ(TDiagnostic::LevelText(TDiagnosticLevel::PostCondition), "PostCondition");
    EXPECT_EQ(TDiagnostic::LevelText(TDiagnosticLevel::Debug), "Debug        ");
    EXPECT_EQ(TDiagnostic::LevelText(static_cast<TDiagnosticLevel>(10)), "UNKNOWN      ");
    for (int n = 0; n <= 255; ++n)
        EXPECT_EQ(TDiagnostic::LevelText(static_cast<TDiagnosticLevel>(n)).size(), 13u) << n;
}

TEST_F(DiagnosticTest, DeliversByLevelAndForcesStartUpAndShutDown) {
    TRecorder upToWarning, upToError;
    log().AddListener(TDiagnostic::LevelsUpTo(6), Bind<&TRecorder::Receive>(&upToWarning));
    log().AddListener(TDiagnostic::LevelsUpTo(5), Bind<&TRecorder::Receive>(&upToError));

    log().Notify(TDiagnosticLevel::Warning, "w");
    log().Notify(TDiagnosticLevel::Error, "e");
    log().Notify(TDiagnosticLevel::Info, "i");
    ASSERT_EQ(upToWarning.Got.size(), 2u);
    EXPECT_EQ(upToWarning.Got[0].Text, "w");
    ASSERT_EQ(upToError.Got.size(), 1u);
    EXPECT_EQ(upToError.Got[0].Text, "e");

    upToWarning.Got.clear();
    upToError.Got.clear();
    log().StartUp("Brevio 1.2.3.22");
    log().ShutDown();
    const std::vector<std::string> expected = {"", "*** Program starting up: Brevio 1.2.3.22 ***",
                                               OsVersionLabel() + " = " + TDiagnostic::WindowsVersion(),
                                               "*** Program shutting down ***"};
    for (const TRecorder* r : {&upToWarning, &upToError}) {
        ASSERT_EQ(r->Got.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(r->Got[i].Level, TDiagnosticLevel::Info);
            EXPECT_EQ(r->Got[i].Text, expected[i]);
        }
    }
}

TEST_F(DiagnosticTest, ConditionAndBugTexts) {
    TRecorder r;
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&r));
    log().ReportBug("TConvertUtils.Temp", "unit 7");
    log().PreConditionFailed("TStation.RequestLoop", 1);
    log().PostConditionFailed("TVpClient.Send(str)", 12);
    ASSERT_EQ(r.Got.size(), 3u);
    EXPECT_EQ(r.Got[0].Level, TDiagnosticLevel::Bug);
    EXPECT_EQ(r.Got[0].Text, "TConvertUtils.Temp: unit 7");
    EXPECT_EQ(r.Got[1].Level, TDiagnosticLevel::PreCondition);
    EXPECT_EQ(r.Got[1].Text, "TStation.RequestLoop: PreCondition 1 failed");
    EXPECT_EQ(r.Got[2].Level, TDiagnosticLevel::PostCondition);
    EXPECT_EQ(r.Got[2].Text, "TVpClient.Send(str): PostCondition 12 failed");
}

TEST_F(DiagnosticTest, SeriousCarriesTheMethodStackNewestFirst) {
    TRecorder r;
    log().AddListener(TDiagnostic::LevelsUpTo(0), Bind<&TRecorder::Receive>(&r));
    log().Notify(TDiagnosticLevel::Serious, "empty stack");
    log().PushMethod("TVpClient.ProcessRequestQueue(bool)");
    log().PushMethod("TComm.AddPktDef(str,str,int)");
    log().Notify(TDiagnosticLevel::Serious, "boom");
    log().Notify(TDiagnosticLevel::Serious, "forced", true);
    ASSERT_EQ(r.Got.size(), 3u);
    EXPECT_EQ(r.Got[0].Text, "empty stack\r\n\t");
    EXPECT_EQ(r.Got[1].Text, "boom\r\n\tTComm.AddPktDef(str,str,int)<-TVpClient.ProcessRequestQueue(bool)");
    EXPECT_EQ(r.Got[2].Text, "forced\r\n\tTComm.AddPktDef(str,str,int)<-TVpClient.ProcessRequestQueue(bool)");
}

TEST_F(DiagnosticTest, MethodStackFullDropsOldestAndEmptyPopWarns) {
    TRecorder r;
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&r));
    for (int i = 1; i <= 31; ++i)
        log().PushMethod("M" + std::to_string(i));
    ASSERT_EQ(r.Got.size(), 1u);
    EXPECT_EQ(r.Got[0].Level, TDiagnosticLevel::Warning);
    EXPECT_EQ(r.Got[0].Text, "Method stack full");
    EXPECT_EQ(log().StackDepth(), 30);
    const std::string stack = log().MethodStack();
    EXPECT_EQ(stack.rfind("M31<-M30<-", 0), 0u) << stack;
    EXPECT_EQ(stack.size() - stack.rfind("<-M2"), 4u) << "M2 is the oldest left: " << stack;
    EXPECT_EQ(stack.find("<-M1<-"), std::string::npos);

    for (int i = 0; i < 30; ++i)
        log().PopMethod();
    EXPECT_EQ(log().StackDepth(), 0);
    EXPECT_EQ(log().MethodStack(), "");
    r.Got.clear();
    log().PopMethod("anything");
    EXPECT_EQ(log().StackDepth(), 0);
    ASSERT_EQ(r.Got.size(), 1u);
    EXPECT_EQ(r.Got[0].Level, TDiagnosticLevel::Warning);
    EXPECT_EQ(r.Got[0].Text, "Method stack empty before Pop");
}

TEST_F(DiagnosticTest, TraceStaysOnTheStackWhenAnExceptionLeaves) {
    try {
        TMethodTrace outer("TStation.Outer");
        { TMethodTrace inner("TStation.Inner(int)"); }
        EXPECT_EQ(log().MethodStack(), "TStation.Outer");
        throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(log().StackDepth(), 1);
    EXPECT_EQ(log().MethodStack(), "TStation.Outer");
}

TEST_F(DiagnosticTest, RemoveListenerMatchesTheRoutineOnly) {
    TRecorder a, b, never;
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&a));
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&b));

    // A routine that was never added: nothing changes.
    log().RemoveListener(Bind<&TRecorder::Other>(&a));
    EXPECT_EQ(log().ListenerCount(), 2u);
    log().Notify(TDiagnosticLevel::Info, "still here");
    EXPECT_EQ(a.Got.size(), 1u);
    EXPECT_EQ(b.Got.size(), 1u);

    // Same routine, other object: both registrations go.
    log().RemoveListener(Bind<&TRecorder::Receive>(&never));
    EXPECT_EQ(log().ListenerCount(), 0u);
    log().Notify(TDiagnosticLevel::Info, "gone", true);
    EXPECT_EQ(a.Got.size(), 1u);
}

TEST_F(DiagnosticTest, RemoveListenerOfLeavesOtherObjectsOfTheRoutine) {
    TRecorder a, b;
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&a));
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&b));
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Other>(&a));

    log().RemoveListenerOf(Bind<&TRecorder::Receive>(&a));
    log().Notify(TDiagnosticLevel::Info, "after");
    EXPECT_TRUE(a.Got.empty()) << "a's Receive registration is gone";
    ASSERT_EQ(b.Got.size(), 1u) << "b, same routine, keeps receiving";
    EXPECT_EQ(b.Got[0].Text, "after");
    EXPECT_EQ(log().ListenerCount(), 2u) << "a's other routine stays registered";
}

TEST_F(DiagnosticTest, FileListenerRestartsOnlyPastTheLimit) {
    const std::string line = "2026-06-15 12:00:00:000 Warning      - hello\r\n";
    struct {
        size_t Existing; // bytes in the file before the message; npos: no file
        bool Restarts;
    } cases[] = {{262144, false}, {262145, true}, {0, false}, {std::string::npos, true}};
    for (const auto& c : cases) {
        const fs::path p = dir / "log.txt";
        fs::remove(p);
        std::string before;
        if (c.Existing != std::string::npos) {
            before.assign(c.Existing, 'x');
            std::ofstream(p, std::ios::binary) << before;
        }
        {
            TDiagnosticFileListener file(p.string(), TDiagnostic::LevelsUpTo(6), 256);
            log().Notify(TDiagnosticLevel::Warning, "hello");
            log().Notify(TDiagnosticLevel::Info, "not for the file");
        }
        const std::string after = ReadAll(p);
        if (c.Restarts)
            EXPECT_EQ(after, line) << "existing " << c.Existing;
        else
            EXPECT_TRUE(after == before + line) << "existing " << c.Existing << ", size now " << after.size();
    }
}

TEST_F(DiagnosticTest, FileListenerUsesTheUsersSeparatorsAndSurvivesAMissingFolder) {
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '.';
    FormatSettings().ShortDateFormat = "dd/mm/yyyy";
    FormatSettings().TimeSeparator = '.';
    clock.Advance(1234);
    {
        TDiagnosticFileListener good((dir / "log.txt").string(), TDiagnostic::LevelsUpTo(6), 256);
        TDiagnosticFileListener bad((dir / "no" / "such" / "log.txt").string(), TDiagnostic::LevelsUpTo(6),
                                    256);
        log().Notify(TDiagnosticLevel::Error, "x");
    }
    FormatSettings() = saved;
    // Both listeners share a routine: the first destructor already removed both.
    EXPECT_EQ(log().ListenerCount(), 0u);
    // The log that cannot be written says so on the other one.
    EXPECT_EQ(ReadAll(dir / "log.txt"), "15.06.2026 12.00.01.234 Error        - x\r\n"
                                        "15.06.2026 12.00.01.234 Warning      - Could not open log file " +
                                            (dir / "no" / "such" / "log.txt").string() +
                                            " (No such file or directory)\r\n");
    EXPECT_FALSE(fs::exists(dir / "no"));
}

TEST_F(DiagnosticTest, ALogFileThatCannotBeWrittenIsToldOnceAnHourAndWhenItWorksAgain) {
    const fs::path p = dir / "log.txt";
    fs::create_directory(p); // the name is taken: every line fails
    TRecorder others;
    log().AddListener(TDiagnostic::LevelsUpTo(9), Bind<&TRecorder::Receive>(&others));
    TDiagnosticFileListener file(p.string(), TDiagnostic::LevelsUpTo(9), 256);
    auto told = [&](TDiagnosticLevel level, const std::string& text) {
        int n = 0;
        for (const TReceived& r : others.Got)
            n += r.Level == level && r.Text.find(text) != std::string::npos;
        return n;
    };
    // A line every minute for two hours and a half.
    for (int minute = 0; minute < 150; ++minute) {
        log().Notify(TDiagnosticLevel::Info, "line " + std::to_string(minute));
        clock.Advance(60000);
    }
    EXPECT_EQ(told(TDiagnosticLevel::Warning, "Could not open log file " + p.string()), 3);
    // The system's own reason: "Is a directory" on Linux, the Windows C runtime's own text there.
    errno = 0;
    std::fstream probe(p, std::ios::in | std::ios::out | std::ios::binary);
    const std::string reason = std::strerror(errno);
    EXPECT_EQ(told(TDiagnosticLevel::Warning, reason), 3) << reason;

    fs::remove(p);
    log().Notify(TDiagnosticLevel::Info, "back");
    EXPECT_EQ(told(TDiagnosticLevel::Info, "Writing file " + p.string() + " works again"), 1);
    // The line that found the file working and the news of it are both in the file.
    const std::string text = ReadAll(p);
    EXPECT_NE(text.find("- back\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("works again"), std::string::npos) << text;
    log().RemoveListener(Bind<&TRecorder::Receive>(&others));
}

TEST_F(DiagnosticTest, QueueKeeps150AndDropsFiveAtATime) {
    TDiagnosticQueueListener queue(TDiagnostic::LevelsUpTo(6));
    EXPECT_EQ(queue.MaxLines, 150);
    for (int i = 1; i <= 150; ++i)
        log().Notify(TDiagnosticLevel::Warning, "m" + std::to_string(i));
    log().Notify(TDiagnosticLevel::Verbose, "not queued");
    ASSERT_EQ(queue.Lines.size(), 150u);
    EXPECT_EQ(queue.Lines.front(), "12:00:00:000 Warning      - m1");

    clock.Advance(61001);
    log().Notify(TDiagnosticLevel::Error, "newest");
    ASSERT_EQ(queue.Lines.size(), 146u);
    EXPECT_EQ(queue.Lines.front(), "12:00:00:000 Warning      - m6");
    EXPECT_EQ(queue.Lines.back(), "12:01:01:001 Error        - newest");
}

TEST(WindowsVersionTest, NamesFromPlatformAndVersion) {
    struct {
        uint32_t Platform, Major, Minor, Build;
        const char* ServicePack;
        const char* Expected;
    } cases[] = {
        {0, 3, 10, 1, "", "Windows Win32s (v. 3.10.1 )"},
        {1, 4, 0, 950, " B ", "Windows 95 OSR2 (v. 4.0.950  B )"},
        {1, 4, 0, 950, "C", "Windows 95 (v. 4.0.950 C)"},
        {1, 4, 10, 2222, "A ", "Windows 98SE (v. 4.10.2222 A )"},
        {1, 4, 10, 1998, "", "Windows 98 (v. 4.10.1998 )"},
        {1, 4, 90, 3000, "", "Windows Me (v. 4.90.3000 )"},
        {1, 4, 50, 1, "", "Windows  (v. 4.50.1 )"},
        {2, 3, 51, 1057, "", "Windows NT3 (v. 3.51.1057 )"},
        {2, 4, 0, 1381, "Service Pack 6", "Windows NT4 (v. 4.0.1381 Service Pack 6)"},
        {2, 5, 0, 2195, "Service Pack 4", "Windows 2000 (v. 5.0.2195 Service Pack 4)"},
        {2, 5, 1, 2600, "Service Pack 3", "Windows XP (v. 5.1.2600 Service Pack 3)"},
        {2, 5, 2, 3790, "", "Windows 2003 (v. 5.2.3790 )"},
        {2, 6, 1, 7601, "Service Pack 1", "Windows Vista (v. 6.1.7601 Service Pack 1)"},
        {2, 10, 0, 19045, "", "Windows  (v. 10.0.19045 )"},
        {3, 5, 0, 1, "", "Windows WinCE (v. 5.0.1 )"},
        {7, 1, 2, 3, "x", "Windows Platform:7 (v. 1.2.3 x)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDiagnostic::WindowsVersionOf(c.Platform, c.Major, c.Minor, c.Build, c.ServicePack),
                  c.Expected);
}

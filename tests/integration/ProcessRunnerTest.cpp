// Starting real programs through TWindowsUtils and the QProcess runner: argument
// lists arrive intact, the working-directory and search rules, waiting with a
// time-out that leaves the program running, watched starts, and failures.
#include "IntegrationSupport.h"
#include "uQtProcessRunner.h"
#include "uWindowsUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The two paths below are built from this one, which works because constants in one source file
// are initialised from top to bottom; keep it first.
const std::string kHelperDir = BREVIO_HELPER_DIR;
const std::string kEcho = kHelperDir + "/helper_echo_args";
const std::string kSleep = kHelperDir + "/helper_sleep_marker";

// One parsed record: the first item is the working directory the program saw, the second its own
// path, and the rest its arguments in order.
struct TEchoed {
    std::string Cwd, Program;
    std::vector<std::string> Args;
};

// Reads the helper_echo_args record ("<length>:<bytes>\n" items).
bool ReadEcho(const QString& path, TEchoed& out) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const std::string text = f.readAll().toStdString();
    std::vector<std::string> items;
    size_t pos = 0;
    // Each item is taken by its length, not by looking for the newline, so an argument may itself
    // hold newlines, colons or nothing at all. For "3:one\n" the colon is at 1 and the length is
    // 3, so "one" is taken from 2 and pos moves to 1 + 1 + 3 + 1 = 6, the start of the next item.
    while (pos < text.size()) {
        const size_t colon = text.find(':', pos);
        if (colon == std::string::npos)
            return false;
        const size_t len = std::stoul(text.substr(pos, colon - pos));
        items.push_back(text.substr(colon + 1, len));
        pos = colon + 1 + len + 1;
    }
    // An empty file ends up here as well. The result is filled in only after this check, so a
    // failed read leaves the caller's record as it was.
    if (items.size() < 2)
        return false;
    out.Cwd = items[0];
    out.Program = items[1];
    out.Args.assign(items.begin() + 2, items.end());
    return true;
}

class ProcessRunnerTest : public ::testing::Test {
protected:
    ProcessRunnerTest() {
        runner.Install();
        // Remembered before a test can change it, because the current directory belongs to the
        // whole process and not to one test.
        savedCwd = QDir::currentPath();
        outFile = tmp.filePath("echo.txt");
        // Started programs inherit this variable, which is how the echo helper learns where to
        // write its record.
        qputenv("BREVIO_HELPER_OUT", outFile.toLocal8Bit());
    }
    ~ProcessRunnerTest() override {
        // Runs before the members are destroyed, so the process has left the temporary folder by
        // the time tmp removes it.
        QDir::setCurrent(savedCwd);
        qunsetenv("BREVIO_HELPER_OUT");
    }
    bool WaitEcho(TEchoed& e) {
        // A record left by an earlier start would end this wait at once, so a test that starts the
        // helper again has to remove the file first. After a time-out nothing is read and e stays
        // unchanged.
        return WaitFor([&] { return QFile::exists(outFile); }, 10000) && ReadEcho(outFile, e);
    }
    // A copy of the echo helper under another name in a folder of its own.
    std::string CopyEchoTo(const QString& folder, const QString& name) {
        QDir().mkpath(folder);
        const QString target = folder + "/" + name;
        QFile::copy(QString::fromStdString(kEcho), target);
        // Adds the owner's execute bit to whatever permissions the copy already has.
        QFile::setPermissions(target, QFile::permissions(target) | QFileDevice::ExeOwner);
        // Returns the folder, not the file, with symbolic links resolved so that it can be
        // compared with the directory a started program reports.
        return QDir(folder).canonicalPath().toStdString();
    }

    TQtProcessRunner runner;
    QTemporaryDir tmp;
    QString savedCwd, outFile;
};
} // namespace

TEST_F(ProcessRunnerTest, ArgumentsArriveIntactAndTheFolderOfTheFileIsTheWorkingDirectory) {
    ASSERT_TRUE(tmp.isValid());
    // Each entry would be changed by a shell or by joining and splitting a command line: runs of
    // blanks, both kinds of quotes, an empty argument, shell metacharacters, a trailing backslash,
    // control characters and a leading dash.
    const std::vector<std::string> args = {"N0CALL-1",
                                           "with two  blanks",
                                           "\"double\" and 'single' quotes",
                                           "",
                                           "$HOME `id` ; rm -rf x | y > z & %PATH% *",
                                           "back\\slash\\",
                                           "tab\tand\nnewline",
                                           "-d"};
    ASSERT_TRUE(TWindowsUtils::Run(kEcho, args, TShowMode::Hidden));
    TEchoed e;
    ASSERT_TRUE(WaitEcho(e));
    EXPECT_EQ(e.Args, args);
    EXPECT_EQ(e.Cwd, QDir(QString::fromStdString(kHelperDir)).canonicalPath().toStdString());
}

TEST_F(ProcessRunnerTest, ABareNameRunsFromPathAndNeverFromTheCurrentDirectory) {
    ASSERT_TRUE(tmp.isValid());
    // A copy planted in the folder we were started from must never run.
    const std::string inCwd = CopyEchoTo(tmp.filePath("cwd"), "brevio-probe");
    const std::string onPath = CopyEchoTo(tmp.filePath("bin"), "brevio-probe");
    const QByteArray oldPath = qgetenv("PATH");
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(inCwd)));

    // Along PATH: that copy runs, and inherits the current directory.
    qputenv("PATH", QByteArray(onPath.c_str()) + ":" + oldPath);
    ASSERT_TRUE(TWindowsUtils::Run("brevio-probe", {"one"}, TShowMode::Hidden));
    TEchoed e;
    ASSERT_TRUE(WaitEcho(e));
    // Both copies have the same name, so only the full path tells which one ran.
    EXPECT_EQ(e.Program, onPath + "/brevio-probe");
    EXPECT_EQ(e.Cwd, inCwd);
    EXPECT_EQ(e.Args, std::vector<std::string>{"one"});

    // Not on PATH: nothing starts, even where PATH names the current directory.
    for (const QByteArray& path :
         {oldPath, ":" + oldPath, ".:" + oldPath, oldPath + ":", QByteArray("cwd")}) {
        // An empty PATH entry, made here by a leading or trailing colon, traditionally means the
        // current directory, just as "." does; the last value is a relative folder name.
        SCOPED_TRACE(path.toStdString());
        // The successful start above left its record here, which would spoil the check after the
        // loop and the wait for the third start.
        QFile::remove(outFile);
        qputenv("PATH", path);
        EXPECT_FALSE(TWindowsUtils::Run("brevio-probe", {"two"}, TShowMode::Hidden));
        EXPECT_FALSE(TWindowsUtils::RunAndWait("brevio-probe", {"two"}, 10000, TShowMode::Hidden));
    }
    qputenv("PATH", oldPath);
    EXPECT_FALSE(QFile::exists(outFile));

    // A relative folder is taken from the current directory, and becomes the working directory.
    const std::string elsewhere = QDir(tmp.path()).canonicalPath().toStdString();
    // One level up from the planted copy, so "cwd/brevio-probe" leads to it, and the expected
    // working directory differs from the current one.
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(elsewhere)));
    ASSERT_TRUE(TWindowsUtils::Run("cwd/brevio-probe", {"three"}, TShowMode::Hidden));
    ASSERT_TRUE(WaitEcho(e));
    EXPECT_EQ(e.Cwd, inCwd);
    EXPECT_EQ(e.Args, std::vector<std::string>{"three"});
}

TEST_F(ProcessRunnerTest, RunAndWaitWaitsForTheEndOrTheTimeOutAndNeverStopsTheProgram) {
    ASSERT_TRUE(tmp.isValid());
    // A quick program: the wait ends with it, so its output is there on return.
    ASSERT_TRUE(TWindowsUtils::RunAndWait(kEcho, {"quick"}, 20000, TShowMode::Minimized));
    EXPECT_TRUE(QFile::exists(outFile));

    // A program that outlives the time-out: true on return, still running, finishing later.
    const QString marker = tmp.filePath("marker.txt");
    // The wait of 300 ms is far shorter than the 1500 handed to the helper, which leaves room to
    // see that the marker is still absent on return.
    ASSERT_TRUE(TWindowsUtils::RunAndWait(kSleep, {"1500", marker.toStdString()}, 300, TShowMode::Minimized));
    EXPECT_FALSE(QFile::exists(marker)) << "returned at the time-out, before the program ended";
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(marker); }, 15000)) << "the program was left running";
}

TEST_F(ProcessRunnerTest, WatchedStartsReportOnTheMainThread) {
    ASSERT_TRUE(tmp.isValid());
    // Called separates "no report yet" from a report whose Finished is false, which is what a
    // time-out gives.
    struct TResult {
        bool Called = false;
        bool Finished = false;
        QThread* Thread = nullptr;
    } quick, slow, cancelled;
    auto handler = [](TResult& r) {
        // The handler keeps a reference to its result, so the three results have to outlive the
        // watches.
        return [&r](const TProcessEnd& end) {
            r.Called = true;
            r.Finished = end.Finished;
            r.Thread = QThread::currentThread();
        };
    };
    const QString marker = tmp.filePath("watched.txt");
    const uint32_t q = TWindowsUtils::RunWatched(kEcho, {"w"}, 20000, TShowMode::Hidden, handler(quick));
    const uint32_t s = TWindowsUtils::RunWatched(kSleep, {"1500", marker.toStdString()}, 300,
                                                 TShowMode::Hidden, handler(slow));
    const uint32_t c = TWindowsUtils::RunWatched(kEcho, {"c"}, 20000, TShowMode::Hidden, handler(cancelled));
    ASSERT_NE(q, 0u);
    ASSERT_NE(s, 0u);
    ASSERT_NE(c, 0u);
    EXPECT_NE(q, s);
    // The event loop has not run since the starts, so a call seen by now could only have come from
    // within RunWatched.
    EXPECT_FALSE(quick.Called) << "never from inside the start";
    // Cancelled before WaitFor lets the event loop run, so its end cannot have been reported yet.
    runner.CancelWatch(c);

    ASSERT_TRUE(WaitFor([&] { return quick.Called && slow.Called; }, 15000));
    EXPECT_TRUE(quick.Finished);
    EXPECT_FALSE(slow.Finished) << "the time-out came first";
    EXPECT_EQ(quick.Thread, QCoreApplication::instance()->thread());
    EXPECT_EQ(slow.Thread, QCoreApplication::instance()->thread());
    EXPECT_FALSE(QFile::exists(marker));
    EXPECT_TRUE(WaitFor([&] { return QFile::exists(marker); }, 15000)) << "the program was left running";
    // Checked last, after both waits have given a stray report time to arrive.
    EXPECT_FALSE(cancelled.Called);
}

TEST_F(ProcessRunnerTest, WhatCannotStartReportsFalse) {
    ASSERT_TRUE(tmp.isValid());
    const QString notExecutable = tmp.filePath("data.txt");
    {
        // The inner scope closes the file, so its text is written out before anything tries to
        // start it.
        QFile f(notExecutable);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a program\n");
    }
    // In order: a path that does not exist, a bare name that is not found, an existing file
    // without execute permission, and an empty name.
    const std::vector<std::string> missing = {"/nonexistent/folder/program", "brevio-no-such-program",
                                              notExecutable.toStdString(), ""};
    for (const std::string& file : missing) {
        EXPECT_FALSE(TWindowsUtils::Run(file, {"x"}, TShowMode::Hidden)) << file;
        EXPECT_FALSE(TWindowsUtils::RunAndWait(file, {"x"}, 1000, TShowMode::Hidden)) << file;
        bool called = false;
        // A failed start is told by the id 0 alone; the handler is not called in addition.
        EXPECT_EQ(TWindowsUtils::RunWatched(file, {}, 1000, TShowMode::Hidden,
                                            [&](const TProcessEnd&) { called = true; }),
                  0u)
            << file;
        EXPECT_FALSE(called);
    }
    // Start with no platform runner bound: nothing starts.
    TProcesses::SetRunner(nullptr);
    // The same helper starts in the other tests, so false here comes from the missing runner.
    EXPECT_FALSE(TWindowsUtils::Run(kEcho, {}, TShowMode::Hidden));
    runner.Install();
}

TEST_F(ProcessRunnerTest, WebAddressesGoToTheUrlOpenerAsOneArgument) {
    ASSERT_TRUE(tmp.isValid());
    // The echo helper stands in for the opener, so what the opener is given can be read back from
    // its record.
    runner.SetUrlOpener(QString::fromStdString(kEcho));
    const std::string url = "https://www.example.org/brevio/download page.html?a=1&b=\"2\";c=$x";
    ASSERT_TRUE(TWindowsUtils::Run(url, {"ignored"}, TShowMode::Normal));
    TEchoed e;
    ASSERT_TRUE(WaitEcho(e));
    // A single element shows that the blank, quotes and semicolon did not split the address, and
    // that the caller's own argument was dropped.
    EXPECT_EQ(e.Args, std::vector<std::string>{url});

    runner.SetUrlOpener("brevio-no-such-opener");
    EXPECT_FALSE(TWindowsUtils::Run(url, {}, TShowMode::Normal));
}

TEST(ProcessRunnerInstallTest, ReportsOurOwnProgramFileAndItsVersionTexts) {
    TQtProcessRunner runner;
    runner.Install();
    const std::string self = TWindowsUtils::ProgramFileName();
    EXPECT_EQ(self, QCoreApplication::applicationFilePath().toStdString());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(self)));
    EXPECT_FALSE(TWindowsUtils::GetFileVersion(self).empty());
    // The helper exists, yet its version text is empty, while our own program file has one.
    EXPECT_EQ(TWindowsUtils::GetFileVersion(kEcho), "");
}

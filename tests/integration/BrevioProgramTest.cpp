// The brevio program's command line and start: the options, the one line it leaves
// where no window can be opened, and a window run (offscreen) that a signal ends in
// order, with the window's placement saved.
#include "IntegrationSupport.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace {

// For runs that end by themselves: the caller gets exit code, standard output and standard error
// together. Tests that must act on a program while it is up start it through QProcess instead.
TRun Brevio(const QStringList& args, const QProcessEnvironment& env) {
    return RunProgram(QString(BREVIO_BIN_DIR) + "/brevio", args, 10000, env);
}

// An environment with no display of any kind.
QProcessEnvironment NoDisplay() {
    // The rest of the system environment stays. QT_QPA_PLATFORM goes too, because an inherited
    // "offscreen" would let the window open and the run without a display would not end with 2.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    return env;
}

// A file that cannot be opened reads as an empty string, so a wait can poll for the log before the
// program has created it.
std::string ReadFile(const QString& path) {
    std::ifstream f(path.toStdString());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(BrevioProgram, WithoutADisplayItSaysSoInOneLineAndExits2) {
    QTemporaryDir dir;
    // Without --headless the program wants its window, which is what fails here.
    const TRun r = Brevio({"--data-dir", dir.path()}, NoDisplay());
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Err, "no display available; run brevio --headless\n");
    EXPECT_EQ(r.Out, "");
}

TEST(BrevioProgram, CommandLine) {
    // Every text in out must be found, in any order. An empty out or err means that stream is not
    // checked, so the refused command lines are judged by exit code and error text alone.
    struct Case {
        QStringList args;
        int code;
        std::vector<std::string> out; // texts the standard output holds
        std::string err;              // a text standard error holds
    } cases[] = {
        {{"--help"},
         0,
         {"Usage: brevio", "--headless", "--data-dir <DIR>", "--quiet", "--verbose", "--help", "--version",
          "--set <Section.Key=Value>", "--get <Section.Key>", "--list-settings"},
         ""},
        {{"--version"}, 0, {"Brevio 1.2.3.22\n"}, ""},
        {{"--bogus"}, 2, {}, "Unknown option 'bogus'"},
        {{"--headless", "--data-dir"}, 2, {}, "Missing value after '--data-dir'"},
        {{"--headless", "extra"}, 2, {}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
        // With no display in the environment, --help and --version must answer without needing a
        // window.
        const TRun r = Brevio(c.args, NoDisplay());
        const std::string name = c.args.join(' ').toStdString();
        EXPECT_EQ(r.Code, c.code) << name << "\n" << r.Err;
        for (const std::string& text : c.out)
            EXPECT_NE(r.Out.find(text), std::string::npos) << name << ": " << text << "\n" << r.Out;
        if (!c.err.empty()) {
            EXPECT_NE(r.Err.find(c.err), std::string::npos) << name << "\n" << r.Err;
        }
    }
}

TEST(BrevioProgram, TheWindowRunsAndASignalEndsItInOrder) {
    QTemporaryDir dir;
    {
        // The inner block closes the stream, so the settings are on disk before the program
        // starts.
        std::ofstream ini((dir.path() + "/Tolvane.ini").toStdString());
        ini << "[Preferences]\nReadMeAtStart=0\n[COM]\nAutoConnect=0\n";
    }
    QProcessEnvironment env = NoDisplay();
    // NoDisplay took this variable out; offscreen lets the window open without a screen.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString(BREVIO_BIN_DIR) + "/brevio", {"--data-dir", dir.path()});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Up once the log has its start-up banner.
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(dir.path() + "/log.txt").find("Program starting up") != std::string::npos; },
        10000));
    // The condition never holds, so this is a fixed pause of 2.5 seconds and its result does not
    // matter.
    WaitFor([] { return false; }, 2500); // the splash closes and frees itself before the end
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    // A process that SIGTERM simply kills is reported as CrashExit. NormalExit with code 0 shows
    // the program caught the signal and returned by itself.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    // The file written above had no such key, so finding it proves the program saved on its way
    // out.
    const std::string ini = ReadFile(dir.path() + "/Tolvane.ini");
    EXPECT_NE(ini.find("TFormMainWidth="), std::string::npos) << "placement saved on the way out\n" << ini;
    EXPECT_EQ(ReadFile(dir.path() + "/log.txt").find("Unhandled Exception"), std::string::npos);
}

TEST(BrevioProgram, SettingsFromTheCommandLine) {
    QTemporaryDir dir;
    const QString ini = dir.path() + "/Tolvane.ini";
    const QStringList at{"--data-dir", dir.path()};
    // One --set takes several assignments and echoes each as a line.
    TRun r = Brevio(at + QStringList{"--set", "COM.ComMode=0", "COM.TcpPort=5512"}, NoDisplay());
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, "COM.ComMode=0\nCOM.TcpPort=5512\n");
    // The values come back bare, in the order asked for, which is the reverse of the order they
    // were set in.
    r = Brevio(at + QStringList{"--get", "COM.TcpPort", "--get", "COM.ComMode"}, NoDisplay());
    EXPECT_EQ(r.Code, 0) << r.Err;
    EXPECT_EQ(r.Out, "5512\n0\n");

    // The file after the good --set is the baseline: each refused command below must leave it byte
    // for byte the same.
    const std::string before = ReadFile(ini);
    // A bad value or key exits with 1, options that cannot go together with 2. In the second row a
    // known key comes before the unknown one, so the unchanged file shows that a command is
    // applied whole or not at all.
    struct Case {
        QStringList args;
        int code;
        std::string err;
    } cases[] = {
        {{"--set", "COM.TcpPort=port"}, 1, "COM.TcpPort: 'port' is not a good value"},
        {{"--set", "COM.TcpAddress=10.1.1.1", "Bogus.Key=1"}, 1, "unknown setting Bogus.Key"},
        {{"--get", "COM.TcpPort", "--set", "COM.TcpPort=1"}, 2, "exclude each other"},
        {{"--headless", "--list-settings"}, 2, "exclude each other"},
    };
    for (const Case& c : cases) {
        r = Brevio(at + c.args, NoDisplay());
        EXPECT_EQ(r.Code, c.code) << c.args.join(' ').toStdString() << "\n" << r.Err;
        EXPECT_NE(r.Err.find(c.err), std::string::npos) << r.Err;
        EXPECT_EQ(ReadFile(ini), before) << c.args.join(' ').toStdString();
    }
}

TEST(BrevioProgram, ASecondBrevioOnOneFolderExits3AndTheFirstRunsOn) {
    QTemporaryDir dir;
    const QString ini = dir.path() + "/Tolvane.ini";
    {
        // A data logger that refuses the connection: the first brevio keeps trying.
        std::ofstream f(ini.toStdString());
        f << "[COM]\nComMode=0\nTcpAddress=127.0.0.1\nTcpPort=1\n";
    }
    QProcess first;
    first.setProcessEnvironment(NoDisplay());
    first.start(QString(BREVIO_BIN_DIR) + "/brevio", {"--headless", "--quiet", "--data-dir", dir.path()});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The first must be up before the second starts, or it would be open which of the two gets the
    // folder.
    ASSERT_TRUE(WaitFor(
        [&] { return ReadFile(dir.path() + "/log.txt").find("Program starting up") != std::string::npos; },
        10000));
    // Built only now because the process number exists once the first has started. Both refusals
    // below begin with this text.
    const std::string running =
        "Brevio is already running on this data folder (process " + std::to_string(first.processId()) + ")";

    TRun second = Brevio({"--headless", "--data-dir", dir.path()}, NoDisplay());
    EXPECT_EQ(second.Code, 3);
    EXPECT_EQ(second.Err, running + "\n");

    // Changing a setting now would be undone by the running program's next save.
    const std::string settings = ReadFile(ini);
    TRun set = Brevio({"--data-dir", dir.path(), "--set", "COM.TcpPort=2"}, NoDisplay());
    EXPECT_EQ(set.Code, 3);
    EXPECT_NE(set.Err.find(running + ": stop it before changing settings"), std::string::npos) << set.Err;
    EXPECT_EQ(ReadFile(ini), settings);
    // Reading is fine.
    TRun get = Brevio({"--data-dir", dir.path(), "--get", "COM.TcpPort"}, NoDisplay());
    EXPECT_EQ(get.Code, 0) << get.Err;
    // 1 is the port written at the top; 2 would mean the refused change had got through.
    EXPECT_EQ(get.Out, "1\n");

    EXPECT_EQ(first.state(), QProcess::Running);
    const std::string log = ReadFile(dir.path() + "/log.txt");
    EXPECT_EQ(log.find("shutting down"), std::string::npos) << log;
    // Both runs share this folder's log. The wait above already saw the banner, so equal first and
    // last positions mean it stands there exactly once.
    EXPECT_EQ(log.find("Program starting up"), log.rfind("Program starting up")) << "one start in the log";

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return first.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(first.exitCode(), 0);
    // Once it has ended, the folder is free again.
    set = Brevio({"--data-dir", dir.path(), "--set", "COM.TcpPort=2"}, NoDisplay());
    // The same command that ended with 3 above now succeeds.
    EXPECT_EQ(set.Code, 0) << set.Err;
}

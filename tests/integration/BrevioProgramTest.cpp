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

struct TRun {
    int Code = -1;
    std::string Out;
    std::string Err;
};

TRun Brevio(const QStringList& args, const QProcessEnvironment& env) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString(BREVIO_BIN_DIR) + "/brevio", args);
    TRun r;
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput().toStdString();
    r.Err = p.readAllStandardError().toStdString();
    return r;
}

// An environment with no display of any kind.
QProcessEnvironment NoDisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(v);
    return env;
}

std::string ReadFile(const QString& path) {
    std::ifstream f(path.toStdString());
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

} // namespace

TEST(BrevioProgram, WithoutADisplayItSaysSoInOneLineAndExits2) {
    QTemporaryDir dir;
    const TRun r = Brevio({"--data-dir", dir.path()}, NoDisplay());
    EXPECT_EQ(r.Code, 2);
    EXPECT_EQ(r.Err, "no display available; run brevio --headless\n");
    EXPECT_EQ(r.Out, "");
}

TEST(BrevioProgram, CommandLine) {
    struct Case {
        QStringList args;
        int code;
        std::vector<std::string> out; // texts the standard output holds
        std::string err;              // a text standard error holds
    } cases[] = {
        {{"--help"},
         0,
         {"Usage: brevio", "--headless", "--data-dir <DIR>", "--quiet", "--verbose", "--help", "--version"},
         ""},
        {{"--version"}, 0, {"Brevio 1.2.3.22\n"}, ""},
        {{"--bogus"}, 2, {}, "Unknown option 'bogus'"},
        {{"--headless", "--data-dir"}, 2, {}, "Missing value after '--data-dir'"},
        {{"--headless", "extra"}, 2, {}, "unexpected argument 'extra'"},
    };
    for (const Case& c : cases) {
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
        std::ofstream ini((dir.path() + "/Tolvane.ini").toStdString());
        ini << "[Preferences]\nReadMeAtStart=0\n[COM]\nAutoConnect=0\n";
    }
    QProcessEnvironment env = NoDisplay();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QString(BREVIO_BIN_DIR) + "/brevio", {"--data-dir", dir.path()});
    ASSERT_TRUE(p.waitForStarted(5000));
    // Up once the log has its start-up banner.
    EXPECT_TRUE(WaitFor(
        [&] { return ReadFile(dir.path() + "/log.txt").find("Program starting up") != std::string::npos; },
        10000));
    WaitFor([] { return false; }, 2500); // the splash closes and frees itself before the end
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(WaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const std::string ini = ReadFile(dir.path() + "/Tolvane.ini");
    EXPECT_NE(ini.find("TFormMainWidth="), std::string::npos) << "placement saved on the way out\n" << ini;
    EXPECT_EQ(ReadFile(dir.path() + "/log.txt").find("Unhandled Exception"), std::string::npos);
}

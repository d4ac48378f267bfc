// Helpers for tests that run real I/O in the Qt event loop.
#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

// Processes events until pred() holds or timeoutMs pass; true if it held.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 5000) {
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// What a program run to its end left: its exit code (-1 when it did not start,
// crashed or hung) and its output.
struct TRun {
    int Code = -1;
    std::string Out;
    std::string Err;
    // The output's non-empty lines.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        size_t start = 0;
        while (start < Out.size()) {
            size_t end = Out.find('\n', start);
            if (end == std::string::npos)
                end = Out.size();
            if (end > start)
                lines.push_back(Out.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }
};

// Runs a program to its end; one that has not ended after timeoutMs is killed.
inline TRun RunProgram(const QString& program, const QStringList& args, int timeoutMs,
                       const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    TRun r;
    if (!p.waitForStarted(5000))
        return r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return r;
    }
    r.Code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.Out = p.readAllStandardOutput().toStdString();
    r.Err = p.readAllStandardError().toStdString();
    return r;
}

// The console simulator as a program, ended when this ends.
class TVpsimProcess {
public:
    static QString Program() { return QString(BREVIO_BIN_DIR) + "/vpsim"; }
    static bool Built() { return QFile::exists(Program()); }

    TVpsimProcess() = default;
    TVpsimProcess(const TVpsimProcess&) = delete;
    TVpsimProcess& operator=(const TVpsimProcess&) = delete;
    ~TVpsimProcess() {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.terminate();
            if (!mProcess.waitForFinished(3000)) {
                mProcess.kill();
                mProcess.waitForFinished(2000);
            }
        }
    }

    // Starts vpsim and waits for the first line it prints, the link it serves
    // ("tcp 127.0.0.1:PORT", "pty /dev/pts/N"); empty when it did not come.
    std::string Start(const QStringList& args) {
        mProcess.start(Program(), args);
        if (!mProcess.waitForStarted(5000))
            return std::string();
        WaitFor([this] { return mProcess.canReadLine() || mProcess.state() == QProcess::NotRunning; }, 5000);
        return mProcess.readLine().trimmed().toStdString();
    }

    // Sends a signal and waits for the end; the exit code, or -1 for a crash or a hang.
    int Stop(int signal) {
        ::kill(static_cast<pid_t>(mProcess.processId()), signal);
        if (!WaitFor([this] { return mProcess.state() == QProcess::NotRunning; }, 5000))
            return -1;
        return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
    }

    // Runs to the end (for option errors and --help).
    int Run(const QStringList& args) {
        mProcess.start(Program(), args);
        if (!mProcess.waitForFinished(5000))
            return -1;
        return mProcess.exitStatus() == QProcess::NormalExit ? mProcess.exitCode() : -1;
    }

    QProcess& Process() { return mProcess; }

private:
    QProcess mProcess;
};

// The process seam over QProcess: programs start detached with an argument list
// (never through a shell), and are watched by their process id, so a program that
// outlives a time-out - or Brevio itself - keeps running.
#pragma once

#include "uProcessRunner.h"

#include <QDeadlineTimer>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <vector>

class TQtProcessRunner : public IProcessRunner {
public:
    TQtProcessRunner();
    ~TQtProcessRunner() override; // unbinds itself when it was installed
    TQtProcessRunner(const TQtProcessRunner&) = delete;
    TQtProcessRunner& operator=(const TQtProcessRunner&) = delete;

    // Binds this runner as the process-wide one and reports the program file
    // (QCoreApplication's application file path) to the core. Call once in main(),
    // after the application object exists.
    void Install();

    // The program that opens web addresses, given the address as its only argument
    // (default: xdg-open; open on macOS). Tests point it at a recorder.
    void SetUrlOpener(const QString& program) { mUrlOpener = program; }

    bool Start(const std::string& file, const std::vector<std::string>& args, const std::string& workingDir,
               TShowMode show) override;
    bool StartAndWait(const std::string& file, const std::vector<std::string>& args,
                      const std::string& workingDir, TShowMode show, uint32_t timeoutMs) override;
    uint32_t StartWatched(const std::string& file, const std::vector<std::string>& args,
                          const std::string& workingDir, TShowMode show, uint32_t timeoutMs,
                          TProcessEndEvent onEnd) override;
    void CancelWatch(uint32_t watchId) override;
    bool OpenUrl(const std::string& url) override;

    // Whether the process with this id is still running (a finished process that
    // nobody has reaped yet counts as ended).
    static bool IsRunning(qint64 pid);

private:
    struct TWatch {
        uint32_t Id;
        qint64 Pid;
        QDeadlineTimer Deadline;
        TProcessEndEvent OnEnd;
    };
    bool StartDetached(const std::string& file, const std::vector<std::string>& args,
                       const std::string& workingDir, TShowMode show, qint64* pid);
    void Poll();

    QString mUrlOpener;
    QTimer mPoll;
    std::vector<TWatch> mWatches;
    uint32_t mNextId = 1;
    bool mInstalled = false;
};

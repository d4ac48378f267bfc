#include "uQtProcessRunner.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QThread>

#include <algorithm>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace {
// How often watched programs are checked for their end.
constexpr int kPollMs = 50;

bool HasFolder(const QString& file) {
#if defined(Q_OS_WIN)
    return file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')) ||
           file.contains(QLatin1Char(':'));
#else
    return file.contains(QLatin1Char('/'));
#endif
}

// The program to execute. A name with a folder is taken as it is (made absolute so the
// working directory does not change its meaning). A bare name is looked for along the
// absolute folders of PATH only: never in the current directory, not even through an
// empty or "." entry, so that a program planted in a shared folder the user starts
// us from cannot run in our name.
QString ResolveProgram(const std::string& file) {
    const QString f = QString::fromStdString(file);
    if (f.isEmpty())
        return QString();
    if (HasFolder(f))
        return QFileInfo(f).absoluteFilePath();
    QStringList folders;
    const QStringList entries = QString::fromLocal8Bit(qgetenv("PATH")).split(QDir::listSeparator());
    for (const QString& entry : entries) {
        if (!entry.isEmpty() && QDir::isAbsolutePath(entry))
            folders << entry;
    }
    return folders.isEmpty() ? QString() : QStandardPaths::findExecutable(f, folders);
}
} // namespace

TQtProcessRunner::TQtProcessRunner() {
#if defined(Q_OS_MACOS)
    mUrlOpener = QStringLiteral("open");
#elif defined(Q_OS_WIN)
    mUrlOpener = QStringLiteral("rundll32");
#else
    mUrlOpener = QStringLiteral("xdg-open");
#endif
    mPoll.setInterval(kPollMs);
    QObject::connect(&mPoll, &QTimer::timeout, [this]() { Poll(); });
}

TQtProcessRunner::~TQtProcessRunner() {
    if (mInstalled && &TProcesses::Runner() == this)
        TProcesses::SetRunner(nullptr);
}

void TQtProcessRunner::Install() {
    TProcesses::SetRunner(this);
    mInstalled = true;
    if (QCoreApplication::instance())
        TProcesses::SetProgramFileName(QCoreApplication::applicationFilePath().toStdString());
}

bool TQtProcessRunner::StartDetached(const std::string& file, const std::vector<std::string>& args,
                                     const std::string& workingDir, TShowMode show, qint64* pid) {
    const QString program = ResolveProgram(file);
    if (program.isEmpty())
        return false;
    QStringList arguments;
    for (const std::string& a : args)
        arguments << QString::fromStdString(a);
    QProcess p;
    p.setProgram(program);
    p.setArguments(arguments);
    if (!workingDir.empty()) {
        const QString wd = QFileInfo(QString::fromStdString(workingDir)).absoluteFilePath();
        if (!QFileInfo(wd).isDir())
            return false;
        p.setWorkingDirectory(wd);
    }
    // A started program never reads our input; a hidden one does not write into our output either.
    p.setStandardInputFile(QProcess::nullDevice());
    if (show == TShowMode::Hidden) {
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(QProcess::nullDevice());
    }
    // Window placement (minimised, maximised) is up to the started program's toolkit here.
    return p.startDetached(pid);
}

bool TQtProcessRunner::Start(const std::string& file, const std::vector<std::string>& args,
                             const std::string& workingDir, TShowMode show) {
    return StartDetached(file, args, workingDir, show, nullptr);
}

bool TQtProcessRunner::StartAndWait(const std::string& file, const std::vector<std::string>& args,
                                    const std::string& workingDir, TShowMode show, uint32_t timeoutMs) {
    qint64 pid = 0;
    if (!StartDetached(file, args, workingDir, show, &pid))
        return false;
    // The caller asked to be blocked: no event processing here, just a short sleep between checks.
    const QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
    while (pid > 0 && IsRunning(pid) && !deadline.hasExpired())
        QThread::msleep(
            static_cast<unsigned long>(std::min<qint64>(kPollMs / 2, deadline.remainingTime() + 1)));
    return true;
}

uint32_t TQtProcessRunner::StartWatched(const std::string& file, const std::vector<std::string>& args,
                                        const std::string& workingDir, TShowMode show, uint32_t timeoutMs,
                                        TProcessEndEvent onEnd) {
    qint64 pid = 0;
    if (!StartDetached(file, args, workingDir, show, &pid))
        return 0;
    uint32_t id = mNextId++;
    if (id == 0)
        id = mNextId++;
    mWatches.push_back({id, pid, QDeadlineTimer(static_cast<qint64>(timeoutMs)), std::move(onEnd)});
    if (!mPoll.isActive())
        mPoll.start();
    return id;
}

void TQtProcessRunner::CancelWatch(uint32_t watchId) {
    std::erase_if(mWatches, [watchId](const TWatch& w) { return w.Id == watchId; });
    if (mWatches.empty())
        mPoll.stop();
}

void TQtProcessRunner::Poll() {
    // Take each finished watch out of the list before calling its handler: a handler
    // may start or cancel watches.
    std::vector<uint32_t> ids;
    for (const TWatch& w : mWatches)
        ids.push_back(w.Id);
    for (uint32_t id : ids) {
        auto it =
            std::find_if(mWatches.begin(), mWatches.end(), [id](const TWatch& w) { return w.Id == id; });
        if (it == mWatches.end())
            continue;
        const bool finished = it->Pid <= 0 || !IsRunning(it->Pid);
        if (!finished && !it->Deadline.hasExpired())
            continue;
        TProcessEndEvent onEnd = std::move(it->OnEnd);
        mWatches.erase(it);
        if (onEnd)
            onEnd(TProcessEnd{finished});
    }
    if (mWatches.empty())
        mPoll.stop();
}

bool TQtProcessRunner::OpenUrl(const std::string& url) {
#if defined(Q_OS_WIN)
    const std::vector<std::string> args = {"url.dll,FileProtocolHandler", url};
#else
    const std::vector<std::string> args = {url};
#endif
    return StartDetached(mUrlOpener.toStdString(), args, std::string(), TShowMode::Hidden, nullptr);
}

bool TQtProcessRunner::IsRunning(qint64 pid) {
    if (pid <= 0)
        return false;
#if defined(Q_OS_WIN)
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
#if defined(Q_OS_LINUX)
    // A detached program is not our child: once it ends it waits for whoever adopted
    // it to reap it, and meanwhile still exists as a zombie. Its state says it ended.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')'); // the name may contain blanks and parentheses
        if (close >= 0 && close + 2 < text.size()) {
            const char state = text.at(close + 2);
            return state != 'Z' && state != 'X' && state != 'x';
        }
    }
#endif
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

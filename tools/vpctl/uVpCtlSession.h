// One link to the console for the request-and-reply commands: opens it, runs
// one request at a time to its end in the Qt event loop, and turns what went
// wrong into vpctl's exit codes.
#pragma once

#include "uVpCtl.h"

#include "uVpClient.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Online: the console client in the Qt event loop

// Runs the event loop until done() holds, the deadline passes or a signal came.
inline bool WaitUntil(const std::function<bool()>& done, const QDeadlineTimer& deadline) {
    // Tested before the loop starts, so a condition that already holds costs no wait.
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    // The conditions are polled every 10 ms because a flag set by a signal or a deadline that runs
    // out does not wake the event loop by itself.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&]() {
        if (done() || gStop || deadline.hasExpired())
            loop.quit();
    });
    poll.start();
    loop.exec();
    // Asks again instead of returning true, since the loop also ends on a deadline or a signal. A
    // false result means one of those two, and the caller looks at gStop to tell them apart.
    return done();
}

// Parts of a second count down to the millisecond: 2.5 gives 2500 ms.
inline QDeadlineTimer Seconds(double s) {
    return QDeadlineTimer(static_cast<qint64>(s * 1000.0));
}

// A serial device takes precedence over host and port, the same choice that Open makes.
inline std::string LinkName(const TArgs& a) {
    return a.Serial.empty() ? a.TcpHost + ":" + std::to_string(a.TcpPort) : a.Serial;
}

// Holds the client and the two flags its events set. Open must succeed before any request, as it
// creates the client. The arguments and the log are kept by reference and must outlive the
// session.
class TSession {
public:
    // The deadline starts here, so the time spent connecting and all requests made through Run
    // draw on the same time-out. Archive keeps its own.
    TSession(const TArgs& a, TLogView& log) : mArgs(a), mLog(log), mDeadline(Seconds(a.Timeout)) {}
    ~TSession() {
        if (mClient) {
            // The handlers hold a pointer to this session, so they are cleared before Disconnect
            // can call them on an object that is going away.
            mClient->OnConnect = TNotifyEvent();
            mClient->OnDisconnect = TNotifyEvent();
            mClient->Disconnect();
        }
    }

    int Open() {
        const TCommSettings settings = mArgs.Serial.empty()
                                           ? TCommSettings::Tcp(mArgs.TcpHost, mArgs.TcpPort)
                                           : TCommSettings::Serial(mArgs.Serial, mArgs.Baud, mArgs.Flow);
        mClient = std::make_unique<TVpClient>(settings);
        if (!mClient->Comm())
            return Fail(kExitFailure, "no transport for " + LinkName(mArgs));
        mClient->Name = "Console";
        // The base of 300 applies to both kinds of link; the extra time from the arguments is
        // added only over TCP.
        mClient->ExtraTime = static_cast<uint32_t>(300 + (mArgs.Serial.empty() ? mArgs.ExtraTime : 0));
        mClient->OnConnect = TNotifyEvent([this](void*) { mConnected = true; });
        mClient->OnDisconnect = TNotifyEvent([this](void*) { mClosed = true; });
        mClient->Connect();
        // Waiting for mClosed as well lets a refused connection end the wait at once instead of
        // using up the connect time-out.
        WaitUntil([this] { return mConnected || mClosed; }, Seconds(mArgs.ConnectTimeout));
        if (gStop)
            return kExitFailure;
        if (!mConnected)
            return Fail(kExitUnreachable,
                        "cannot reach the data logger at " + LinkName(mArgs) +
                            (mLog.LastProblem.empty() ? " (no answer)" : " (" + mLog.LastProblem + ")"));
        // A disconnect seen while connecting must not count later, or the first request would take
        // the link as lost.
        mClosed = false;
        return kExitOk;
    }

    // Runs one request to its end; kExitOk with the reply, or the exit code of the failure.
    int Request(TVpCommandId id, const std::string& args, TVpComCommandResult& out) {
        return Run(
            [&](TVpComDataEvent handler) { mClient->RequestCommand(VpCmd(id), args, std::move(handler), 2); },
            VpCommands[id].Description, out);
    }
    // Takes the console's local time, not UTC. The reply only says how the command ended; to see
    // the clock itself, read it afterwards.
    int SetTime(TDateTime local, TVpComCommandResult& out) {
        return Run([&](TVpComDataEvent handler) { mClient->RequestSetTime(local, std::move(handler), 2); },
                   VpCommands[vcSetTime].Description, out);
    }

    // The console's archive records after `since`, 52 bytes each, oldest first.
    // The time-out counts from the last page, so a long download is not cut short.
    int Archive(TDateTime since, std::string& records) {
        bool done = false;
        // Only read once `done` is set, so this first value never passes for a result.
        TVpComResultStatus status = TVpComResultStatus::Finished;
        QDeadlineTimer quiet = Seconds(mArgs.Timeout);
        int shown = -1;
        const bool terminal = ::isatty(STDERR_FILENO) != 0;
        mClient->RequestArchive(
            since, TVpComDataEvent([&](TVpClient* c, const TVpComCommandResult& r) {
                // Pages are appended as they arrive, and each one restarts the quiet time. Any
                // other status is the end of the download.
                if (r.Status == TVpComResultStatus::MorePackets) {
                    records += r.Data;
                    quiet = Seconds(mArgs.Timeout);
                    // A progress line for downloads that take a while.
                    const int pages = c->ArchivePages();
                    const int read = c->ArchivePagesRead();
                    // On a terminal one line rewritten in place; elsewhere (a log file) a line every 100
                    // pages.
                    const int step = terminal ? 10 : 100;
                    // Short downloads, under 20 pages, stay silent. A line is due when the page
                    // count enters a new step, or at the last page: off a terminal, 250 pages
                    // report at 100, 200 and 250. The first value of -1 divides to 0, so page 1
                    // prints nothing.
                    if (pages >= 20 && (read == pages || read / step != shown / step)) {
                        shown = read;
                        std::fprintf(stderr,
                                     terminal ? "\rvpctl: reading the console's archive: page %d of %d"
                                              : "vpctl: reading the console's archive: page %d of %d\n",
                                     read, pages);
                        std::fflush(stderr);
                    }
                    return;
                }
                status = r.Status;
                done = true;
            }),
            2);
        // The quiet time moves with each page, so it is tested inside the condition and the fixed
        // deadline is set to never expire. Any of three things can end this wait, which is why
        // `done` is tested again below.
        WaitUntil([&] { return done || mClosed || quiet.hasExpired(); },
                  QDeadlineTimer(QDeadlineTimer::Forever));
        // The rewritten line has no line end, so one is added before other messages follow;
        // nothing is added if no progress was shown.
        if (shown >= 0 && terminal)
            std::fputs("\n", stderr);
        const std::string name(VpCommands[vcDmpAft].Description);
        // The order of these tests matters: a finished download counts as a success even if the
        // link closed right after it. `records` keeps the pages received in the failing cases,
        // too.
        if (done && (status == TVpComResultStatus::Finished))
            return kExitOk;
        if (done && status == TVpComResultStatus::Rejected)
            return Fail(kExitNoAnswer, "the console rejected " + name);
        if (done)
            return Fail(kExitNoAnswer,
                        "the archive download failed (" +
                            (mLog.LastProblem.empty() ? std::string("no answer") : mLog.LastProblem) + ")");
        if (gStop)
            return kExitFailure;
        if (mClosed)
            return Fail(kExitUnreachable, "the link to the data logger was lost");
        return Fail(kExitNoAnswer, "the console did not answer " + name + " within " +
                                       std::to_string(static_cast<int>(std::ceil(mArgs.Timeout))) + " s");
    }

    // Needs an earlier Open, since it dereferences the client made there. The commands use it to
    // check the CRC of replies.
    TVpClient& Client() { return *mClient; }

private:
    // Starts a request through `send` and waits for its handler, a closed link, the deadline or a
    // signal. `what` is the command's description and is used only in messages.
    int Run(const std::function<void(TVpComDataEvent)>& send, std::string_view what,
            TVpComCommandResult& out) {
        bool done = false;
        send(TVpComDataEvent([&](TVpClient*, const TVpComCommandResult& r) {
            out = r;
            done = true;
        }));
        WaitUntil([&] { return done || mClosed; }, mDeadline);
        const std::string name(what);
        // An answer is looked at first, so one that came just before the link closed still counts.
        if (done) {
            switch (out.Status) {
            // One packet is enough for a request of this kind, so a reply that announces more is a
            // success as well.
            case TVpComResultStatus::MorePackets:
            case TVpComResultStatus::Finished:
                return kExitOk;
            case TVpComResultStatus::Rejected:
                return Fail(kExitNoAnswer, "the console rejected " + name);
            default:
                return Fail(kExitNoAnswer, "the console did not answer " + name);
            }
        }
        if (gStop)
            return kExitFailure;
        // A closed link has two causes with different exit codes: when the log shows the console
        // failing, the logger was reached but the console was silent; otherwise the link itself
        // was lost.
        if (mClosed)
            return mLog.ConsoleFailing ? Fail(kExitNoAnswer, "the console does not answer (" + name + ")")
                                       : Fail(kExitUnreachable, "the link to the data logger was lost");
        return Fail(kExitNoAnswer, "the console did not answer " + name + " within " +
                                       std::to_string(static_cast<int>(std::ceil(mArgs.Timeout))) + " s");
    }

    const TArgs& mArgs;
    TLogView& mLog;
    QDeadlineTimer mDeadline;
    std::unique_ptr<TVpClient> mClient;
    // Both flags are set by the client's events while WaitUntil runs the event loop, and they are
    // read after it returns.
    bool mConnected = false;
    bool mClosed = false;
};

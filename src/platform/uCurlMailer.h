// The mail seam over libcurl's SMTP: one worker thread takes the queued messages in
// turn, tries each up to kMaxAttempts times with a pause between tries, and reports the
// outcome on the main thread. The queue is bounded, so a server that hangs or refuses
// holds at most kMaxQueued messages; a hang ends at the server's time-out. Nothing here
// writes to the log: the caller says what it must, once, from the main thread.
#pragma once

#include "uMailSender.h"

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

class TCurlMailer : public QObject, public IMailSender {
    Q_OBJECT
public:
    static constexpr size_t kMaxQueued = 16;
    static constexpr int kMaxAttempts = 3;

    explicit TCurlMailer(QObject* parent = nullptr);
    // Ends the worker: a transfer under way is broken off, waiting messages are dropped
    // and no result of theirs is reported.
    ~TCurlMailer() override;
    TCurlMailer(const TCurlMailer&) = delete;
    TCurlMailer& operator=(const TCurlMailer&) = delete;

    // Binds this sender as the process-wide one (unbound again by the destructor).
    void Install();
    // The pauses after the first and later failed tries (default 10 s, then 60 s).
    void SetRetryPauses(std::vector<uint32_t> pausesMs);

    bool Send(const TMailServer& server, const TMailMessage& message, TMailDoneEvent onDone) override;

    // One try of the message as it goes over the wire (MailPayload), on the calling
    // thread: empty on success, else what went wrong. A set stop flag breaks it off.
    static std::string SendOnce(const TMailServer& server, const TMailMessage& message,
                                const std::string& payload, const std::atomic<bool>* stop = nullptr);

private:
    struct TJob {
        TMailServer Server;
        TMailMessage Message;
        std::string Payload; // made on the main thread, which owns the clock
        TMailDoneEvent OnDone;
    };
    void Worker();

    std::mutex mMutex;
    std::condition_variable mWake;
    std::deque<TJob> mQueue;
    std::vector<uint32_t> mPauses{10000, 60000};
    std::atomic<bool> mStop{false};
    bool mInstalled = false;
    std::thread mThread;
};

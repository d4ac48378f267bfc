// The database sink over libpq (PostgreSQL's C library) on one worker thread of its
// own, with one request at a time (a connect or one batch): the bounded queue.
//
// Why a thread rather than libpq's non-blocking calls on the event loop: libpq looks
// host names up and sets TLS up inside calls that block, and a server far away may
// take seconds for any of it; on a thread of its own none of that reaches the
// console's packets. Inside the thread every wait is still bounded: the connect and
// each statement run through libpq's non-blocking interface with a deadline
// (TDbOptions::TimeoutMs), so a server that takes the connection and never answers
// is given up, and a Close or the end of the program is never kept waiting long.
#pragma once

#include "uDbSink.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

class QObject;
struct pg_conn;

class TPgSink : public IDbSink {
public:
    TPgSink();
    ~TPgSink() override;
    TPgSink(const TPgSink&) = delete;
    TPgSink& operator=(const TPgSink&) = delete;

    void Open(const TDbOptions& options) override;
    void Close() override;
    bool Submit(TDbBatch batch) override;
    bool Busy() const override { return mBusy; }
    std::vector<TDbEvent> Poll() override;

    // Makes IDbSink::Create build this sink.
    static void InstallFactory();

private:
    void Run();
    void Connect(const TDbOptions& options);
    void Copy(const TDbBatch& batch);
    bool CopyPart(const TDbBatch& part, TDbFailure& failure, std::string& error);
    void Disconnect();
    void Post(TDbEvent event);
    void Fail(TDbFailure failure, const std::string& text);

    // libpq's non-blocking steps, each bounded by the deadline and by a Close.
    bool WaitSocket(bool forWrite, std::chrono::steady_clock::time_point deadline);
    bool Flush(std::chrono::steady_clock::time_point deadline);
    // Runs one statement; its last result's status is checked against want. On failure
    // the reason is in error and failure says what kind.
    bool Exec(const std::string& sql, const std::vector<std::string>& params, int want, std::string* value,
              TDbFailure& failure, std::string& error);
    bool CopyIn(const std::string& sql, const std::string& rows, TDbFailure& failure, std::string& error);
    bool TakeResult(int want, std::string* value, TDbFailure& failure, std::string& error,
                    std::chrono::steady_clock::time_point deadline);
    std::chrono::steady_clock::time_point Deadline() const;

    // Lives on the owner's thread: the worker's news reaches OnEvents through its queue.
    std::unique_ptr<QObject> mNotifier;
    mutable std::mutex mMutex;
    std::condition_variable mWake;
    // Requests (under mMutex).
    std::optional<TDbOptions> mOpenRequest;
    std::optional<TDbBatch> mBatchRequest;
    bool mQuit = false;
    std::vector<TDbEvent> mEvents;
    std::atomic<bool> mBusy{false};
    // Set by Close: what the worker is doing is abandoned at its next wait.
    std::atomic<bool> mAbort{false};

    // The worker's own.
    pg_conn* mConn = nullptr;
    std::set<std::string> mTempTables; // made on this connection
    uint32_t mTimeoutMs = 20000;

    // Last, and started in the constructor's body: the worker uses every member above
    // from its first instruction on.
    std::thread mThread;
};

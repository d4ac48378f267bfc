// The copy of the station's records on a database server that many stations share
// (PostgreSQL, also as TimescaleDB). The local history store stays the master copy:
// the server gets every archive record and the daily summaries of the days they fall
// in, in batches, in the background, and after any failure the copy resumes from the
// newest record the server holds for this station. Nothing waits for the server: the
// sink works on a thread of its own, one batch at a time, and this concern picks up
// its outcomes from the shared timer.
//
// A server that is down, refuses or is slow costs one Warning (a refused login or a
// connection string that cannot work: one Error), then quiet retries after 5 s, 10 s
// ... up to 5 minutes, and one Info line when the copy works again. The password is
// never logged; the connection string is shown without one.
#pragma once

#include "uDbSink.h"
#include "uShellHost.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class THistoryStore;
class TSettings;
struct TSharedTimerListener;

class TDbDelivery {
public:
    static constexpr uint32_t kFirstRetryMs = 5000;
    static constexpr uint32_t kLongestRetryMs = 300000;
    // The sink says when it has news; this timer only looks again now and then, for
    // records stored without a word (the download at connect).
    static constexpr uint32_t kLookAgainMs = 60000;

    using TSinkFactory = std::function<std::unique_ptr<IDbSink>()>;
    explicit TDbDelivery(
        TSettings& settings, TSinkFactory factory = [] { return IDbSink::Create(); });
    ~TDbDelivery();
    TDbDelivery(const TDbDelivery&) = delete;
    TDbDelivery& operator=(const TDbDelivery&) = delete;

    // The store the records are copied from (null: history is off, nothing to copy).
    void SetHistory(THistoryStore* store);
    // Starts when DbEnabled (and a store is set).
    void Start();
    void Stop();
    void SettingsChanged();
    // A new record is in the store: copied at the next chance.
    void ArchiveRecord();

    bool Running() const { return mRunning; }
    bool Connected() const { return mConnected; }
    // Every record up to this time (Unix seconds) is on the server; none before the
    // first connect.
    std::optional<int64_t> Cursor() const { return mCursor; }
    uint64_t RecordsCopied() const { return mRecordsCopied; }
    bool CaughtUp() const { return mCaughtUp; }
    TLampColor Lamp() const { return mLamp; }
    uint32_t NextRetryMs() const { return mNextRetryMs; }
    // Failed connects and batches in a row (the alarms count them). Only a batch the
    // server took, or a server that holds everything there is, counts back to zero: a
    // server that lets us in and then refuses every batch keeps counting.
    uint32_t FailedAttempts() const { return mFailedAttempts; }
    std::function<void()> OnLampChanged;
    // The longest a connect or a statement may take; tests against a server that never
    // answers shorten it (set before Start).
    uint32_t TimeoutMs = 20000;

    // The station's name in the tables: DbStation, else the MQTT/APRS station id.
    static std::string StationName(const TSettings& settings);
    static TDbOptions OptionsOf(const TSettings& settings);

private:
    void Connect();
    void Disconnect();
    void PollTimer(void* sender);
    void RetryTimer(void* sender);
    void TakeEvents();
    void Handle(const TDbEvent& event);
    void SendNext();
    void Failed(const TDbEvent& event);
    void SetLamp(TLampColor lamp);
    void CancelRetry();

    TSettings& mSettings;
    TSinkFactory mFactory;
    std::unique_ptr<IDbSink> mSink;
    THistoryStore* mHistory = nullptr;
    TDbOptions mOptions;
    bool mRunning = false;
    bool mConnected = false;
    bool mFailing = false;
    bool mErrorLogged = false;
    bool mCaughtUp = false;
    std::optional<int64_t> mCursor;
    uint64_t mRecordsCopied = 0;
    uint32_t mNextRetryMs = kFirstRetryMs;
    uint32_t mFailedAttempts = 0;
    TSharedTimerListener* mRetry = nullptr;
    TLampColor mLamp = TLampColor::Gray;
    TSharedTimerListener* mPoll = nullptr;
};

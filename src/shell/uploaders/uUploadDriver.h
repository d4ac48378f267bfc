// Runs one network (an IUploader): decides when a live upload is due, sends it
// through the program's HTTP client with at most one request under way, a
// time-out, a deadline and a cap on the answer, reads the answer with the
// network's rules and says what happened in the log, once per kind of trouble:
//  - credentials refused: one Error, then quiet retries until they are accepted;
//  - the network not reachable (or answering 5xx): one Warning, one Info when back;
//  - too many uploads, or an observation refused: one Warning each.
// Its lamp is gray while the network is off, green until the first answer, lime
// while uploads are accepted and red while they fail.
//
// Networks that take past times catch up: after a failure (and after a restart)
// the first accepted upload is followed by every archive record the network has
// not had yet, oldest first, no older than the network's limit, one at a time at
// its catch-up spacing. What the network has taken is remembered in the history
// store's delivery cursor under the network's key, so nothing goes twice.
#pragma once

#include "uHistoryStore.h"
#include "uShellHost.h"
#include "uUploader.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class THttpGet;
class TDeliveryCursor;
class TSettings;
struct TArchiveSample;

class TUploadDriver {
public:
    TUploadDriver(IUploader& uploader, IShellHost& host, TSettings& settings);
    ~TUploadDriver();
    TUploadDriver(const TUploadDriver&) = delete;
    TUploadDriver& operator=(const TUploadDriver&) = delete;

    // The store catching up reads from and the cursors it keeps; either may be null
    // (no catch-up then).
    void SetHistory(THistoryStore* store, TDeliveryCursor* cursor);

    // Once a second: the next catch-up record, or a live upload when one is due.
    void Tick();
    // A new archive record, already in the store.
    void ArchiveRecord(const TArchiveSample& sample);
    // Starts request now; false (and nothing sent) while one is under way.
    // observationTime is what the cursor moves to when the network accepts it.
    bool Send(const TUploadRequest& request, int64_t observationTime);

    bool Busy() const { return mInFlight; }
    TLampColor Lamp() const;
    IUploader& Uploader() { return mUploader; }
    // Records still to be sent by the catch-up under way.
    size_t CatchUpPending() const { return mQueue.size() + (mCatchUpActive && mInFlightCatchUp ? 1 : 0); }
    // Tries in a row that ended without the network taking the upload (no answer,
    // refused, credentials wrong); an accepted one counts back to zero, a network that
    // asks to wait counts neither way, and a network switched off starts again at zero.
    int FailedTries() const { return mFailedTries; }

    // An uploader whose log lines are fixed elsewhere (Weather Underground) takes each
    // outcome here instead; networkError: no HTTP answer came at all, errorText what the
    // HTTP client said then (an error status it did not hand on as an answer, say).
    std::function<void(const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
                       const std::string& errorText)>
        OnOutcome;
    // The lamp changed colour.
    std::function<void()> OnLampChanged;

    // Time without progress, and the most a whole request may take.
    int TimeoutMs = 30000;
    int DeadlineMs = 60000;
    // A failed upload is tried again no sooner than this.
    static constexpr uint32_t kRetryMs = 60000;

private:
    void Done(THttpGet* sender, const std::string& body);
    void Failed(THttpGet* sender, const std::string& error);
    void Finish(const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
                const std::string& errorText);
    void Log(const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
             const std::string& errorText);
    bool LiveDue(uint32_t now) const;
    void SendLive();
    bool CanCatchUp() const;
    // Plans the catch-up of the records after the cursor and before upTo; the cursor
    // moves to cursorAfter once they are all in.
    void PlanCatchUp(int64_t upTo, int64_t cursorAfter);
    void Refill();
    void SendNextRecord(uint32_t now);
    void MoveCursor(int64_t utcSeconds, bool always);
    std::string Loggable(const std::string& text) const;
    void SetLamp(TLampColor lamp);

    IUploader& mUploader;
    IShellHost& mHost;
    TSettings& mSettings;
    THistoryStore* mStore = nullptr;
    TDeliveryCursor* mCursor = nullptr;
    std::unique_ptr<THttpGet> mGetter;

    bool mInFlight = false;
    bool mInFlightCatchUp = false;
    int64_t mInFlightTime = 0;
    bool mEverStarted = false;
    uint32_t mLastStart = 0;
    uint32_t mHoldUntil = 0;
    bool mRecordStarted = false;
    uint32_t mLastRecordStart = 0;
    bool mHolding = false;
    int mAskedIntervalSeconds = 0; // what the network's answers asked for

    // Catch-up: the records still to send (a window of them), and the range they come from.
    bool mNeedCatchUp = true;
    bool mCatchUpActive = false;
    std::deque<THistoryRecord> mQueue;
    int64_t mCatchUpNext = 0;   // the next time to read from the store
    int64_t mCatchUpEnd = 0;    // exclusive
    int64_t mCatchUpCursor = 0; // where the cursor goes when all went
    size_t mCatchUpSent = 0;
    std::optional<int64_t> mCursorCache;

    // What the log has been told, so each kind of trouble is said once.
    bool mSaidCredentials = false;
    bool mSaidDown = false;
    bool mSaidRateLimited = false;
    bool mSaidRejected = false;
    bool mSaidMissing = false;
    TLampColor mLamp = TLampColor::Gray;
    int mFailedTries = 0;
};

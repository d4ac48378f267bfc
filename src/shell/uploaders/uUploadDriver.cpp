#include "uUploadDriver.h"

#include "uClock.h"
#include "uDeliveryCursor.h"
#include "uDiagnostic.h"
#include "uHttpGet.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uObservation.h"
#include "uSettings.h"
#include "uStrUtils.h"
#include "uUploadFormat.h"

#include <algorithm>

namespace {

// Longest server answer quoted in the log.
constexpr size_t kMaxLoggedAnswer = 200;
// Records read from the store at a time while catching up.
constexpr int64_t kWindowSeconds = 6 * 3600;

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

int64_t NowUnix() {
    return UnixSecondsOf(TRuntime::Clock().NowUtc());
}

} // namespace

TUploadDriver::TUploadDriver(IUploader& uploader, IShellHost& host, TSettings& settings)
    : mUploader(uploader), mHost(host), mSettings(settings) {}

TUploadDriver::~TUploadDriver() = default;

void TUploadDriver::SetHistory(THistoryStore* store, TDeliveryCursor* cursor) {
    mStore = store;
    mCursor = cursor && cursor->Ready() ? cursor : nullptr;
    mCursorCache.reset();
    if (mCursor)
        mCursorCache = mCursor->Get(mUploader.Key());
    // Whatever happened while the program was not running is caught up after the
    // first accepted upload.
    mNeedCatchUp = true;
}

TLampColor TUploadDriver::Lamp() const {
    return mUploader.Enabled() ? mLamp : TLampColor::Gray;
}

void TUploadDriver::SetLamp(TLampColor lamp) {
    if (lamp == mLamp)
        return;
    mLamp = lamp;
    if (OnLampChanged)
        OnLampChanged();
}

std::string TUploadDriver::Loggable(const std::string& text) const {
    std::string out = text;
    // Masked before the text is cut, so no part of a secret survives at the cut.
    for (const std::string& secret : mUploader.Secrets()) {
        if (secret.size() < 3)
            continue; // too short to mask without garbling the text
        ReplaceAll(out, UploadFormat::Escape(secret), "****");
        ReplaceAll(out, secret, "****");
    }
    return LoggableText(out, kMaxLoggedAnswer);
}

// ---------------------------------------------------------------------------------
// When

bool TUploadDriver::LiveDue(uint32_t now) const {
    const TUploadSchedule schedule = mUploader.Schedule();
    if (schedule.OwnerDriven || schedule.IntervalSeconds <= 0)
        return false;
    if (!mEverStarted)
        return true;
    const int64_t period =
        1000LL * std::max({schedule.IntervalSeconds, schedule.MinSpacingSeconds, mAskedIntervalSeconds, 1});
    return static_cast<uint32_t>(now - mLastStart) >= period;
}

void TUploadDriver::Tick() {
    if (!mUploader.Enabled()) {
        SetLamp(TLampColor::Gray);
        mFailedTries = 0;
        return;
    }
    if (mLamp == TLampColor::Gray)
        SetLamp(TLampColor::Green);
    const std::string missing = mUploader.Missing();
    if (!missing.empty()) {
        if (!mSaidMissing)
            LogNotify(TDiagnosticLevel::Warning,
                      mUploader.Name() + " uploads are on, but " + missing + " is not set");
        mSaidMissing = true;
        return;
    }
    mSaidMissing = false;
    if (mInFlight)
        return;
    const uint32_t now = TRuntime::Clock().TickCount();
    if (mHolding && static_cast<int32_t>(now - mHoldUntil) < 0)
        return;
    mHolding = false;
    if (mCatchUpActive) {
        SendNextRecord(now);
        return;
    }
    if (LiveDue(now))
        SendLive();
}

void TUploadDriver::SendLive() {
    if (mHost.Station() == nullptr || !mHost.StationConnected() || !mHost.CurLoop())
        return;
    TStatsData stats;
    if (!mHost.StationStats(stats))
        return;
    const TObservation obs = ObservationOfLoop(*mHost.CurLoop(), stats, mSettings);
    TUploadRequest request;
    const uint32_t now = TRuntime::Clock().TickCount();
    if (!mUploader.Build(obs, request)) {
        // Nothing worth sending now; asked again at the next period.
        mEverStarted = true;
        mLastStart = now;
        return;
    }
    Send(request, obs.Time);
}

void TUploadDriver::ArchiveRecord(const TArchiveSample& sample) {
    if (!mUploader.Enabled() || !mUploader.Missing().empty() || mUploader.Schedule().OwnerDriven ||
        mUploader.Schedule().IntervalSeconds > 0)
        return;
    const int64_t t = UnixSecondsOf(sample.Utc);
    if (CanCatchUp() && mCursorCache) {
        // The queue takes everything after the cursor up to this record.
        if (!mCatchUpActive || mNeedCatchUp) {
            PlanCatchUp(t + 1, t);
        } else {
            mCatchUpEnd = std::max(mCatchUpEnd, t + 1);
            mCatchUpCursor = std::max(mCatchUpCursor, t);
        }
    } else {
        // A network without past times gets only the newest record (besides the one
        // under way, which stays first until its answer).
        THistoryRecord next{t, sample.Extras.Interval, HistoryValuesOf(sample)};
        if (mInFlight && mInFlightCatchUp && !mQueue.empty())
            mQueue.erase(mQueue.begin() + 1, mQueue.end());
        else
            mQueue.clear();
        mQueue.push_back(std::move(next));
        mCatchUpActive = true;
        mCatchUpNext = mCatchUpEnd = t + 1;
        mCatchUpCursor = t;
    }
    Tick();
}

// ---------------------------------------------------------------------------------
// Catching up

bool TUploadDriver::CanCatchUp() const {
    return mStore && mCursor && mUploader.CatchUp().MaxAgeSeconds > 0;
}

void TUploadDriver::PlanCatchUp(int64_t upTo, int64_t cursorAfter) {
    mNeedCatchUp = false;
    if (!mCursorCache) {
        // The first upload ever: nothing was missed.
        MoveCursor(cursorAfter, true);
        return;
    }
    const int64_t oldest = NowUnix() - mUploader.CatchUp().MaxAgeSeconds;
    mQueue.clear();
    mCatchUpNext = std::max(*mCursorCache + 1, oldest);
    mCatchUpEnd = upTo;
    mCatchUpCursor = cursorAfter;
    mCatchUpSent = 0;
    mCatchUpActive = true;
    Refill();
    if (mQueue.empty()) {
        mCatchUpActive = false;
        MoveCursor(cursorAfter, false);
        return;
    }
    LogNotify(TDiagnosticLevel::Info, mUploader.Name() + ": sending the archive records it missed, from " +
                                          UploadFormat::UtcText(mQueue.front().Time) + " UTC");
}

void TUploadDriver::Refill() {
    while (mQueue.empty() && mCatchUpNext < mCatchUpEnd && mStore) {
        const int64_t to = std::min(mCatchUpEnd, mCatchUpNext + kWindowSeconds);
        for (THistoryRecord& r : mStore->Records(mCatchUpNext, to))
            mQueue.push_back(std::move(r));
        mCatchUpNext = to;
    }
}

void TUploadDriver::SendNextRecord(uint32_t now) {
    Refill();
    if (mQueue.empty()) {
        mCatchUpActive = false;
        if (mCatchUpCursor > 0)
            MoveCursor(mCatchUpCursor, true);
        if (mCatchUpSent > 0)
            LogNotify(TDiagnosticLevel::Info, mUploader.Name() + ": caught up, " +
                                                  std::to_string(mCatchUpSent) + " archive records sent");
        mCatchUpSent = 0;
        return;
    }
    // Past records go at the catch-up pace; per-record uploads of a network without
    // past times keep to its floor.
    const int spacing = std::max(
        CanCatchUp() ? mUploader.CatchUp().SpacingSeconds : mUploader.Schedule().MinSpacingSeconds, 1);
    // Counted from the previous record, so live uploads in between (RapidFire) do not
    // hold the catch-up back.
    if (mRecordStarted &&
        static_cast<uint32_t>(now - mLastRecordStart) < 1000u * static_cast<uint32_t>(spacing))
        return;
    const THistoryRecord& record = mQueue.front();
    const TObservation obs = ObservationOfRecord(record, mStore, mSettings);
    TUploadRequest request;
    if (!mUploader.Build(obs, request)) {
        mQueue.pop_front(); // nothing in it worth sending
        return;
    }
    mInFlightCatchUp = true;
    if (!Send(request, record.Time)) {
        mInFlightCatchUp = false;
        return;
    }
    mRecordStarted = true;
    mLastRecordStart = now;
}

void TUploadDriver::MoveCursor(int64_t utcSeconds, bool always) {
    if (!mCursor)
        return;
    if (mCursorCache && *mCursorCache >= utcSeconds)
        return;
    // A live upload moves the cursor only past a record it covers: one write per
    // archive record, not one per upload.
    if (!always && mCursorCache && mStore) {
        const std::optional<int64_t> newest = mStore->NewestTime();
        if (!newest || *newest <= *mCursorCache)
            return;
    }
    if (mCursor->Set(mUploader.Key(), utcSeconds))
        mCursorCache = utcSeconds;
}

// ---------------------------------------------------------------------------------
// Sending and answers

bool TUploadDriver::Send(const TUploadRequest& request, int64_t observationTime) {
    // The getter is the judge of "under way": it ignores a start while it runs.
    if (mGetter && mGetter->Busy())
        return false;
    if (!mGetter) {
        mGetter = THttpGet::CreateText(Bind<&TUploadDriver::Done>(this), Bind<&TUploadDriver::Failed>(this),
                                       mUploader.MaxAnswerBytes());
        mGetter->DeliverHttpStatus = true;
        // The driver says what went wrong, once, in its own words (an uploader with its
        // own log lines keeps the getter's as it always had it).
        mGetter->LogOverflow = static_cast<bool>(OnOutcome);
    }
    mGetter->TimeoutMs = TimeoutMs;
    mGetter->DeadlineMs = DeadlineMs;
    mGetter->URL = request.Url;
    mGetter->Method = request.Method;
    mGetter->Body = request.Body;
    mGetter->Headers = request.Headers;
    mGetter->Status = 0;
    mInFlight = true;
    mInFlightTime = observationTime;
    mEverStarted = true;
    mLastStart = TRuntime::Clock().TickCount();
    mGetter->Start();
    return true;
}

void TUploadDriver::Done(THttpGet* sender, const std::string& body) {
    TUploadAnswer answer{sender ? sender->Status : 0, body};
    Finish(answer, mUploader.Judge(answer), false, std::string());
}

void TUploadDriver::Failed(THttpGet*, const std::string& error) {
    Finish(TUploadAnswer{}, TJudgement{TUploadVerdict::Unavailable, 0}, true, error);
}

void TUploadDriver::Finish(const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
                           const std::string& errorText) {
    if (!mInFlight)
        return; // a late answer of a request already given up
    mInFlight = false;
    const bool catchUp = mInFlightCatchUp;
    mInFlightCatchUp = false;
    const int64_t time = mInFlightTime;
    const TUploadVerdict v = judgement.Verdict;
    if (judgement.MinIntervalSeconds > 0)
        mAskedIntervalSeconds = std::min(judgement.MinIntervalSeconds, 3600);

    if (OnOutcome)
        OnOutcome(answer, judgement, networkError, errorText);
    else
        Log(answer, judgement, networkError, errorText);
    SetLamp(v == TUploadVerdict::Accepted ? TLampColor::Lime : TLampColor::Red);
    if (v == TUploadVerdict::Accepted)
        mFailedTries = 0;
    else if (v != TUploadVerdict::RateLimited)
        ++mFailedTries;

    const uint32_t now = TRuntime::Clock().TickCount();
    if (v == TUploadVerdict::Accepted) {
        mHolding = false;
        if (catchUp) {
            ++mCatchUpSent;
            if (!mQueue.empty())
                mQueue.pop_front();
            MoveCursor(time, true);
        } else if (mNeedCatchUp && CanCatchUp()) {
            // The live observation itself is in: the cursor moves past it at the end.
            PlanCatchUp(time, time);
        } else if (!mCatchUpActive) {
            MoveCursor(time, false);
        }
        return;
    }
    if (v == TUploadVerdict::Rejected && catchUp) {
        // The network will never take this record: skipped, so it is not offered again.
        if (!mQueue.empty())
            mQueue.pop_front();
        MoveCursor(time, true);
        return;
    }
    if (v == TUploadVerdict::RateLimited) {
        const int wait = judgement.RetryAfterSeconds > 0
                             ? judgement.RetryAfterSeconds
                             : std::max(mUploader.Schedule().MinSpacingSeconds, 60) * 2;
        mHoldUntil = now + static_cast<uint32_t>(wait) * 1000u;
        mHolding = true;
        return; // the record (or the next live upload) goes again after the wait
    }
    // Down, refused credentials or a refused live upload: try again later, and
    // fill what is missed in between once the network takes uploads again.
    mHoldUntil = now + kRetryMs;
    mHolding = true;
    if (CanCatchUp()) {
        mNeedCatchUp = true;
        if (mUploader.Schedule().IntervalSeconds > 0 || mUploader.Schedule().OwnerDriven) {
            // Live uploads resume first; the first accepted one plans the catch-up again.
            mCatchUpActive = false;
            mQueue.clear();
        }
    } else if (catchUp && mUploader.Schedule().IntervalSeconds <= 0 && !mUploader.Schedule().OwnerDriven) {
        // A network without past times: the record is stale by the next try.
        mQueue.clear();
        mCatchUpActive = false;
    }
}

void TUploadDriver::Log(const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
                        const std::string& errorText) {
    const std::string name = mUploader.Name();
    const std::string said =
        networkError ? Loggable(errorText)
                     : (answer.Status > 0 ? "HTTP " + std::to_string(answer.Status) + " " : std::string()) +
                           Loggable(answer.Body);
    switch (judgement.Verdict) {
    case TUploadVerdict::Accepted:
        if (mSaidDown)
            LogNotify(TDiagnosticLevel::Info, name + " is reachable again; uploads go on");
        else if (mSaidCredentials)
            LogNotify(TDiagnosticLevel::Info, name + " accepts the station's credentials again");
        mSaidDown = mSaidCredentials = mSaidRateLimited = mSaidRejected = false;
        break;
    case TUploadVerdict::BadCredentials:
        if (!mSaidCredentials)
            LogNotify(TDiagnosticLevel::Error,
                      name + " refused the station id or password (" + said +
                          "); check them in Weather Networks. Uploads are retried quietly.");
        mSaidCredentials = true;
        break;
    case TUploadVerdict::Unavailable:
        if (!mSaidDown)
            LogNotify(TDiagnosticLevel::Warning,
                      name + " cannot be reached (" + said + "); uploads are retried quietly");
        mSaidDown = true;
        break;
    case TUploadVerdict::RateLimited:
        if (!mSaidRateLimited)
            LogNotify(TDiagnosticLevel::Warning, name + " asks for fewer uploads (" + said + "); waiting");
        mSaidRateLimited = true;
        break;
    case TUploadVerdict::Rejected:
        if (!mSaidRejected)
            LogNotify(TDiagnosticLevel::Warning, name + " refused an upload: " + said);
        mSaidRejected = true;
        break;
    }
}

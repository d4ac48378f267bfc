/*
 * Copies archive records, with the summaries of their days, from the local history store to a
 * database server, one batch at a time. Start creates the sink and connects; the sink answers with
 * events that TakeEvents passes to Handle. Connected sets the cursor to the newest record the
 * server holds, Copied moves it on, and both call SendNext until nothing is left. A failure starts
 * the retry timer, which connects again. The cursor is the one mark of progress and is taken from
 * the server anew at each connection.
 */
#include "uDbDelivery.h"

#include "uClock.h"
#include "uDbRows.h"
#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uHistoryStore.h"
#include "uMqttMessages.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uTranslate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

TDbDelivery::TDbDelivery(TSettings& settings, TSinkFactory factory)
    : mSettings(settings), mFactory(std::move(factory)) {}

TDbDelivery::~TDbDelivery() {
    Stop();
}

std::string TDbDelivery::StationName(const TSettings& s) {
    return s.DbStation.empty() ? mqtt::StationId(s) : s.DbStation;
}

TDbOptions TDbDelivery::OptionsOf(const TSettings& s) {
    TDbOptions o;
    o.Url = s.DbUrl;
    o.Password = s.DbPassword;
    o.TlsMode = s.DbTlsMode;
    o.Station = StationName(s);
    o.Schema = DbSchemaSql();
    // Asks for one station only, so stations sharing the table do not disturb each other's resume
    // point. max over no rows is NULL, which means there is no newest time to resume from.
    o.NewestSql = std::string("SELECT CAST(EXTRACT(EPOCH FROM max(time)) AS bigint) FROM ") +
                  kDbArchiveTable + " WHERE station = $1";
    return o;
}

void TDbDelivery::SetLamp(TLampColor lamp) {
    if (mLamp == lamp)
        return;
    mLamp = lamp;
    if (OnLampChanged)
        OnLampChanged();
}

// Batches are read from the store, so losing it stops the copy. A store given later does not start
// it; that takes a call of Start.
void TDbDelivery::SetHistory(THistoryStore* store) {
    mHistory = store;
    if (mRunning && !mHistory)
        Stop();
}

void TDbDelivery::Start() {
    if (mRunning || !mSettings.DbEnabled)
        return;
    if (!mHistory) {
        LogNotify(TDiagnosticLevel::Warning,
                  Tr("Database: the copy to the server needs the history store, which is off for this run"));
        return;
    }
    // Ends with mRunning still false, so no timer tries again; it takes another Start or
    // SettingsChanged.
    if (mSettings.DbUrl.empty() || DbUrlHasPassword(mSettings.DbUrl)) {
        LogNotify(
            TDiagnosticLevel::Error,
            mSettings.DbUrl.empty()
                ? Tr("Database: DbUrl is empty; set it to the server, e.g. postgresql://brevio@host/weather")
                : Tr("Database: DbUrl holds a password; it belongs in DbPassword (stored sealed), not in "
                     "the connection string. Nothing is copied until it is moved"));
        SetLamp(TLampColor::Red);
        return;
    }
    mSink = mFactory ? mFactory() : nullptr;
    if (!mSink) {
        LogNotify(TDiagnosticLevel::Error, Tr("Database: this build of Brevio has no database client"));
        return;
    }
    mRunning = true;
    mFailing = false;
    mErrorLogged = false;
    mNextRetryMs = kFirstRetryMs;
    mSink->OnEvents = [this] { TakeEvents(); };
    mPoll = TSharedTimer::Instance().AddTimer(this, kLookAgainMs, false, Bind<&TDbDelivery::PollTimer>(this));
    Connect();
}

void TDbDelivery::Stop() {
    if (!mRunning)
        return;
    // Cleared first, so that events arriving while the sink closes are ignored by TakeEvents and
    // no new retry is set up.
    mRunning = false;
    // Stop also runs from the destructor, when the shared timer may already be gone.
    if (mPoll && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mPoll);
    mPoll = nullptr;
    CancelRetry();
    Disconnect();
    mSink.reset();
    mFailedAttempts = 0;
    SetLamp(TLampColor::Gray);
}

// Reconnects only if something the connection rests on differs from what the last Connect used.
// The schema and the query are not compared, as they do not depend on the settings.
void TDbDelivery::SettingsChanged() {
    const TDbOptions now = OptionsOf(mSettings);
    const bool same = now.Url == mOptions.Url && now.Password == mOptions.Password &&
                      now.TlsMode == mOptions.TlsMode && now.Station == mOptions.Station;
    if (mRunning && mSettings.DbEnabled && same)
        return;
    Stop();
    Start();
}

void TDbDelivery::Connect() {
    mOptions = OptionsOf(mSettings);
    mOptions.TimeoutMs = TimeoutMs;
    mConnected = false;
    CancelRetry();
    LogNotify(TDiagnosticLevel::Info, Tr("Database: connecting to ") + DbUrlForDisplay(mOptions.Url));
    mSink->Open(mOptions);
}

void TDbDelivery::Disconnect() {
    mConnected = false;
    if (mSink)
        mSink->Close();
}

void TDbDelivery::ArchiveRecord() {
    // If a batch is still under way SendNext returns at once, but the record is not lost: it lies
    // after the cursor in the store, and the Copied event looks there again.
    mCaughtUp = false;
    SendNext();
}

void TDbDelivery::TakeEvents() {
    if (!mRunning || !mSink)
        return;
    for (const TDbEvent& e : mSink->Poll())
        Handle(e);
}

void TDbDelivery::PollTimer(void*) {
    // Events the sink could not announce are taken here too.
    TakeEvents();
    // Records stored without a word (the download at connect) are found within a minute.
    if (mConnected && mCaughtUp) {
        mCaughtUp = false;
        SendNext();
    }
}

void TDbDelivery::RetryTimer(void*) {
    // Forgotten before Connect, whose CancelRetry would otherwise try to remove the timer that is
    // just firing.
    mRetry = nullptr;
    if (mRunning)
        Connect();
}

void TDbDelivery::Handle(const TDbEvent& e) {
    switch (e.Kind) {
    case TDbEventKind::Connected:
        mConnected = true;
        // Resume after what the server holds; a first copy brings the whole store.
        mCursor = e.Newest.value_or(INT64_MIN / 2);
        if (mFailing)
            LogNotify(TDiagnosticLevel::Info,
                      Tr("Database: connected to ") + DbUrlForDisplay(mOptions.Url) + Tr(" again"));
        else
            LogNotify(TDiagnosticLevel::Info, Tr("Database: connected to ") + DbUrlForDisplay(mOptions.Url));
        // mFailedAttempts is not reset with these. A login alone proves little: a server that
        // accepts the connection but rejects the records goes on counting up, and the upload alarm
        // reads that count.
        mFailing = false;
        mErrorLogged = false;
        mNextRetryMs = kFirstRetryMs;
        mCaughtUp = false;
        SetLamp(TLampColor::Lime);
        SendNext();
        break;
    case TDbEventKind::Copied:
        mFailedAttempts = 0;
        // The cursor moves only once the server has confirmed a batch, so a failed one is read
        // again from the same place. From 1000, a batch through 1600 moves it to 1600; a second
        // report of 1600 changes neither cursor nor count.
        if (mCursor && e.Through > *mCursor) {
            mCursor = e.Through;
            mRecordsCopied += e.RowCount;
        }
        SendNext();
        break;
    case TDbEventKind::Failed:
        Failed(e);
        break;
    }
}

void TDbDelivery::SendNext() {
    // While a batch is under way the cursor still stands before its records, so going on here
    // would send them twice.
    if (!mRunning || !mConnected || !mHistory || !mCursor || mSink->Busy())
        return;
    int64_t first = 0;
    TDbBatch batch = DbArchiveBatch(*mHistory, mOptions.Station, *mCursor, &first);
    // Nothing lies after the cursor, so the server has caught up and earlier failures no longer
    // count.
    if (batch.RowCount == 0) {
        mCaughtUp = true;
        mFailedAttempts = 0;
        return;
    }
    // The summaries of the days the records fall in, in the same transaction.
    batch.With.push_back(DbDailyBatch(*mHistory, mOptions.Station, first, batch.Through));
    mSink->Submit(std::move(batch));
}

void TDbDelivery::Failed(const TDbEvent& e) {
    if (!mRunning)
        return;
    mConnected = false;
    ++mFailedAttempts;
    const bool refused = e.Failure == TDbFailure::Refused || e.Failure == TDbFailure::Setup;
    // The wait used is the one from before the doubling: kFirstRetryMs at first, then twice that,
    // up to kLongestRetryMs. A refused login or setup takes the longest wait at once and leaves
    // the doubling alone.
    const uint32_t delay = refused ? kLongestRetryMs : mNextRetryMs;
    if (!refused)
        mNextRetryMs = std::min(mNextRetryMs * 2, kLongestRetryMs);
    const std::string where = DbUrlForDisplay(mOptions.Url);
    // Whole division cuts the rest: 30000 ms reads "30 s", 90000 ms reads "1 min".
    const std::string retry =
        Tr("; trying again in ") +
        (delay >= 60000 ? std::to_string(delay / 60000) + " min" : std::to_string(delay / 1000) + " s");
    if (refused) {
        if (!mErrorLogged)
            LogNotify(TDiagnosticLevel::Error,
                      Tr("Database: the server ") + where + Tr(" refused the login: ") + e.Text + retry);
        mErrorLogged = true;
    } else if (e.Failure == TDbFailure::Rejected) {
        if (!mErrorLogged)
            LogNotify(TDiagnosticLevel::Error,
                      Tr("Database: the server ") + where + Tr(" refused the records (") + e.Text +
                          Tr("); has a table been changed by hand? The local history is unharmed") + retry);
        mErrorLogged = true;
    } else {
        // mFailing is set only further down, so the first failure is a Warning and the repeats are
        // Info.
        LogNotify(mFailing ? TDiagnosticLevel::Info : TDiagnosticLevel::Warning,
                  Tr("Database: cannot reach the server ") + where + " (" + e.Text + ")" + retry);
    }
    mFailing = true;
    SetLamp(TLampColor::Red);
    // At most one retry may be waiting, so an earlier one is removed before the new one is set.
    CancelRetry();
    mRetry = TSharedTimer::Instance().AddTimer(this, delay, true, Bind<&TDbDelivery::RetryTimer>(this));
}

void TDbDelivery::CancelRetry() {
    if (mRetry && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mRetry);
    mRetry = nullptr;
}

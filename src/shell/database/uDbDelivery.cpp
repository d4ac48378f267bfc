#include "uDbDelivery.h"

#include "uClock.h"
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

namespace {

// A week of 5-minute records is about one batch: the store is read in windows of that.
constexpr int64_t kReadWindowSeconds = 7 * 86400;

std::string UtcText(int64_t unixSeconds) {
    const TDateTimeFields t = DecodeDateTime(DateTimeOfUnix(unixSeconds));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d+00", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second);
    return buf;
}

void Cell(std::string& row, double v) {
    row += '\t';
    if (!HistoryHasValue(v) || !std::isfinite(v)) {
        row += "\\N";
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    row += buf;
}

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

} // namespace

TDbDelivery::TDbDelivery(TSettings& settings, TSinkFactory factory)
    : mSettings(settings), mFactory(std::move(factory)) {}

TDbDelivery::~TDbDelivery() {
    Stop();
}

std::vector<std::string> TDbDelivery::SchemaSql() {
    std::string archive = std::string("CREATE TABLE IF NOT EXISTS ") + kArchiveTable +
                          " (station text NOT NULL, time timestamptz NOT NULL, interval_min integer";
    for (int f = 0; f < kHistoryFieldCount; ++f)
        archive +=
            ", " + Quoted(HistoryFieldInfo(static_cast<THistoryField>(f)).Column) + " double precision";
    archive += ", PRIMARY KEY (station, time))";
    const std::string daily = std::string("CREATE TABLE IF NOT EXISTS ") + kDailyTable +
                              " (station text NOT NULL, day date NOT NULL, field text NOT NULL, "
                              "min double precision, min_time timestamptz, max double precision, "
                              "max_time timestamptz, sum double precision, count integer, "
                              "PRIMARY KEY (station, day, field))";
    return {archive, daily};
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
    o.Schema = SchemaSql();
    o.NewestSql = std::string("SELECT CAST(EXTRACT(EPOCH FROM max(time)) AS bigint) FROM ") + kArchiveTable +
                  " WHERE station = $1";
    return o;
}

TDbBatch TDbDelivery::ArchiveBatch(THistoryStore& store, const std::string& station, int64_t after,
                                   int64_t* firstTime) {
    TDbBatch b;
    b.Table = kArchiveTable;
    b.Columns = {"station", "time", "interval_min"};
    for (int f = 0; f < kHistoryFieldCount; ++f)
        b.Columns.push_back(HistoryFieldInfo(static_cast<THistoryField>(f)).Column);
    b.Key = {"station", "time"};
    // Every column as made; one changed by hand would silently round or cut the values.
    b.CheckSql =
        std::string("SELECT 'has ' || string_agg(column_name || ' as ' || data_type, ', ') || "
                    "' where Brevio keeps other types' FROM information_schema.columns "
                    "WHERE table_schema = current_schema() AND table_name = '") +
        kArchiveTable +
        "' AND NOT ((column_name = 'station' AND data_type = 'text') OR "
        "(column_name = 'time' AND data_type = 'timestamp with time zone') OR "
        "(column_name = 'interval_min' AND data_type = 'integer') OR "
        "(column_name NOT IN ('station', 'time', 'interval_min') AND data_type = 'double precision'))";
    std::string stationText;
    DbAppendCopyText(stationText, station);
    const std::optional<int64_t> newest = store.NewestTime();
    int64_t from = std::max(after + 1, store.OldestTime().value_or(after + 1));
    while (newest && from <= *newest && b.RowCount < kBatchRecords) {
        const int64_t to = std::min(*newest + 1, from + kReadWindowSeconds);
        for (const THistoryRecord& r : store.Records(from, to)) {
            if (b.RowCount >= kBatchRecords)
                break;
            if (b.RowCount == 0 && firstTime)
                *firstTime = r.Time;
            b.Rows += stationText;
            b.Rows += '\t';
            b.Rows += UtcText(r.Time);
            b.Rows += '\t';
            b.Rows += std::to_string(r.Interval);
            for (double v : r.Values)
                Cell(b.Rows, v);
            b.Rows += '\n';
            ++b.RowCount;
            b.Through = r.Time;
        }
        from = to;
    }
    return b;
}

TDbBatch TDbDelivery::DailyBatch(THistoryStore& store, const std::string& station, int64_t fromUtc,
                                 int64_t toUtc) {
    TDbBatch b;
    b.Table = kDailyTable;
    b.Columns = {"station", "day", "field", "min", "min_time", "max", "max_time", "sum", "count"};
    b.Key = {"station", "day", "field"};
    b.Upsert = true; // a day's summary grows with each record
    b.Through = toUtc;
    std::string stationText;
    DbAppendCopyText(stationText, station);
    // A record at local midnight belongs to the day before: one second back.
    const int64_t firstDay = THistoryStore::LocalDayOf(fromUtc - 1);
    const int64_t lastDay = THistoryStore::LocalDayOf(toUtc - 1);
    for (const THistoryDay& d : store.DailySummaries(firstDay, lastDay)) {
        if (d.Count <= 0)
            continue;
        int y = 0, m = 0, day = 0;
        THistoryStore::CivilDate(d.Day, y, m, day);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, day);
        b.Rows += stationText + '\t' + date + '\t' + HistoryFieldInfo(d.Field).Column;
        Cell(b.Rows, d.Min);
        b.Rows += '\t' + (d.MinTime > 0 ? UtcText(d.MinTime) : std::string("\\N"));
        Cell(b.Rows, d.Max);
        b.Rows += '\t' + (d.MaxTime > 0 ? UtcText(d.MaxTime) : std::string("\\N"));
        Cell(b.Rows, d.Sum);
        b.Rows += '\t' + std::to_string(d.Count) + '\n';
        ++b.RowCount;
    }
    return b;
}

void TDbDelivery::SetLamp(TLampColor lamp) {
    if (mLamp == lamp)
        return;
    mLamp = lamp;
    if (OnLampChanged)
        OnLampChanged();
}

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
    mPoll = TSharedTimer::Instance().AddTimer(this, kPollMs, false, Bind<&TDbDelivery::PollTimer>(this));
    Connect();
}

void TDbDelivery::Stop() {
    if (!mRunning)
        return;
    mRunning = false;
    if (mPoll && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mPoll);
    mPoll = nullptr;
    Disconnect();
    mSink.reset();
    SetLamp(TLampColor::Gray);
}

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
    mRetryDue = false;
    LogNotify(TDiagnosticLevel::Info, Tr("Database: connecting to ") + DbUrlForDisplay(mOptions.Url));
    mSink->Open(mOptions);
}

void TDbDelivery::Disconnect() {
    mConnected = false;
    mDailyPending = false;
    if (mSink)
        mSink->Close();
}

void TDbDelivery::ArchiveRecord() {
    mCaughtUp = false;
    SendNext();
}

void TDbDelivery::PollTimer(void*) {
    if (!mRunning || !mSink)
        return;
    for (const TDbEvent& e : mSink->Poll())
        Handle(e);
    const uint32_t now = TRuntime::Clock().TickCount();
    if (mRetryDue && static_cast<int32_t>(now - mRetryDueTick) >= 0)
        Connect();
    // Records stored without a word (the download at connect) are found within a minute.
    if (mConnected && mCaughtUp && now - mLastLookTick >= kLookAgainMs) {
        mLastLookTick = now;
        mCaughtUp = false;
        SendNext();
    }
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
        mFailing = false;
        mErrorLogged = false;
        mNextRetryMs = kFirstRetryMs;
        mCaughtUp = false;
        SetLamp(TLampColor::Lime);
        SendNext();
        break;
    case TDbEventKind::Copied:
        if (e.Through > 0 && !mDailyPending && mCursor && e.Through > *mCursor) {
            mCursor = e.Through;
            mRecordsCopied += e.RowCount;
            mDailyPending = true; // the days it touched go next
        } else {
            mDailyPending = false;
        }
        SendNext();
        break;
    case TDbEventKind::Failed:
        Failed(e);
        break;
    }
}

void TDbDelivery::SendNext() {
    if (!mRunning || !mConnected || !mHistory || !mCursor || mSink->Busy())
        return;
    if (mDailyPending) {
        TDbBatch daily = DailyBatch(*mHistory, mOptions.Station, mDailyFrom, mDailyTo);
        if (daily.RowCount > 0) {
            mSink->Submit(std::move(daily));
            return;
        }
        mDailyPending = false;
    }
    int64_t first = 0;
    TDbBatch batch = ArchiveBatch(*mHistory, mOptions.Station, *mCursor, &first);
    if (batch.RowCount == 0) {
        mCaughtUp = true;
        return;
    }
    mDailyFrom = first;
    mDailyTo = batch.Through;
    mSink->Submit(std::move(batch));
}

void TDbDelivery::Failed(const TDbEvent& e) {
    if (!mRunning)
        return;
    mConnected = false;
    mDailyPending = false;
    const bool refused = e.Failure == TDbFailure::Refused || e.Failure == TDbFailure::Setup;
    const uint32_t delay = refused ? kLongestRetryMs : mNextRetryMs;
    if (!refused)
        mNextRetryMs = std::min(mNextRetryMs * 2, kLongestRetryMs);
    const std::string where = DbUrlForDisplay(mOptions.Url);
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
        LogNotify(mFailing ? TDiagnosticLevel::Info : TDiagnosticLevel::Warning,
                  Tr("Database: cannot reach the server ") + where + " (" + e.Text + ")" + retry);
    }
    mFailing = true;
    SetLamp(TLampColor::Red);
    mRetryDue = true;
    mRetryDueTick = TRuntime::Clock().TickCount() + delay;
}

void TDbDelivery::CancelRetry() {
    mRetryDue = false;
}

#include "uHistoryKeeper.h"

#include "uDiagnostic.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uValueRanges.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>

namespace {
TDiagnostic& Log() {
    return TDiagnostic::Instance();
}

// Why the store's file or folder cannot be opened or written, in terms the
// owner can act on: which folder, who owns it, and who brevio runs as.
std::string AccessAdvice(const std::string& path) {
    const std::filesystem::path file(path);
    std::string folder = file.parent_path().string();
    if (folder.empty())
        folder = ".";
    const auto who = [](uid_t uid) { return "user id " + std::to_string(uid); };
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0)
        return "the folder " + folder + " does not exist or cannot be reached";
    const std::string runs = "brevio runs as " + who(::geteuid());
    if (::access(folder.c_str(), W_OK | X_OK) != 0 && errno == EROFS)
        return "the disk that holds " + folder +
               " is mounted read-only (the system does that to a card or disk after errors: its log "
               "says why)";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + folder + " is not writable for brevio (it belongs to " + who(st.st_uid) +
               ", " + runs + "): give the folder to that user or choose another data folder";
    struct stat fs {};
    if (::stat(path.c_str(), &fs) == 0 && ::access(path.c_str(), R_OK | W_OK) != 0)
        return path + " is not writable for brevio (it belongs to " + who(fs.st_uid) + ", " + runs +
               "): give the file to that user";
    for (const char* side : {"-wal", "-shm"}) {
        const std::string p = path + side;
        if (::stat(p.c_str(), &fs) == 0 && ::access(p.c_str(), R_OK | W_OK) != 0)
            return p + " is not writable for brevio (it belongs to " + who(fs.st_uid) + ", " + runs +
                   "): give it to that user or remove it while brevio is stopped";
    }
    return {};
}

bool IsAccessFailure(THistoryStatus status, const std::string& error) {
    return status == THistoryStatus::ReadOnly ||
           error.find("unable to open database file") != std::string::npos ||
           error.find("readonly database") != std::string::npos;
}

} // namespace

THistoryKeeper::THistoryKeeper(const std::string& path, double checkSeconds) : mPath(path) {
    Open(checkSeconds);
}

THistoryKeeper::~THistoryKeeper() = default;

void THistoryKeeper::Open(double checkSeconds) {
    THistoryStatus status = THistoryStatus::Ok;
    std::string error;
    // The file's own check runs beside the writer, so that a large store on a
    // slow card opens at once; what it finds is handled at the next call.
    mStore = THistoryStore::OpenWriter(mPath, &status, &error, 0);
    if (mStore)
        mStore->StartCheck(checkSeconds);
    switch (status) {
    case THistoryStatus::Ok:
        break;
    case THistoryStatus::Damaged:
        if (mStore->AsideReason() == "not a Brevio history file")
            Log().Notify(TDiagnosticLevel::Serious,
                         "History file " + mPath +
                             " is not a Brevio history file; it is kept, untouched, as " +
                             mStore->MovedAside() + " and a new history started");
        else
            Log().Notify(TDiagnosticLevel::Serious,
                         "History file " + mPath + " was damaged or not a database; it is kept as " +
                             mStore->MovedAside() + " and a new history started (" + mStore->AsideReason() +
                             ")");
        break;
    case THistoryStatus::Locked:
        Log().Notify(TDiagnosticLevel::Warning, "History is off for this run: " + mPath +
                                                    " is in use by another program (" + error + ")");
        break;
    default: {
        const std::string advice = IsAccessFailure(status, error) ? AccessAdvice(mPath) : std::string();
        Log().Notify(TDiagnosticLevel::Warning,
                     "History is off for this run: " + error + (advice.empty() ? "" : "; " + advice));
        break;
    }
    }
    RememberFile();
    if (mStore) {
        mHighLows = std::make_unique<THighLows>(*mStore);
        mRecordWatch = std::make_unique<THistoryRecordWatch>(*mHighLows);
    }
}

bool THistoryKeeper::Recover() {
    if (!mStore || mOff || !mStore->IsDamaged())
        return false;
    const std::string damage = mStore->DamageText();
    std::string aside, error;
    // Renewed in place: the Trends window and the web page hold the same store.
    if (!mStore->Renew(aside, error)) {
        Log().Notify(TDiagnosticLevel::Serious, "History file " + mPath + " is damaged (" + damage +
                                                    "); history is off for this run: " + error);
        mOff = true;
        return true;
    }
    Log().Notify(TDiagnosticLevel::Serious, "History file " + mPath + " is damaged (" + damage +
                                                "); it is kept as " + aside +
                                                " and a new history started, filled again from the console");
    mStore->StartCheck(THistoryStore::kOpenCheckSeconds);
    RememberFile();
    // The highs and lows held came from the damaged file.
    if (mHighLows)
        mHighLows->Invalidate();
    mRenewed = true;
    return true;
}

void THistoryKeeper::RememberFile() {
    struct stat st {};
    const bool known = mStore && ::stat(mPath.c_str(), &st) == 0;
    mFileDevice = known ? static_cast<uint64_t>(st.st_dev) : 0;
    mFileInode = known ? static_cast<uint64_t>(st.st_ino) : 0;
}

bool THistoryKeeper::FileReplaced() const {
    if (mFileInode == 0 || mOff)
        return false;
    struct stat st {};
    if (::stat(mPath.c_str(), &st) != 0)
        return errno == ENOENT;
    return static_cast<uint64_t>(st.st_dev) != mFileDevice || static_cast<uint64_t>(st.st_ino) != mFileInode;
}

bool THistoryKeeper::TakeRenewed() {
    const bool renewed = mRenewed;
    mRenewed = false;
    return renewed;
}

int64_t THistoryKeeper::FutureLimit() const {
    return UnixSecondsOf(TRuntime::Clock().NowUtc()) + THistoryStore::kFutureMarginSeconds;
}

void THistoryKeeper::LoopReceived(const TLoop& loop) {
    if (!mHighLows)
        return;
    const TSensorData& s = loop.Sensors;
    auto real = [](const TSingleRange& range, float v) { return InRange(range, v) ? v : kHistoryNoData; };
    auto whole = [](const TIntRange& range, int64_t v) {
        return InRange(range, v) ? static_cast<double>(v) : kHistoryNoData;
    };
    THighLowLive live;
    live.Time = UnixSecondsOf(loop.Time);
    live.TempOut = real(RangeTemperature, s.TempOut);
    live.HumOut = whole(RangeHumidity, s.HumOut);
    live.Barometer = real(RangeBarometer, s.Barometer);
    live.WindSpeed = real(RangeWindSpeed, s.WindSpeed);
    live.WindDir = whole(RangeWindDir, s.WindDir);
    live.RainRate = real(RangeRainRate, loop.Console.RainRate);
    live.Solar = whole(RangeSolar, s.Solar);
    live.Uv = real(RangeUv, s.UvIndex);
    // The derived values need the readings they come from.
    const bool th = HistoryHasValue(live.TempOut) && HistoryHasValue(live.HumOut);
    live.DewPoint = th ? real(RangeTemperature, loop.DewPoint) : kHistoryNoData;
    live.HeatIndex = th ? real(RangeTemperature, loop.HeatIndex) : kHistoryNoData;
    live.WindChill = HistoryHasValue(live.TempOut) && HistoryHasValue(live.WindSpeed)
                         ? real(RangeTemperature, loop.WindChill)
                         : kHistoryNoData;
    mHighLows->AddLive(live);
}

std::optional<TDateTime> THistoryKeeper::NewestUtc() {
    if (!Store())
        return std::nullopt;
    // A record from the future is no place to continue from: the console's
    // records after the newest real one would all be skipped.
    auto t = mStore->NewestTime(FutureLimit());
    if (Recover())
        t = Store() ? mStore->NewestTime(FutureLimit()) : std::nullopt;
    if (!t)
        return std::nullopt;
    return DateTimeOfUnix(*t);
}

bool THistoryKeeper::Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) {
    if (!Store())
        return false;
    const int64_t limit = FutureLimit();
    std::vector<THistoryRecord> records;
    std::vector<const TArchiveSample*> kept;
    records.reserve(samples.size());
    int64_t future = 0, firstFuture = 0;
    for (const TArchiveSample& s : samples) {
        THistoryRecord r;
        r.Time = UnixSecondsOf(s.Utc);
        if (r.Time > limit) {
            if (future++ == 0 || r.Time < firstFuture)
                firstFuture = r.Time;
            continue;
        }
        r.Interval = s.Extras.Interval;
        r.Values = HistoryValuesOf(s);
        records.push_back(r);
        kept.push_back(&s);
    }
    if (future > 0 && !mFutureReported)
        Log().Notify(
            TDiagnosticLevel::Warning,
            "History: " + std::to_string(future) +
                " console archive record(s) stamped later than this computer's clock were not kept "
                "(the first " +
                std::to_string((firstFuture - limit + THistoryStore::kFutureMarginSeconds + 59) / 60) +
                " minutes ahead): is the console's clock right?");
    mFutureReported = future > 0;
    const bool replaced = FileReplaced();
    if (mReopen || replaced) {
        // SQLite keeps a connection it opened read-only so after the file is put right:
        // a new one sees the file as it is now.
        mReopen = false;
        std::string error;
        const THistoryStatus reopened = mStore->Reopen(error, replaced);
        RememberFile();
        if (replaced) {
            const std::string& aside = mStore->MovedAside();
            Log().Notify(
                TDiagnosticLevel::Warning,
                "History file " + mPath +
                    " was removed or replaced while brevio runs; brevio now keeps its records in the "
                    "file at that name, and reads again everything the console holds" +
                    (aside.find("-wal.orphaned") != std::string::npos
                         ? " (what the old file had not yet taken in is kept as " + aside + ")"
                         : std::string()));
            // Whatever the file at the name now holds, the highs and lows came from the
            // other one, and the console is asked for everything it still has.
            mHighLows->Invalidate();
            mRenewed = true;
            mStore->StartCheck(THistoryStore::kOpenCheckSeconds);
            if (reopened != THistoryStatus::Ok && reopened != THistoryStatus::Damaged)
                Log().Notify(TDiagnosticLevel::Warning, "History: " + mPath + " cannot be opened again (" +
                                                            error + "); records are not kept");
            return false; // the console gives these again with the rest at the next fetch
        }
        if (reopened == THistoryStatus::Damaged) {
            Log().Notify(TDiagnosticLevel::Serious,
                         "History file " + mPath + " was damaged; it is kept as " + mStore->MovedAside() +
                             " and a new history started (" + mStore->AsideReason() + ")");
            // As after a renewal: the highs and lows held came from the damaged file,
            // and the fresh store is filled from the console.
            mHighLows->Invalidate();
            mRenewed = true;
        }
    }
    std::vector<int64_t> addedTimes;
    const THistoryStatus status = mStore->Insert(records, nullptr, &addedTimes);
    mLastStoreFailed = status != THistoryStatus::Ok;
    if (Recover())
        return false; // the fresh store asks the console for everything at the next fetch
    if (status == THistoryStatus::DiskFull) {
        if (!mFullReported)
            Log().Notify(TDiagnosticLevel::Warning,
                         "History: the disk is full; the console keeps its records and they are read again "
                         "at the next chance");
        mFullReported = true;
        return false;
    }
    if (status != THistoryStatus::Ok) {
        // One cause, one line: the same failure at every record says nothing new (a file
        // that cannot be written is one cause, whichever statement met it).
        const std::string error = mStore->LastError();
        const bool access = IsAccessFailure(status, error);
        const std::string cause = access ? std::string("cannot be written") : error;
        if (cause != mReportedFailure) {
            std::string advice = access ? AccessAdvice(mPath) : std::string();
            if (access && advice.empty())
                advice = "the file and its folder allow brevio to write them, so the disk itself may "
                         "have been made read-only (a card or disk mounted read-only after errors: the "
                         "system's log says why)";
            Log().Notify(TDiagnosticLevel::Warning,
                         "History: records not kept (" + error + ")" + (advice.empty() ? "" : "; " + advice) +
                             "; the console keeps them until this is put right, and brevio tries again at "
                             "its next record");
            mReportedFailure = cause;
        }
        mReopen = access;
        return false;
    }
    if (!mReportedFailure.empty())
        Log().Notify(TDiagnosticLevel::Info, "History: records are kept again");
    mReportedFailure.clear();
    mFullReported = false;
    if (!addedTimes.empty()) {
        mHighLows->RecordsAdded(*std::min_element(addedTimes.begin(), addedTimes.end()));
        mRecordWatch->Check(*std::max_element(addedTimes.begin(), addedTimes.end()));
    }
    if (added) {
        added->clear();
        std::sort(addedTimes.begin(), addedTimes.end());
        for (size_t i = 0; i < kept.size(); ++i)
            if (std::binary_search(addedTimes.begin(), addedTimes.end(), records[i].Time))
                added->push_back(*kept[i]);
        std::stable_sort(added->begin(), added->end(),
                         [](const TArchiveSample& a, const TArchiveSample& b) { return a.Utc < b.Utc; });
        // Two records of one second in a batch: the store kept the first.
        added->erase(std::unique(added->begin(), added->end(),
                                 [](const TArchiveSample& a, const TArchiveSample& b) {
                                     return UnixSecondsOf(a.Utc) == UnixSecondsOf(b.Utc);
                                 }),
                     added->end());
    }
    return true;
}

std::vector<TArchiveSample> THistoryKeeper::Since(TDateTime sinceUtc) {
    std::vector<TArchiveSample> out;
    if (!Store())
        return out;
    // Never a record from the future: the averages start from what was measured.
    const auto records = mStore->Records(UnixSecondsOf(sinceUtc), FutureLimit() + 1);
    if (Recover())
        return out;
    for (const THistoryRecord& r : records)
        out.push_back(ArchiveSampleOf(r.Time, r.Interval, r.Values));
    return out;
}

namespace {
const char* MonthName(int month) {
    static const char* const kNames[] = {"January",   "February", "March",    "April",
                                         "May",       "June",     "July",     "August",
                                         "September", "October",  "November", "December"};
    return month >= 1 && month <= 12 ? kNames[month - 1] : "?";
}
} // namespace

void THistoryKeeper::ConsoleRainSeasonStart(int month) {
    if (month < 1 || month > 12)
        return; // not a month: what was known stays
    mConsoleRainSeasonStart = month;
    const int setting = TSettings::Instance().RainSeasonStart;
    if (month != setting && month != mSaidRainSeasonStart) {
        mSaidRainSeasonStart = month;
        Log().Notify(TDiagnosticLevel::Info, std::string("History: the rain year begins in ") +
                                                 MonthName(month) + " as the console is set, not in " +
                                                 MonthName(setting) + " as the setting says");
    }
    if (mHighLows)
        mHighLows->SetRainSeasonStart(RainSeasonStart());
}

int THistoryKeeper::RainSeasonStart() const {
    return mConsoleRainSeasonStart ? mConsoleRainSeasonStart : TSettings::Instance().RainSeasonStart;
}

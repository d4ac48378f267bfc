#include "uHistoryKeeper.h"

#include "uDiagnostic.h"

#include <algorithm>
#include <cmath>

namespace {
TDiagnostic& Log() {
    return TDiagnostic::Instance();
}
} // namespace

THistoryKeeper::THistoryKeeper(const std::string& path) : mPath(path) {
    THistoryStatus status = THistoryStatus::Ok;
    std::string error;
    mStore = THistoryStore::OpenWriter(path, &status, &error);
    switch (status) {
    case THistoryStatus::Ok:
        break;
    case THistoryStatus::Damaged:
        Log().Notify(TDiagnosticLevel::Serious, "History file " + path +
                                                    " was damaged or not a database; it is kept as " +
                                                    mStore->MovedAside() + " and a new history started");
        break;
    case THistoryStatus::Locked:
        Log().Notify(TDiagnosticLevel::Warning, "History is off for this run: " + path +
                                                    " is in use by another program (" + error + ")");
        break;
    default:
        Log().Notify(TDiagnosticLevel::Warning, "History is off for this run: " + error);
        break;
    }
}

THistoryKeeper::~THistoryKeeper() = default;

std::optional<TDateTime> THistoryKeeper::NewestUtc() {
    if (!mStore)
        return std::nullopt;
    const auto t = mStore->NewestTime();
    if (!t)
        return std::nullopt;
    return DateTimeOfUnix(*t);
}

bool THistoryKeeper::Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) {
    if (!mStore)
        return false;
    std::vector<THistoryRecord> records;
    records.reserve(samples.size());
    for (const TArchiveSample& s : samples) {
        THistoryRecord r;
        r.Time = UnixSecondsOf(s.Utc);
        r.Interval = s.Extras.Interval;
        r.Values = HistoryValuesOf(s);
        records.push_back(r);
    }
    std::vector<int64_t> addedTimes;
    const THistoryStatus status = mStore->Insert(records, nullptr, &addedTimes);
    mLastStoreFailed = status != THistoryStatus::Ok;
    if (status == THistoryStatus::DiskFull) {
        if (!mFullReported)
            Log().Notify(TDiagnosticLevel::Warning,
                         "History: the disk is full; the console keeps its records and they are read again "
                         "at the next chance");
        mFullReported = true;
        return false;
    }
    if (status != THistoryStatus::Ok) {
        Log().Notify(TDiagnosticLevel::Warning, "History: records not kept (" + mStore->LastError() + ")");
        return false;
    }
    mFullReported = false;
    if (added) {
        added->clear();
        std::sort(addedTimes.begin(), addedTimes.end());
        for (size_t i = 0; i < samples.size(); ++i)
            if (std::binary_search(addedTimes.begin(), addedTimes.end(), records[i].Time))
                added->push_back(samples[i]);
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
    if (!mStore)
        return out;
    for (const THistoryRecord& r : mStore->Records(UnixSecondsOf(sinceUtc), INT64_MAX))
        out.push_back(ArchiveSampleOf(r.Time, r.Interval, r.Values));
    return out;
}

// The shell's hold on the history store: opens "history.sqlite" in the data
// folder for writing, says once in the log what went wrong with it (in use by
// another program: history is off for the run; damaged: moved aside and a new
// one started), and stands between the station and the store.
#pragma once

#include "uArchiveStore.h"
#include "uHistoryHighLow.h"
#include "uHistoryRecords.h"
#include "uHistoryStore.h"

#include <memory>

class TLoop;
#include <string>

class THistoryKeeper : public IArchiveStore {
public:
    // Opens (or creates) the store at path; Store() is null when history is off.
    explicit THistoryKeeper(const std::string& path);
    ~THistoryKeeper() override;

    THistoryStore* Store() { return mStore.get(); }
    // The highs, lows and records of the store, and the watch for a record broken
    // during the day (checked after every batch kept); null when history is off.
    THighLows* HighLows() { return mHighLows.get(); }
    THistoryRecordWatch* RecordWatch() { return mRecordWatch.get(); }
    const std::string& Path() const { return mPath; }

    // A live packet: the running day's highs and lows between archive records.
    void LoopReceived(const TLoop& loop);

    // IArchiveStore
    std::optional<TDateTime> NewestUtc() override;
    bool Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) override;
    std::vector<TArchiveSample> Since(TDateTime sinceUtc) override;

private:
    std::string mPath;
    std::unique_ptr<THistoryStore> mStore;
    std::unique_ptr<THighLows> mHighLows;
    std::unique_ptr<THistoryRecordWatch> mRecordWatch;
    bool mFullReported = false;
};

// The shell's hold on the history store: opens "history.sqlite" in the data
// folder for writing, says once in the log what went wrong with it (in use by
// another program: history is off for the run; damaged: moved aside and a new
// one started; not writable: what the owner can do about it), and stands
// between the station and the store.
//
// Records stamped later than the computer's clock (plus a small margin) are
// refused: a console clock running ahead or a month file from the future must
// not become the place the next download continues from. Damage noticed at any
// read or write is handled as at the open: the file is moved aside, a Serious
// line says so, and a fresh store is filled from the console.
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
    // checkSeconds bounds SQLite's check of the file, which runs beside the
    // writer from the open on (0: none).
    explicit THistoryKeeper(const std::string& path, double checkSeconds = THistoryStore::kOpenCheckSeconds);
    ~THistoryKeeper() override;

    THistoryStore* Store() { return mOff ? nullptr : mStore.get(); }
    // The highs, lows and records of the store, and the watch for a record broken
    // during the day (checked after every batch kept); null when history is off.
    THighLows* HighLows() { return mHighLows.get(); }
    THistoryRecordWatch* RecordWatch() { return mRecordWatch.get(); }
    const std::string& Path() const { return mPath; }
    // The last batch of records could not be kept (a full disk, a write error).
    bool LastStoreFailed() const { return mLastStoreFailed; }

    // The rain season start of the console's setup (a month, 1 to 12), once read:
    // the rain year follows it rather than the Station.RainSeasonStart setting,
    // which stays the fallback while the console's is unknown. The log says once
    // at Info when the two differ.
    void ConsoleRainSeasonStart(int month);
    // The month the rain year begins with.
    int RainSeasonStart() const;

    // A live packet: the running day's highs and lows between archive records.
    void LoopReceived(const TLoop& loop);

    // IArchiveStore
    std::optional<TDateTime> NewestUtc() override;
    bool Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) override;
    std::vector<TArchiveSample> Since(TDateTime sinceUtc) override;
    bool TakeRenewed() override;

private:
    void Open(double checkSeconds);
    // After a call: a damaged file is replaced by a fresh store. True when it was.
    bool Recover();
    int64_t FutureLimit() const;

    std::string mPath;
    std::unique_ptr<THistoryStore> mStore;
    std::unique_ptr<THighLows> mHighLows;
    std::unique_ptr<THistoryRecordWatch> mRecordWatch;
    bool mFullReported = false;
    bool mRenewed = false;
    bool mOff = false; // damaged and could not be replaced: history is off
    // The last failure said in the log, so that one cause is said once.
    std::string mReportedFailure;
    bool mFutureReported = false;
    // The store could not be written: a new connection is opened before the next batch.
    bool mReopen = false;
    // The file the store has open, by device and inode, to notice one removed or
    // replaced while brevio runs (writes would go on into a file nobody will see).
    void RememberFile();
    bool FileReplaced() const;
    uint64_t mFileDevice = 0;
    uint64_t mFileInode = 0;
    bool mLastStoreFailed = false;
    int mConsoleRainSeasonStart = 0; // 0: not known
    int mSaidRainSeasonStart = 0;    // the console's month the log last told of
};

// The shell's hold on the history store: opens "history.sqlite" in the data
// folder for writing, says once in the log what went wrong with it (in use by
// another program: history is off for the run; damaged: moved aside and a new
// one started), and stands between the station and the store.
#pragma once

#include "uArchiveStore.h"
#include "uHistoryStore.h"

#include <memory>
#include <string>

class THistoryKeeper : public IArchiveStore {
public:
    // Opens (or creates) the store at path; Store() is null when history is off.
    explicit THistoryKeeper(const std::string& path);
    ~THistoryKeeper() override;

    THistoryStore* Store() { return mStore.get(); }
    const std::string& Path() const { return mPath; }
    // The last batch of records could not be kept (a full disk, a write error).
    bool LastStoreFailed() const { return mLastStoreFailed; }

    // IArchiveStore
    std::optional<TDateTime> NewestUtc() override;
    bool Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) override;
    std::vector<TArchiveSample> Since(TDateTime sinceUtc) override;

private:
    std::string mPath;
    std::unique_ptr<THistoryStore> mStore;
    bool mFullReported = false;
    bool mLastStoreFailed = false;
};

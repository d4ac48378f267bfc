// Where the station keeps the console's archive records for good. The station
// knows only this seam; the shell binds it to the history store (and tests to
// whatever they like), so the core stays free of the database.
#pragma once

#include "uArchiveSeed.h"

#include <optional>
#include <vector>

class IArchiveStore {
public:
    virtual ~IArchiveStore() = default;
    // The newest record's time (UTC), of those not later than the computer's
    // clock (a record from the future is no place to continue from); none while
    // the store is empty.
    virtual std::optional<TDateTime> NewestUtc() = 0;
    // Keeps the records (any order; one already kept is skipped). added gets the
    // records that were new, in time order. False when nothing could be kept
    // (the store says why in the log); the console still holds them then.
    virtual bool Store(const std::vector<TArchiveSample>& samples, std::vector<TArchiveSample>* added) = 0;
    // The records from sinceUtc on, oldest first.
    virtual std::vector<TArchiveSample> Since(TDateTime sinceUtc) = 0;
    // True once after the store was found damaged and started afresh: all the
    // console holds should be read into it again.
    virtual bool TakeRenewed() { return false; }
};

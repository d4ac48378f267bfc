// Observations for the uploaders: from the newest packet and the running
// statistics (live uploads), or from an archive record in the history store
// (uploads per record, and catching up), with the sums over the hour and the
// local day that a record alone does not hold. Readings of sensors the owner
// marked bad are left out, as for every upload.
#pragma once

#include "uUploader.h"

class THistoryStore;
class TLoop;
class TSettings;
struct THistoryRecord;
struct TStatsData;

TObservation ObservationOfLoop(const TLoop& loop, const TStatsData& stats, const TSettings& settings);
// store may be null: the rain of the hour and the day are then unknown.
TObservation ObservationOfRecord(const THistoryRecord& record, THistoryStore* store,
                                 const TSettings& settings);

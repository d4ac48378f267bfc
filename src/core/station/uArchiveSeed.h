// Seeding the running statistics from archive records at the first connection,
// whichever archive they come from: the WeatherLink month files on the PC or
// the console's own archive downloaded with DMPAFT. Both arrive as month-file
// weather records, so the rules live here once: the oldest record of the last
// day marks the rain sums as covering their whole window, rainy records fill
// them, the last 15 minutes fill every shorter window, and the on-the-hour
// temperatures of the last twelve hours feed the twelve-hour history.
//
// Every record of the last 24 hours is also kept, decoded, for the trend
// history that a window may show.
#pragma once

#include "uClock.h"
#include "uLoop.h"
#include "uVpRecords.h"
#include "uWlkFile.h"

#include <string>
#include <string_view>
#include <vector>

class TLoopRunning;
class TRunningAverage;

// One decoded archive record with its time (UTC).
struct TArchiveSample {
    TDateTime Utc = 0;
    TSensorData Sensors;
    TArchiveExtras Extras;
};

class TArchiveSeeder {
public:
    // Either target may be null. nowLocal fixes the windows for the whole run.
    TArchiveSeeder(TLoopRunning* running, TRunningAverage* temp12h, TDateTime nowLocal);

    // One weather record of the local day dayDate (packed time 1 to 1440).
    void Add(const TWlkWeatherRecord& rec, TDateTime dayDate);

    // The month files of yesterday and today from the folder, as far as they
    // reach back to this time yesterday. Gives the number of records read.
    int AddMonthFiles(const std::string& folder);
    // Console archive records (52 bytes each, oldest first); rainCollector as in
    // the setup bits. Of the records older than a day only the newest is taken.
    // Gives the number read.
    int AddConsoleRecords(std::string_view records, uint8_t rainCollector);

    // Records already decoded (the history store's), oldest first; as with
    // console records, of those older than a day only the newest is taken.
    int AddSamples(const std::vector<TArchiveSample>& samples);

    // The archive period of console records (minutes between the first two; 0 when unknown).
    static uint8_t IntervalOf(std::string_view records);

    int Read() const { return mRead; }     // records offered
    int Seeded() const { return mSeeded; } // records that reached the statistics
    // Records of the last 24 hours, oldest first.
    const std::vector<TArchiveSample>& History() const { return mHistory; }
    std::vector<TArchiveSample> TakeHistory() { return std::move(mHistory); }

private:
    void AddDecoded(const TArchiveSample& sample, TDateTime recTime, bool hasRain, bool onTheHour);

    TLoopRunning* mRunning;
    TRunningAverage* mTemp12h;
    TDateTime mRecent;  // 15 minutes ago, local
    TDateTime mHalfDay; // 12 hours ago
    TDateTime mDayAgo;  // 24 hours ago
    TArchiveDayClock mDayClock;
    bool mFirst = true;
    int mRead = 0;
    int mSeeded = 0;
    std::vector<TArchiveSample> mHistory;
};

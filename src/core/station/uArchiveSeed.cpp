#include "uArchiveSeed.h"

#include "uAccumulator.h"
#include "uDiagnostic.h"
#include "uFixedPoint.h"
#include "uLoopStats.h"
#include "uTimeUtils.h"
#include "uVpUtils.h"

#include <cmath>
#include <exception>

namespace {
TDiagnostic& Log() {
    return TDiagnostic::Instance();
}
constexpr TDateTime kFifteenMinutes = 0.010416666666666667;
} // namespace

TArchiveSeeder::TArchiveSeeder(TLoopRunning* running, TRunningAverage* temp12h, TDateTime nowLocal)
    : mRunning(running), mTemp12h(temp12h), mRecent(nowLocal - kFifteenMinutes), mHalfDay(nowLocal - 0.5),
      mDayAgo(nowLocal - 1.0) {}

void TArchiveSeeder::Add(const TWlkWeatherRecord& rec, TDateTime dayDate) {
    const int16_t packed = rec.PackedTime();
    const TDateTime recTime = dayDate + packed / 1440.0;
    TArchiveSample sample;
    // One zone lookup per day rather than one per record.
    sample.Utc = mDayClock.RecordUtc(dayDate, packed);
    const bool seed = mFirst || VpU::ArchiveHasRain(rec) || recTime >= mRecent;
    if (seed || recTime >= mDayAgo || recTime >= mHalfDay)
        VpU::DecodeArchiveRecord(rec, sample.Sensors, sample.Extras);
    AddDecoded(sample, recTime, VpU::ArchiveHasRain(rec), packed % 60 == 0);
}

void TArchiveSeeder::AddDecoded(const TArchiveSample& sample, TDateTime recTime, bool hasRain,
                                bool onTheHour) {
    ++mRead;
    const bool seed = mFirst || hasRain || recTime >= mRecent;
    const bool keep = recTime >= mDayAgo;
    if (seed) {
        if (mRunning)
            mRunning->AddArchive(sample.Sensors, sample.Extras, sample.Utc);
        ++mSeeded;
        mFirst = false;
    }
    if (keep)
        mHistory.push_back(sample);
    if (recTime >= mHalfDay && onTheHour && mTemp12h)
        mTemp12h->Add(ToFixed(sample.Sensors.TempOut), sample.Utc);
}

int TArchiveSeeder::AddSamples(const std::vector<TArchiveSample>& samples) {
    auto& dt = TDateTimeUtils::Instance();
    const int before = mRead;
    const TArchiveSample* older = nullptr;
    TDateTime olderTime = 0;
    for (const TArchiveSample& s : samples) {
        const TDateTime recTime = dt.UtcToLocal(s.Utc);
        if (recTime < mDayAgo) {
            older = &s;
            olderTime = recTime;
            continue;
        }
        auto add = [&](const TArchiveSample& x, TDateTime local) {
            const int64_t minute = static_cast<int64_t>(std::llround(local * 1440.0));
            AddDecoded(x, local, x.Extras.Rain > 0, minute % 60 == 0);
        };
        if (older) {
            add(*older, olderTime);
            older = nullptr;
        }
        add(s, recTime);
    }
    return mRead - before;
}

int TArchiveSeeder::AddMonthFiles(const std::string& folder) {
    auto& dt = TDateTimeUtils::Instance();
    const int before = mRead;
    const TDateTime now = mDayAgo + 1.0;
    TWlkFile wlk;
    auto open = [&](uint16_t year, uint16_t month) {
        if (wlk.Open(year, month, folder))
            Log().Notify(TDiagnosticLevel::Info,
                         "Reading archive file " + wlk.FileName + " into running averages");
        else
            Log().Notify(TDiagnosticLevel::Warning,
                         "Failed to open archive file (" + TWlkFile::GetFilename(year, month, folder) + ")");
    };

    uint16_t openedMonth = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const bool yesterday = pass == 0;
        const TDateTime d = yesterday ? now - 1 : now;
        uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0;
        dt.SplitDate(d, year, month, day);
        dt.SplitHourMinute(d, hour, minute);
        TWlkFile::FixupTime(year, month, day, hour, minute);
        if (yesterday) {
            open(year, month);
            openedMonth = month;
        } else {
            if (month != openedMonth)
                open(year, month);
            hour = 0;
            minute = 1;
        }

        TDateTime dayDate = 0;
        try {
            dayDate = dt.MakeDate(year, month, day);
        } catch (const std::exception&) {
            continue;
        }
        if (!wlk.IsOpen())
            continue;

        TWlkWeatherRecord rec;
        bool found = wlk.GetWeatherData(day, hour, minute, &rec, false);
        if (!found)
            found = wlk.ReadNextData(&rec) && rec.DataType() == 1;
        if (!found) {
            Log().Notify(TDiagnosticLevel::Warning, "Couldn't find data to read");
            continue;
        }
        do {
            Add(rec, dayDate);
        } while (wlk.ReadNextData(&rec) && rec.DataType() == 1);
    }
    return mRead - before;
}

uint8_t TArchiveSeeder::IntervalOf(std::string_view records) {
    int previous = -1;
    uint8_t interval = 0;
    VpU::ForEachConsoleRecord(records, 0, 0, [&](const TWlkWeatherRecord& rec, TDateTime dayDate) {
        const int minutes = static_cast<int>(std::lround(dayDate * 1440.0)) + rec.PackedTime();
        if (previous < 0) {
            previous = minutes;
            return true;
        }
        if (minutes > previous && minutes - previous <= 120)
            interval = static_cast<uint8_t>(minutes - previous);
        return false;
    });
    return interval;
}

int TArchiveSeeder::AddConsoleRecords(std::string_view records, uint8_t rainCollector) {
    const int before = mRead;
    // The archive period is not in the records; the distance between two of them tells it.
    const uint8_t interval = IntervalOf(records);
    // Of the records older than a day only the newest counts: it shows that the
    // data reaches back over the whole day.
    TWlkWeatherRecord older;
    TDateTime olderDay = -1;
    VpU::ForEachConsoleRecord(records, rainCollector, interval,
                              [&](const TWlkWeatherRecord& rec, TDateTime dayDate) {
                                  if (dayDate + rec.PackedTime() / 1440.0 < mDayAgo) {
                                      older = rec;
                                      olderDay = dayDate;
                                      return true;
                                  }
                                  if (olderDay >= 0) {
                                      Add(older, olderDay);
                                      olderDay = -1;
                                  }
                                  Add(rec, dayDate);
                                  return true;
                              });
    return mRead - before;
}

// The station's side of the history store: the archive period, the download of
// the records the store lacks at every connect, the fetch of each new record
// while connected, the gap warning and the progress of long downloads.
#include "uStation.h"

#include "uDiagnostic.h"
#include "uTimeUtils.h"
#include "uVpClient.h"
#include "uVpComTypes.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <algorithm>
#include <cstdio>

namespace {

TDiagnostic& Log() {
    return TDiagnostic::Instance();
}

// The console archives every 1 to 120 minutes; seeding reads one period past the day.
constexpr TDateTime kSeedSpan = 1.0 + 2.0 / 24.0;
// How far back the records are read again after the console's clock was set
// back: the console's client takes records up to an hour ahead of this clock.
constexpr TDateTime kClockBackSpan = 1.0 / 24.0 + 10.0 / 1440.0;

std::string LocalText(TDateTime utc) {
    auto& dt = TDateTimeUtils::Instance();
    const TDateTime local = dt.UtcToLocal(utc);
    uint16_t y = 0, mo = 0, d = 0, h = 0, mi = 0;
    dt.SplitDate(local, y, mo, d);
    dt.SplitHourMinute(local, h, mi);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u", y, mo, d, h, mi);
    return buf;
}

} // namespace

void TStation::ReceiveArchivePeriod(TVpClient* sender, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveArchivePeriod(obj,TVpComCommandResult)");
    TVpClient* client = sender ? sender : mVpClient.get();
    const std::string& data = result.Data;
    if (!client || data.size() < 4 || !client->CheckCRC(data, 2, 3))
        return;
    const int32_t minutes = static_cast<uint8_t>(data[1]);
    // The console offers 1 to 120 minutes; anything else is not a period.
    if (minutes >= 1 && minutes <= 120)
        ArchiveInterval = minutes;
}

void TStation::RequestStoreFill(bool backfill) {
    TMethodTrace trace("TStation.RequestStoreFill(bool)");
    if (!ArchiveStore || !mVpClient || mArchiveFetch != TArchiveFetch::None)
        return;
    auto& dt = TDateTimeUtils::Instance();
    std::optional<TDateTime> newest = ArchiveStore->NewestUtc();
    // A store started afresh just now is filled from the whole ring by this very request.
    ArchiveStore->TakeRenewed();
    // What a live fetch should bring: the records the console wrote since the last one.
    mRecordsExpected = backfill ? 0 : mRecordsWritten;
    mRecordsWritten = 0;
    mRefetching = mRefetchFrom.has_value();
    if (newest && mRefetchFrom)
        newest = std::min(*newest, *mRefetchFrom);
    mRefetchFrom.reset();
    mArchiveFetch = backfill ? TArchiveFetch::Backfill : TArchiveFetch::Live;
    mProgressDecile = 0;
    mConsoleRecords.clear();
    // The console stamps its records in its own local time, as the store's
    // times were made from; an empty store takes the whole ring.
    mVpClient->RequestArchive(newest ? dt.UtcToLocal(*newest) : 0, Bind<&TStation::ReceiveArchive>(this), 2);
}

void TStation::KeepPartialDownload() {
    if ((mArchiveFetch != TArchiveFetch::Backfill && mArchiveFetch != TArchiveFetch::Live) ||
        mConsoleRecords.empty() || !ArchiveStore)
        return;
    std::string records;
    records.swap(mConsoleRecords);
    const bool backfill = mArchiveFetch == TArchiveFetch::Backfill;
    mArchiveFetch = TArchiveFetch::None;
    // Kept, not seeded from: the averages are seeded at the next whole download.
    const bool seed = mSeedFromConsole;
    mSeedFromConsole = false;
    StoreArchive(records, false, backfill);
    mSeedFromConsole = seed;
}

void TStation::ArchiveProgress() {
    if (!mVpClient)
        return;
    const int32_t pages = mVpClient->ArchivePages();
    const int32_t read = mVpClient->ArchivePagesRead();
    // A record or two of a running link is no download to report.
    if (pages < 10 || read <= 0)
        return;
    // Every page shows the owner that the link lives; every tenth goes to the log.
    OnArchiveProgress(this, read, pages);
    const int32_t decile = static_cast<int32_t>(static_cast<int64_t>(read) * 10 / pages);
    if (decile <= mProgressDecile)
        return;
    mProgressDecile = decile;
    Log().Notify(TDiagnosticLevel::Info, "Reading the console's archive: page " + std::to_string(read) +
                                             " of " + std::to_string(pages));
}

void TStation::StoreArchive(const std::string& records, bool complete, bool backfill) {
    TMethodTrace trace("TStation.StoreArchive(str,bool,bool)");
    if (!ArchiveStore)
        return;
    const std::optional<TDateTime> newest = ArchiveStore->NewestUtc();
    const uint8_t interval =
        ArchiveInterval > 0 ? static_cast<uint8_t>(ArchiveInterval) : TArchiveSeeder::IntervalOf(records);
    const bool refetch = mRefetching;
    mRefetching = false;
    const int32_t expected = mRecordsExpected;
    mRecordsExpected = 0;
    std::vector<TArchiveSample> samples;
    TArchiveDayClock clock;
    VpU::ForEachConsoleRecord(records, SetupBits.RainCollector, interval,
                              [&](const TWlkWeatherRecord& rec, TDateTime dayDate) {
                                  TArchiveSample s;
                                  s.Utc = clock.RecordUtc(dayDate, rec.PackedTime());
                                  VpU::DecodeArchiveRecord(rec, s.Sensors, s.Extras);
                                  samples.push_back(s);
                                  return true;
                              });

    const size_t received = samples.size();
    // Records the console wrote while this fetch ran may have come with it:
    // they are not looked for again.
    if (received > static_cast<size_t>(expected))
        mRecordsWritten = std::max<int32_t>(0, mRecordsWritten - static_cast<int32_t>(received - expected));

    // A step back in time within one download: the console's clock was set
    // back. Records before the step stamped at or after the step's time bear
    // the clock's wrong times; the ones written after it belong there.
    size_t ahead = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
        if (samples[i].Utc >= samples[i - 1].Utc || samples[i - 1].Utc == 0)
            continue;
        const TDateTime step = samples[i].Utc;
        const TDateTime from = samples[i - 1].Utc;
        size_t n = 0;
        for (size_t j = 0; j < i; ++j)
            if (samples[j].Utc >= step && samples[j].Utc != 0)
                samples[j].Utc = 0, ++n;
        ahead += n;
        Log().Notify(TDiagnosticLevel::Warning,
                     "History: the console's clock was set back from " + LocalText(from) + " to " +
                         LocalText(step) + "; " + std::to_string(n) +
                         " record(s) stamped ahead of it are not kept, the ones written since are");
    }
    if (ahead > 0)
        samples.erase(std::remove_if(samples.begin(), samples.end(),
                                     [](const TArchiveSample& s) { return s.Utc == 0; }),
                      samples.end());

    if (newest && !samples.empty()) {
        // The first record after the newest kept should follow it by one period;
        // a later one means the console's ring was written over (or the console
        // was off) and those records are gone for good.
        TDateTime first = 0;
        for (const TArchiveSample& s : samples)
            if (s.Utc > *newest + 1.0 / 86400 && (first == 0 || s.Utc < first))
                first = s.Utc;
        const TDateTime period = (interval > 0 ? interval : 5) / 1440.0;
        if (first > 0 && first - *newest > 1.5 * period)
            Log().Notify(TDiagnosticLevel::Warning, "History gap from " + LocalText(*newest) + " to " +
                                                        LocalText(first) +
                                                        ": the console no longer holds the records between");
    }

    std::vector<TArchiveSample> added;
    if (!samples.empty() && ArchiveStore->Store(samples, &added) && !added.empty())
        Log().Notify(TDiagnosticLevel::Info, "History: " + std::to_string(added.size()) +
                                                 " new console archive records kept" +
                                                 (complete ? "" : " (download broken off)"));
    if (ArchiveStore->TakeRenewed()) {
        // The store was damaged and started afresh: everything the console holds goes into it.
        RequestStoreFill(backfill);
        return;
    }

    if (!backfill) {
        for (const TArchiveSample& s : added)
            OnArchiveRecord(this, s);
        // The console wrote more records than came after the newest kept: its
        // clock has been set back, and the records it writes now bear times
        // already passed. The span is read again so that none of them is skipped.
        if (complete && newest && !refetch && received < static_cast<size_t>(expected)) {
            const TDateTime period = (interval > 0 ? interval : 5) / 1440.0;
            mRefetchFrom =
                std::min(*newest, TDateTimeUtils::Instance().NowUtc()) - kClockBackSpan - 2 * period;
            Log().Notify(TDiagnosticLevel::Warning, "History: the console's clock has gone back (it wrote " +
                                                        std::to_string(expected) + " records, " +
                                                        std::to_string(received) + " of them after " +
                                                        LocalText(*newest) + "); its records from " +
                                                        LocalText(*mRefetchFrom) + " on are read again");
            RequestStoreFill(false);
        }
        return;
    }
    if (!mSeedFromConsole)
        return;
    // Once per station, at the first link: the statistics come from the store,
    // which now holds the console's last day too.
    mSeedFromConsole = false;
    auto& dt = TDateTimeUtils::Instance();
    TArchiveSeeder seeder(mRunning.get(), m12HourRunningTemp.get(), dt.NowLocal());
    std::vector<TArchiveSample> recent = ArchiveStore->Since(dt.NowUtc() - kSeedSpan);
    if (ArchiveStore->TakeRenewed()) {
        // Damage found while reading the day back: the fresh store is filled
        // first, and the averages seeded from it then.
        mSeedFromConsole = true;
        RequestStoreFill(true);
        return;
    }
    seeder.AddSamples(recent);
    Log().Notify(TDiagnosticLevel::Info, "Reading " + std::to_string(seeder.Read()) +
                                             " stored archive records into running averages");
    mArchiveHistory = seeder.TakeHistory();
    OnArchiveLoaded(this);
}

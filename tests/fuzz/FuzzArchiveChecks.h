// Checks shared by the targets that feed archive records (month files, console
// pages) to the running statistics: every value decoded is a finite number, and
// what the statistics make of them stays finite and prints as one APRS line.
#pragma once

#include "FuzzSupport.h"

#include "uLoopStats.h"
#include "uVpRecords.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cmath>

inline void CheckArchiveFinite(const TSensorData& s, const TArchiveExtras& x) {
    for (float v : {s.Barometer, s.TempIn, s.TempOut, s.WindSpeed, s.UvIndex, x.TempOutLow, x.TempOutHigh,
                    x.Rain, x.RainRateHigh, x.WindSpeedHigh, x.UvHigh, x.Et})
        FUZZ_CHECK(std::isfinite(v), "archive values are finite");
    FUZZ_CHECK(x.Rain >= 0, "archive rain is never negative");
}

inline void CheckArchiveStats(const TLoopRunning& running) {
    TStatsData st;
    running.GetStats(st);
    for (float v : {st.Barometer1MinLow, st.Temp5MinAvg, st.Rain1MinSum, st.Rain1HrSum, st.Rain24HrSum,
                    st.WindSpeed1MinAvg, st.WindSpeed2MinAvg, st.WindSpeed5MinAvg, st.WindSpeed10MinAvg,
                    st.WindGust5MinHi, st.WindGust10MinHi, st.DewPoint1MinAvg})
        FUZZ_CHECK(std::isfinite(v), "statistics from the archive are finite");
    TAprsSettings settings;
    settings.AprsCallsign = "CW0001";
    for (char ch : running.GetAprsString(settings)) {
        const auto c = static_cast<unsigned char>(ch);
        FUZZ_CHECK(c >= 0x20 && c < 0x7F, "the APRS report is printable ASCII on one line");
    }
}

// One weather record of the day dayDate into the statistics, as the seeder feeds it:
// decoded, every value finite, its time finite.
inline void AddArchiveRecord(const TWlkWeatherRecord& rec, TDateTime dayDate, TArchiveDayClock& dayClock,
                             TLoopRunning& running) {
    TSensorData sensors;
    TArchiveExtras extras;
    VpU::DecodeArchiveRecord(rec, sensors, extras);
    CheckArchiveFinite(sensors, extras);
    const TDateTime utc = dayClock.RecordUtc(dayDate, rec.PackedTime());
    FUZZ_CHECK(std::isfinite(utc), "a record's time is finite");
    running.AddArchive(sensors, extras, utc);
}

#include "uHistoryWindRose.h"

#include <algorithm>
#include <cmath>

THistoryWindRose HistoryWindRose(THistoryStore& store, int64_t from, int64_t to) {
    THistoryWindRose rose;
    // A week at a time: a year's records at once would be a hundred thousand full
    // records in memory for two of their values.
    constexpr int64_t kChunk = 7 * 86400;
    for (int64_t at = from; at < to; at += kChunk)
        for (const THistoryRecord& r : store.Records(at, std::min(to, at + kChunk),
                                                     {THistoryField::WindSpeed, THistoryField::WindDir})) {
            const double speed = r.Values[static_cast<size_t>(THistoryField::WindSpeed)];
            const double dir = r.Values[static_cast<size_t>(THistoryField::WindDir)];
            if (!HistoryHasValue(speed))
                continue;
            ++rose.Total;
            // A record without a direction had no wind to point one.
            if (speed <= 0 || !HistoryHasValue(dir)) {
                ++rose.Calm;
                continue;
            }
            const auto point = static_cast<size_t>(std::lround(std::fmod(dir, 360.0) / 22.5) % 16);
            size_t cls = 0;
            while (cls < THistoryWindRose::kClassLimits.size() &&
                   speed >= THistoryWindRose::kClassLimits[cls])
                ++cls;
            ++rose.Counts[point][cls];
        }
    return rose;
}

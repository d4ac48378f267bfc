// Five-minute archive records for tests that fill a history store: record n is
// stamped start + 300 n, with an outside temperature that varies by n and, every
// seventh record, a click of rain.
#pragma once

#include "uHistoryStore.h"

#include <cstdint>
#include <vector>

inline std::vector<THistoryRecord> SampleRecords(int64_t start, int from, int count) {
    std::vector<THistoryRecord> records;
    for (int n = from; n < from + count; ++n) {
        THistoryRecord r;
        r.Time = start + 300 * n;
        r.Interval = 5;
        r.Values.fill(kHistoryNoData);
        r.Values[static_cast<int>(THistoryField::TempOut)] = 40.5 + n % 50;
        r.Values[static_cast<int>(THistoryField::Rain)] = n % 7 == 0 ? 0.01 : 0.0;
        records.push_back(r);
    }
    return records;
}

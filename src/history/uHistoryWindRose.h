// The wind rose of a period: how often the wind blew from each of the sixteen
// points, split by speed class, from the archive records (each record's mean
// speed and prevailing direction). Calm records count apart.
#pragma once

#include "uHistoryStore.h"

#include <array>
#include <cstdint>

struct THistoryWindRose {
    // The upper ends of the speed classes (mph); the last class is open.
    static constexpr std::array<double, 5> kClassLimits{3, 7, 12, 18, 24};
    static constexpr int kClasses = static_cast<int>(kClassLimits.size()) + 1;
    // Records per point (N first, clockwise) and speed class.
    std::array<std::array<int64_t, kClasses>, 16> Counts{};
    int64_t Calm = 0;  // records with no wind
    int64_t Total = 0; // records with a speed (calm included)
};

// The records with from <= Time < to.
THistoryWindRose HistoryWindRose(THistoryStore& store, int64_t from, int64_t to);

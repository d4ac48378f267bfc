// Fixed-point values of the station data: a signed 64-bit count of
// ten-thousandths. Sums of such counts are exact, so a running sum that has
// had a million samples added and removed still equals the sum of the samples
// it holds.
#pragma once

#include <cmath>
#include <cstdint>

using TFixed = int64_t;

constexpr int64_t kFixedScale = 10000;

// Nearest integer, ties to the even neighbour (the default IEEE rounding mode;
// nothing in the program changes it).
inline int64_t RoundEven(double x) {
    return static_cast<int64_t>(std::nearbyint(x));
}

// Nearest integer, ties away from zero. Wind directions in whole degrees round
// this way wherever they reach the owner: the compass codes of the archive are
// multiples of 22.5 degrees, and ties to even would turn 112.5 into 112 but
// 157.5 into 158.
inline int64_t RoundAway(double x) {
    return static_cast<int64_t>(std::round(x));
}

// The value as fixed-point, rounded to the nearest ten-thousandth, ties to even.
inline TFixed ToFixed(double value) {
    return RoundEven(value * static_cast<double>(kFixedScale));
}

inline double FromFixed(TFixed value) {
    return static_cast<double>(value) / static_cast<double>(kFixedScale);
}

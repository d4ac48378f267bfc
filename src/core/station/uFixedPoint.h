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

// The value as fixed-point, rounded to the nearest ten-thousandth, ties to even.
inline TFixed ToFixed(double value) {
    return RoundEven(value * static_cast<double>(kFixedScale));
}

inline double FromFixed(TFixed value) {
    return static_cast<double>(value) / static_cast<double>(kFixedScale);
}

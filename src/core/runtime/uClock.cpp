// The pure conversions of the clock seam (no OS access here; see osClock.cpp).
#include "uClock.h"

#include <cmath>

int64_t UnixSecondsOf(TDateTime utc) {
    // nearbyint rounds in the default mode, to nearest with ties to even.
    return static_cast<int64_t>(std::nearbyint((utc - kUnixEpochDay) * 86400.0));
}

TDateTime DateTimeOfUnix(int64_t seconds) {
    return static_cast<double>(seconds) / 86400.0 + kUnixEpochDay;
}

int64_t MillisecondsOfDay(TDateTime t) {
    int64_t ms = std::llround((t - std::floor(t)) * 86400000.0);
    if (ms >= 86400000)
        ms -= 86400000; // a fraction a hair below the next midnight
    return ms;
}

int64_t LocalMillisecondsOfDay() {
    return MillisecondsOfDay(TRuntime::Clock().NowLocal());
}

// The C library's time-zone rules read again when they may have changed, for the clock's
// local-time conversions (POSIX and Windows alike).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

// At once when TZ changes, else at most once a minute. Each reading looks at the zone file
// (a system call) when TZ is unset, and packets come every two or three seconds, each
// converting its time more than once; the system's zone is changed by hand, rarely, and a
// change is seen within the minute.
inline void RefreshZone() {
    static std::mutex lock;
    static std::string lastTz;
    static bool lastSet = false;
    static int64_t lastMs = 0;
    static bool read = false;
    const std::lock_guard<std::mutex> guard(lock);
    const char* tz = std::getenv("TZ");
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    if (read && (tz != nullptr) == lastSet && (!tz || lastTz == tz) && now - lastMs < 60000)
        return;
    tzset();
    read = true;
    lastSet = tz != nullptr;
    lastTz = tz ? tz : "";
    lastMs = now;
}

// The C library's time-zone rules read again when they may have changed, for the clock's
// local-time conversions (POSIX and Windows alike).
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

// At once when TZ changes, else at most once a second. Each reading looks at the zone file
// (a system call) when TZ is unset, and a packet converts its time more than once within a
// millisecond; a change of the system's zone is still seen by the next packet.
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
    if (read && (tz != nullptr) == lastSet && (!tz || lastTz == tz) && now - lastMs < 1000)
        return;
    tzset();
    read = true;
    lastSet = tz != nullptr;
    lastTz = tz ? tz : "";
    lastMs = now;
}

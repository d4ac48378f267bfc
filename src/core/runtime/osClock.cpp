// The OS side of the clock seam: the only place in the core that reads the
// system clock and the C library's time-zone rules.
#include "osZone.h"
#include "uClock.h"

#include <chrono>
#include <cmath>
#include <ctime>
#if defined(__linux__)
#include <sys/timex.h>
#endif

namespace {
constexpr double kSecondsPerDay = 86400.0;

IClock* gClock = nullptr;
TPlatformTimerFactory gTimerFactory;

// A timer for programs without an event loop: it keeps its settings and never fires.
class TInertTimer : public IPlatformTimer {
public:
    void SetInterval(uint32_t ms) override { mInterval = ms; }
    uint32_t Interval() const override { return mInterval; }
    void SetEnabled(bool enabled) override { mEnabled = enabled; }
    bool Enabled() const override { return mEnabled; }

private:
    uint32_t mInterval = 1000;
    bool mEnabled = false;
};

// Splits a day-count value into whole Unix seconds (floored) and the milliseconds left.
void SplitUnix(TDateTime t, int64_t& seconds, double& ms) {
    double total = (t - kUnixEpochDay) * kSecondsPerDay * 1000.0;
    total = std::round(total); // the clock's resolution is a millisecond
    double secs = std::floor(total / 1000.0);
    seconds = static_cast<int64_t>(secs);
    ms = total - secs * 1000.0;
}

// The C library's zone-free and local conversions: POSIX names them timegm and
// localtime_r and keeps the offset in tm_gmtoff; the Windows C runtime has _mkgmtime and
// localtime_s (arguments the other way round) and no offset field.
time_t UtcOfFields(std::tm* tm) {
#if defined(_WIN32)
    return _mkgmtime(tm);
#else
    return timegm(tm);
#endif
}

bool LocalFields(time_t t, std::tm& tm) {
#if defined(_WIN32)
    return localtime_s(&tm, &t) == 0;
#else
    return localtime_r(&t, &tm) != nullptr;
#endif
}

// Local minus UTC, in seconds, of the local fields of the instant t.
long OffsetOf(const std::tm& local, time_t t) {
#if defined(_WIN32)
    std::tm copy = local;
    return static_cast<long>(UtcOfFields(&copy) - t);
#else
    (void)t;
    return local.tm_gmtoff;
#endif
}

TDateTime FromFields(const std::tm& tm, double ms) {
    // Day count of a broken-down civil time, computed as UTC so no zone applies.
    std::tm copy = tm;
    copy.tm_isdst = 0;
    time_t asUtc = UtcOfFields(&copy);
    return kUnixEpochDay + (static_cast<double>(asUtc) * 1000.0 + ms) / (kSecondsPerDay * 1000.0);
}
} // namespace

IClock& TRuntime::Clock() {
    return gClock ? *gClock : TOsClock::Instance();
}

void TRuntime::SetClock(IClock* clock) {
    gClock = clock;
}

std::unique_ptr<IPlatformTimer> TRuntime::NewPlatformTimer() {
    if (gTimerFactory)
        return gTimerFactory();
    return std::make_unique<TInertTimer>();
}

void TRuntime::SetTimerFactory(TPlatformTimerFactory factory) {
    gTimerFactory = std::move(factory);
}

TOsClock& TOsClock::Instance() {
    // Never destroyed: the timers and schedules freed during static destruction
    // still read the clock as they go.
    static TOsClock* instance = new TOsClock();
    return *instance;
}

uint32_t TOsClock::TickCount() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now().time_since_epoch())
                  .count();
    return static_cast<uint32_t>(static_cast<uint64_t>(ms) & 0xFFFFFFFFu);
}

TDateTime TOsClock::NowUtc() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return kUnixEpochDay + static_cast<double>(ms) / (kSecondsPerDay * 1000.0);
}

TDateTime TOsClock::NowLocal() {
    return UtcToLocal(NowUtc());
}

TDateTime TOsClock::UtcToLocal(TDateTime utc) {
    int64_t seconds;
    double ms;
    SplitUnix(utc, seconds, ms);
    time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    RefreshZone();
    if (!LocalFields(t, tm))
        return utc;
    return FromFields(tm, ms);
}

TDateTime TOsClock::LocalToUtc(TDateTime local) {
    int64_t seconds;
    double ms;
    SplitUnix(local, seconds, ms);
    RefreshZone();
    // The offset (local - UTC, seconds) and daylight flag in force at a UTC instant.
    struct TOffset {
        long Seconds;
        bool Daylight;
        bool Valid;
    };
    auto offsetAt = [](int64_t utc) {
        time_t t = static_cast<time_t>(utc);
        std::tm tm{};
        if (!LocalFields(t, tm))
            return TOffset{0, false, false};
        return TOffset{OffsetOf(tm, t), tm.tm_isdst > 0, true};
    };
    // The offsets a day either side cover both sides of any transition near this
    // time. A reading is consistent when the offset in force at the UTC time it gives
    // is the offset it was read with.
    const TOffset around[2] = {offsetAt(seconds - 86400), offsetAt(seconds + 86400)};
    if (!around[0].Valid || !around[1].Valid)
        return local;
    const TOffset* pick = nullptr;
    int consistent = 0;
    for (const TOffset& o : around) {
        const TOffset at = offsetAt(seconds - o.Seconds);
        if (at.Valid && at.Seconds == o.Seconds) {
            ++consistent;
            if (!pick || (pick->Seconds != o.Seconds && !o.Daylight))
                pick = &o;
        }
    }
    // No consistent reading: the time lies in the hour skipped when daylight time
    // starts. Two different ones: it lies in the hour repeated when it ends. Both
    // are read as standard time, so a skipped 02:30 becomes 03:30 daylight time and
    // a repeated 01:30 is its second (standard-time) occurrence. This does not
    // depend on earlier calls, unlike mktime's guess for such times.
    if (consistent == 0)
        pick = around[0].Daylight ? &around[1] : &around[0];
    const int64_t utc = seconds - pick->Seconds;
    return kUnixEpochDay + (static_cast<double>(utc) * 1000.0 + ms) / (kSecondsPerDay * 1000.0);
}

bool TOsClock::Synchronised() {
#if defined(__linux__)
    // The kernel's clock state, read only (no mode bits: nothing is changed, and no
    // privilege is needed). It keeps STA_UNSYNC set from boot until a time daemon has
    // disciplined the clock.
    struct timex tx {};
    if (adjtimex(&tx) == -1)
        return true; // refused (a sandbox that filters the call): no word against the clock
    return (tx.status & STA_UNSYNC) == 0;
#else
    return true;
#endif
}

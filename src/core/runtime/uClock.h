// The clock seam. Every time source of the program goes through here: the
// millisecond tick, UTC and local wall time, and the one platform timer under
// the shared timer. Production binds the OS clock (osClock.cpp) and a Qt timer;
// tests bind a virtual clock that they advance by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

// Days since 30 December 1899; the fraction is the time of day. The Unix epoch is day 25569.
using TDateTime = double;
constexpr double kUnixEpochDay = 25569.0;

// Unix seconds of a UTC day-count value, rounded to the nearest second (ties to
// even). The scheduler counts its seconds with this, as TUnixTimeUtils does.
int64_t UnixSecondsOf(TDateTime utc);
// The day-count value of Unix seconds.
TDateTime DateTimeOfUnix(int64_t seconds);
// Whole milliseconds since the midnight of a day-count value (0 to 86399999). Clock-
// aligned work counts in these rather than in day fractions, so a minute or second
// boundary never wobbles with the rounding of the fraction.
int64_t MillisecondsOfDay(TDateTime t);
// The same for the local time now, from the runtime's clock.
int64_t LocalMillisecondsOfDay();

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, wrapping at 2^32; compare with unsigned differences.
    virtual uint32_t TickCount() = 0;
    virtual TDateTime NowUtc() = 0;
    virtual TDateTime NowLocal() = 0;
    // Conversions under the current zone rules (read afresh on every call).
    virtual TDateTime LocalToUtc(TDateTime local) = 0;
    virtual TDateTime UtcToLocal(TDateTime utc) = 0;
    // False while the system says its clock is not yet set from a time source (Linux after
    // a boot without a real-time clock, until NTP has set it); true where it cannot tell.
    // The console clock is set from this one, so a wrong time is never copied there.
    virtual bool Synchronised() { return true; }
};

// The single platform timer: fires OnTimer on the main thread every Interval
// milliseconds while enabled. Changing the interval of an enabled timer re-arms it.
class IPlatformTimer {
public:
    virtual ~IPlatformTimer() = default;
    virtual void SetInterval(uint32_t ms) = 0;
    virtual uint32_t Interval() const = 0;
    virtual void SetEnabled(bool enabled) = 0;
    virtual bool Enabled() const = 0;
    std::function<void()> OnTimer;
};

using TPlatformTimerFactory = std::function<std::unique_ptr<IPlatformTimer>()>;

// Process-wide bindings. The default clock is the OS clock; the default timer
// factory makes a timer that never fires (a program without an event loop).
class TRuntime {
public:
    static IClock& Clock();
    static void SetClock(IClock* clock); // null restores the OS clock; the caller keeps ownership
    static std::unique_ptr<IPlatformTimer> NewPlatformTimer();
    static void SetTimerFactory(TPlatformTimerFactory factory); // empty restores the default
};

// The OS clock (C library time and zone rules). Also used by the virtual clock
// for its local/UTC conversions so tests exercise the real zone arithmetic.
class TOsClock : public IClock {
public:
    uint32_t TickCount() override;
    TDateTime NowUtc() override;
    TDateTime NowLocal() override;
    TDateTime LocalToUtc(TDateTime local) override;
    TDateTime UtcToLocal(TDateTime utc) override;
    bool Synchronised() override;
    static TOsClock& Instance();
};

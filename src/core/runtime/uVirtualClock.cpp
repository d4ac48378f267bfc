/*
 * Simulates time as a 64-bit millisecond count that moves only through Advance and Stall. Install
 * gives TRuntime this clock and a timer factory; each timer registers itself, and Advance keeps
 * asking NextDue for the earliest one, moves the count to its due time and runs its callback. UTC
 * is the same count plus an offset, so setting the wall clock leaves the timers alone. Clock and
 * timers point at each other, and whichever is destroyed first cuts the link.
 */
#include "uVirtualClock.h"

#include <algorithm>
#include <limits>

namespace {
constexpr double kMsPerDay = 86400000.0;
}

class TVirtualClock::TTimer : public IPlatformTimer {
public:
    TTimer(TVirtualClock* clock, uint64_t order) : mClock(clock), mOrder(order) { mClock->Register(this); }
    ~TTimer() override {
        if (mClock)
            mClock->Unregister(this);
    }
    void SetInterval(uint32_t ms) override {
        // The same interval does not re-arm the timer; TSharedTimer::UpdateInterval switches it
        // off and on when it needs a later start.
        if (ms == mInterval)
            return;
        mInterval = ms;
        if (mEnabled && mClock)
            mArm = mClock->mNow;
    }
    uint32_t Interval() const override { return mInterval; }
    void SetEnabled(bool enabled) override {
        if (enabled && !mEnabled && mClock)
            mArm = mClock->mNow;
        mEnabled = enabled;
    }
    bool Enabled() const override { return mEnabled; }
    // An interval of 0 counts as 1 ms, so a timer just re-armed is due later than mNow and the
    // loop in Advance can reach its target.
    uint64_t Due() const { return mArm + (mInterval == 0 ? 1 : mInterval); }

    TVirtualClock* mClock;
    uint64_t mOrder;
    uint32_t mInterval = 1000;
    bool mEnabled = false;
    uint64_t mArm = 0;
};

TVirtualClock::TVirtualClock(TDateTime startUtc, uint32_t startTick)
    : mStart(startTick), mNow(startTick),
      mUtcOffsetMs(startUtc * kMsPerDay - static_cast<double>(startTick)) {}

TVirtualClock::~TVirtualClock() {
    for (TTimer* t : mTimers)
        t->mClock = nullptr;
    if (mInstalled) {
        TRuntime::SetClock(nullptr);
        TRuntime::SetTimerFactory(nullptr);
    }
}

void TVirtualClock::Install() {
    TRuntime::SetClock(this);
    TRuntime::SetTimerFactory(
        [this]() -> std::unique_ptr<IPlatformTimer> { return std::make_unique<TTimer>(this, mSequence++); });
    mInstalled = true;
}

void TVirtualClock::Register(TTimer* timer) {
    mTimers.push_back(timer);
}

void TVirtualClock::Unregister(TTimer* timer) {
    for (auto it = mTimers.begin(); it != mTimers.end(); ++it) {
        if (*it == timer) {
            mTimers.erase(it);
            return;
        }
    }
}

TVirtualClock::TTimer* TVirtualClock::NextDue(uint64_t limit) {
    TTimer* best = nullptr;
    for (TTimer* t : mTimers) {
        if (!t->mEnabled || t->Due() > limit)
            continue;
        // Equal due times go to the timer created first, which keeps the firing order repeatable.
        if (!best || t->Due() < best->Due() || (t->Due() == best->Due() && t->mOrder < best->mOrder))
            best = t;
    }
    return best;
}

void TVirtualClock::Advance(uint64_t ms) {
    const uint64_t target = mNow + ms;
    // With mNow at 1000 and a 300 ms timer armed there, Advance(1000) fires at 1300, 1600 and 1900
    // and ends at 2000.
    while (TTimer* t = NextDue(target)) {
        mNow = std::max(mNow, t->Due()); // an overdue timer (after a stall) fires now
        // Re-armed from mNow before the callback runs, so a change the callback makes to the timer
        // stands, and periods missed in a stall shrink to one firing.
        t->mArm = mNow;
        if (t->OnTimer)
            t->OnTimer();
    }
    mNow = target;
}

void TVirtualClock::Stall(uint64_t ms) {
    mNow += ms;
}

// pred is asked before the first step, so a condition already met moves no time. Only whole steps
// are taken: a limit of 10 with steps of 4 can advance 12 ms.
bool TVirtualClock::AdvanceUntil(const std::function<bool()>& pred, uint64_t limitMs, uint64_t stepMs) {
    if (stepMs == 0)
        stepMs = 1;
    uint64_t done = 0;
    while (!pred()) {
        if (done >= limitMs)
            return false;
        Advance(stepMs);
        done += stepMs;
    }
    return true;
}

void TVirtualClock::SetUtc(TDateTime utc) {
    mUtcOffsetMs = utc * kMsPerDay - static_cast<double>(mNow);
}

uint32_t TVirtualClock::TickCount() {
    // Keeps the low 32 bits, so the count wraps to 0 after 2^32 - 1 while mNow goes on rising;
    // callers compare ticks by unsigned subtraction.
    return static_cast<uint32_t>(mNow & 0xFFFFFFFFu);
}

TDateTime TVirtualClock::NowUtc() {
    return (static_cast<double>(mNow) + mUtcOffsetMs) / kMsPerDay;
}

TDateTime TVirtualClock::NowLocal() {
    return UtcToLocal(NowUtc());
}

TDateTime TVirtualClock::LocalToUtc(TDateTime local) {
    return TOsClock::Instance().LocalToUtc(local);
}

TDateTime TVirtualClock::UtcToLocal(TDateTime utc) {
    return TOsClock::Instance().UtcToLocal(utc);
}

// A clock that only moves when a test (or an in-process simulation) advances it.
// Platform timers created while it is installed fire deterministically, in order of
// their due time, as Advance passes them. Nothing here ever sleeps.
#pragma once

#include "uClock.h"

#include <cstdint>
#include <functional>
#include <vector>

class TVirtualClock : public IClock {
public:
    // Starts at the given UTC time; the tick count starts at startTick (choose one near
    // 2^32 to exercise wrap-around).
    explicit TVirtualClock(TDateTime startUtc = 46188.5, uint32_t startTick = 1000);
    ~TVirtualClock() override;
    TVirtualClock(const TVirtualClock&) = delete;
    TVirtualClock& operator=(const TVirtualClock&) = delete;

    // Binds this clock and its timers as the process-wide ones; the destructor unbinds.
    void Install();

    // Moves time forward by ms, firing every timer that falls due on the way.
    void Advance(uint64_t ms);
    // Moves time forward by ms without firing anything, as when the main thread is
    // blocked (a stalled event loop, a program run and waited for). The next Advance
    // fires each overdue timer once, at once, as an event loop does when it resumes.
    void Stall(uint64_t ms);
    // Advances in steps of stepMs until pred() holds or limitMs have passed; true if pred() held.
    bool AdvanceUntil(const std::function<bool()>& pred, uint64_t limitMs, uint64_t stepMs = 1);
    // Jumps the wall clock (not the tick count), as when the user sets the PC clock.
    void SetUtc(TDateTime utc);
    // Milliseconds advanced since construction.
    uint64_t Elapsed() const { return mNow - mStart; }

    uint32_t TickCount() override;
    TDateTime NowUtc() override;
    TDateTime NowLocal() override;
    TDateTime LocalToUtc(TDateTime local) override;
    TDateTime UtcToLocal(TDateTime utc) override;
    // The system clock's synchronisation as the program sees it; true unless a test says not.
    bool Synchronised() override { return mSynchronised; }
    void SetSynchronised(bool synchronised) { mSynchronised = synchronised; }

private:
    class TTimer;
    friend class TTimer;
    void Register(TTimer* timer);
    void Unregister(TTimer* timer);
    TTimer* NextDue(uint64_t limit);

    uint64_t mStart;
    uint64_t mNow;       // virtual milliseconds
    double mUtcOffsetMs; // UTC in ms since day 0 = mNow + mUtcOffsetMs
    std::vector<TTimer*> mTimers;
    uint64_t mSequence = 0;
    bool mInstalled = false;
    bool mSynchronised = true;
};

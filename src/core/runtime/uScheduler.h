// Wall-clock schedules: handlers called at times that repeat with a fixed period
// in seconds, aligned on multiples of the period in UTC and shifted by an offset.
// Sleeps on the shared timer until the next due second (at most kMaxSleepMs, so a
// wall clock that was set forward is noticed soon) and catches up after a stall.
// A program that only has schedules minutes apart is then not woken every second,
// which is most of what it costs on a small machine that runs for months.
#pragma once

#include "uClock.h"
#include "uEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

class TScheduler;
using TScheduleEvent = TEvent<TScheduler*, TDateTime>; // Sender, UTC time of the second processed

enum TScheduleMode : uint8_t { OnTimeOnly = 0, CatchUpOnce = 1, CatchUpEach = 2 };

struct TScheduleListener {
    const void* Owner = nullptr;
    TScheduleEvent Callback;
    int64_t Due = 0;
    int32_t Period = 1;
    int32_t Offset = 0;
    uint8_t Mode = OnTimeOnly;
    uint64_t Serial = 0; // set by the scheduler; see TSharedTimerListener::Serial
};

class TScheduler {
public:
    static TScheduler& Instance();
    static void ResetInstance(); // tests

    void AddSchedule(const void* owner, int32_t periodSeconds, uint8_t mode, int32_t offsetSeconds,
                     TScheduleEvent callback);
    void RemoveSchedules(const void* owner);
    void RemoveCallback(const void* routine);
    void RemoveCallback(const TScheduleEvent& callback) { RemoveCallback(callback.Routine()); }
    void Start();
    void Stop();
    size_t Count() const { return mListeners.size(); }
    int64_t LastSecond() const { return mLastSecond; }

    static int64_t NextDue(const TScheduleListener& schedule, int64_t base);

    // The longest sleep between two beats.
    static constexpr uint32_t kMaxSleepMs = 30000;

    // The beat: processes every second since the last one processed, then sleeps again.
    void Tick(void* sender = nullptr);

    ~TScheduler();

private:
    TScheduler();
    bool Contains(const TScheduleListener* s) const;
    // (Re)arms the one-shot beat for the earliest due second.
    void Arm();

    std::vector<std::unique_ptr<TScheduleListener>> mListeners;
    int64_t mLastSecond;
    uint64_t mNextSerial = 1;
};

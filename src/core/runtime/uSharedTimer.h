// Any number of millisecond timers, one-shot or repeating, multiplexed onto the
// one platform timer. Everything runs on the main thread.
#pragma once

#include "uClock.h"
#include "uEvent.h"

#include <cstdint>
#include <memory>
#include <vector>

class TSharedTimer;
using TNotifyEvent = TEvent<void*>; // Sender

struct TSharedTimerListener {
    const void* Owner = nullptr;
    TNotifyEvent Callback;
    uint32_t StartTick = 0;
    uint32_t Interval = 0;
    bool OneShot = false;
    // Set by the shared timer: tells a registration apart from a later one that
    // happens to reuse its address.
    uint64_t Serial = 0;
};

class TSharedTimer {
public:
    static constexpr uint32_t kKeepAliveMs = 604800000u; // 7 days

    static TSharedTimer& Instance();
    // Whether the instance exists (false before first use and after it was freed at exit).
    static bool HasInstance();
    // Destroys the instance so the next Instance() binds the current clock and timer factory (tests).
    static void ResetInstance();

    // Returns null (nothing registered) when the callback is missing, or when a
    // repeating timer has no owner.
    TSharedTimerListener* AddTimer(const void* owner, uint32_t intervalMs, bool oneShot,
                                   TNotifyEvent callback);
    void RemoveTimers(const void* owner);
    void RemoveTimer(TSharedTimerListener* registration);
    // Starts a registration's interval anew from now, with a new length, as a removal and
    // a new registration would (a tick under way skips it), but with one re-arming of the
    // platform timer instead of two: a read time-out renewed at every packet.
    void RenewTimer(TSharedTimerListener* registration, uint32_t intervalMs);
    bool Contains(const TSharedTimerListener* registration) const;
    size_t Count() const { return mListeners.size(); }

    // The platform timer's event.
    void Tick();

    IPlatformTimer& Timer() { return *mTimer; }

    ~TSharedTimer();

private:
    TSharedTimer();
    void UpdateInterval();

    std::vector<std::unique_ptr<TSharedTimerListener>> mListeners;
    std::unique_ptr<IPlatformTimer> mTimer;
    uint64_t mNextSerial = 1;
    uint32_t mArmedTick = 0; // when the platform timer was last armed (or fired)
};

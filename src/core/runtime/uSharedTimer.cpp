#include "uSharedTimer.h"

#include <algorithm>

namespace {
// A plain pointer, not a static smart pointer: it stays readable during static
// destruction, so the scheduler's destructor can see that the timer is already gone.
TSharedTimer* gInstance = nullptr;

struct TReaper {
    ~TReaper() { TSharedTimer::ResetInstance(); }
};
} // namespace

TSharedTimer& TSharedTimer::Instance() {
    static TReaper reaper; // frees the instance at program exit
    if (!gInstance)
        gInstance = new TSharedTimer();
    return *gInstance;
}

bool TSharedTimer::HasInstance() {
    return gInstance != nullptr;
}

void TSharedTimer::ResetInstance() {
    TSharedTimer* old = gInstance;
    gInstance = nullptr;
    delete old;
}

TSharedTimer::TSharedTimer() : mTimer(TRuntime::NewPlatformTimer()) {
    mTimer->SetEnabled(false);
    mTimer->OnTimer = [this]() { Tick(); };
    // The keep-alive entry keeps the list from ever being empty, so the platform
    // timer always runs with an interval of at most a week.
    auto keepAlive = std::make_unique<TSharedTimerListener>();
    keepAlive->Owner = this;
    keepAlive->Interval = kKeepAliveMs;
    keepAlive->StartTick = TRuntime::Clock().TickCount();
    keepAlive->Serial = mNextSerial++;
    mListeners.push_back(std::move(keepAlive));
    UpdateInterval();
}

TSharedTimer::~TSharedTimer() {
    if (mTimer) {
        mTimer->SetEnabled(false);
        mTimer->OnTimer = nullptr;
    }
}

TSharedTimerListener* TSharedTimer::AddTimer(const void* owner, uint32_t intervalMs, bool oneShot,
                                             TNotifyEvent callback) {
    if (!callback || (owner == nullptr && !oneShot))
        return nullptr;
    auto l = std::make_unique<TSharedTimerListener>();
    l->Owner = owner;
    l->Callback = std::move(callback);
    l->StartTick = TRuntime::Clock().TickCount();
    l->Interval = intervalMs;
    l->OneShot = oneShot;
    l->Serial = mNextSerial++;
    TSharedTimerListener* raw = l.get();
    mListeners.push_back(std::move(l));
    UpdateInterval();
    return raw;
}

void TSharedTimer::RemoveTimers(const void* owner) {
    std::erase_if(mListeners, [owner](const auto& l) { return l->Owner == owner; });
    UpdateInterval(); // a wake-up for a removed registration would be for nothing
}

void TSharedTimer::RemoveTimer(TSharedTimerListener* registration) {
    std::erase_if(mListeners, [registration](const auto& l) { return l.get() == registration; });
    UpdateInterval();
}

void TSharedTimer::RenewTimer(TSharedTimerListener* registration, uint32_t intervalMs) {
    registration->StartTick = TRuntime::Clock().TickCount();
    registration->Interval = intervalMs;
    registration->Serial = mNextSerial++;
    UpdateInterval();
}

bool TSharedTimer::Contains(const TSharedTimerListener* registration) const {
    return std::any_of(mListeners.begin(), mListeners.end(),
                       [registration](const auto& l) { return l.get() == registration; });
}

void TSharedTimer::Tick() {
    const uint32_t now = TRuntime::Clock().TickCount();
    mArmedTick = now; // the platform timer re-armed itself as it fired
    // Walk a snapshot: callbacks may add and remove registrations. One removed by
    // an earlier callback of this tick is skipped, and so is one added meanwhile,
    // even when it reuses a removed one's address (hence the serial).
    struct TEntry {
        TSharedTimerListener* Reg;
        uint64_t Serial;
    };
    std::vector<TEntry> snapshot;
    snapshot.reserve(mListeners.size());
    for (const auto& l : mListeners)
        snapshot.push_back({l.get(), l->Serial});
    for (const TEntry& e : snapshot) {
        TSharedTimerListener* reg = e.Reg;
        if (!Contains(reg) || reg->Serial != e.Serial)
            continue;
        const uint32_t tolerance = reg->Interval < 10 ? reg->Interval : 10;
        if (static_cast<uint32_t>(now - reg->StartTick) < reg->Interval - tolerance)
            continue;
        TNotifyEvent callback = reg->Callback;
        if (reg->OneShot)
            RemoveTimer(reg);
        else
            reg->StartTick = now;
        if (callback)
            callback(this);
    }
    UpdateInterval();
}

void TSharedTimer::UpdateInterval() {
    if (mListeners.empty()) {
        mTimer->SetEnabled(false);
        return;
    }
    const uint32_t now = TRuntime::Clock().TickCount();
    uint32_t next = 864000000u; // 10 days
    for (const auto& l : mListeners) {
        const uint32_t elapsed = now - l->StartTick;
        const uint32_t remaining = elapsed < l->Interval ? l->Interval - elapsed : 1;
        next = std::min(next, remaining);
    }
    // The platform timer fires its interval after it was armed. A registration that is
    // renewed before it runs out (a read time-out restarted by every packet) often asks
    // for the interval the timer already has, but from a later start: left running, the
    // timer would wake the program for nothing at the old moment. So re-arm whenever the
    // moment differs, not only the interval.
    if (mTimer->Enabled() && static_cast<uint32_t>(mArmedTick + mTimer->Interval()) == now + next)
        return;
    if (mTimer->Interval() != next) {
        mTimer->SetInterval(next); // re-arms an enabled timer
    } else if (mTimer->Enabled()) {
        mTimer->SetEnabled(false); // same interval, later start: restart it
    }
    mTimer->SetEnabled(true);
    mArmedTick = now;
}

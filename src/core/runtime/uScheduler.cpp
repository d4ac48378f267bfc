#include "uScheduler.h"

#include "uSharedTimer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {
// A plain pointer so it stays readable during static destruction (see uSharedTimer.cpp).
TScheduler* gInstance = nullptr;

struct TReaper {
    ~TReaper() { TScheduler::ResetInstance(); }
};

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

TScheduler& TScheduler::Instance() {
    static TReaper reaper; // frees the instance at program exit
    if (!gInstance)
        gInstance = new TScheduler();
    return *gInstance;
}

void TScheduler::ResetInstance() {
    TScheduler* old = gInstance;
    gInstance = nullptr;
    delete old;
}

TScheduler::TScheduler() : mLastSecond(UnixSecondsOf(TRuntime::Clock().NowUtc())) {}

TScheduler::~TScheduler() {
    // At program exit the shared timer may already be gone; then there is no beat to stop.
    if (!mListeners.empty() && TSharedTimer::HasInstance())
        Stop();
}

int64_t TScheduler::NextDue(const TScheduleListener& s, int64_t base) {
    const int64_t period = s.Period;
    // The first multiple of the period after base, shifted by the offset.
    const int64_t candidate = FloorDiv(base + period, period) * period + s.Offset;
    return candidate > base ? candidate : candidate + period;
}

void TScheduler::AddSchedule(const void* owner, int32_t periodSeconds, uint8_t mode, int32_t offsetSeconds,
                             TScheduleEvent callback) {
    if (!owner || !callback)
        return;
    auto s = std::make_unique<TScheduleListener>();
    s->Owner = owner;
    s->Callback = std::move(callback);
    s->Period = periodSeconds <= 0 ? 1 : periodSeconds;
    s->Offset = offsetSeconds;
    s->Mode = mode;
    s->Serial = mNextSerial++;
    s->Due = NextDue(*s, UnixSecondsOf(TRuntime::Clock().NowUtc()));
    mListeners.push_back(std::move(s));
    Arm(); // the new schedule may be due before the beat that is armed
}

void TScheduler::RemoveSchedules(const void* owner) {
    std::erase_if(mListeners, [owner](const auto& s) { return s->Owner == owner; });
    if (mListeners.empty())
        Stop();
}

void TScheduler::RemoveCallback(const void* routine) {
    if (!routine)
        return;
    std::erase_if(mListeners, [routine](const auto& s) { return s->Callback.Routine() == routine; });
    if (mListeners.empty())
        Stop();
}

void TScheduler::Start() {
    Arm();
}

void TScheduler::Arm() {
    // The beat is this object's only registration with the shared timer.
    TSharedTimer& timer = TSharedTimer::Instance();
    timer.RemoveTimers(this);
    if (mListeners.empty())
        return;
    int64_t due = mLastSecond + 1; // seconds up to the last processed one are done
    int64_t earliest = INT64_MAX;
    for (const auto& s : mListeners)
        earliest = std::min(earliest, s->Due);
    due = std::max(due, earliest);
    // Seconds are counted rounded, so second N begins half a second before N.000. The
    // margin keeps a timer that fires a few milliseconds early, or a wall clock slewed
    // against the tick, from waking us just before the second and again just after it.
    constexpr double kMarginMs = 20.0;
    const double nowMs = (TRuntime::Clock().NowUtc() - kUnixEpochDay) * 86400000.0;
    const double wait = static_cast<double>(due) * 1000.0 - 500.0 + kMarginMs - nowMs;
    const uint32_t delay = wait <= 1.0           ? 1u
                           : wait >= kMaxSleepMs ? kMaxSleepMs
                                                 : static_cast<uint32_t>(std::ceil(wait));
    timer.AddTimer(this, delay, true, Bind<&TScheduler::Tick>(this));
}

void TScheduler::Stop() {
    TSharedTimer::Instance().RemoveTimers(this);
}

bool TScheduler::Contains(const TScheduleListener* s) const {
    return std::any_of(mListeners.begin(), mListeners.end(), [s](const auto& l) { return l.get() == s; });
}

void TScheduler::Tick(void*) {
    const int64_t now = UnixSecondsOf(TRuntime::Clock().NowUtc());
    int64_t n = now - mLastSecond;
    // n <= 0: the clock went back or did not advance; nothing is processed, but the
    // last second still follows the clock so the beat resumes from the new time.
    if (n < 0) {
        // After the clock was set back, due times computed on the old clock may lie
        // hours ahead; left alone they would silence every schedule (the window's
        // one-second beat too) for as long as the clock was set back. NextDue never
        // places a due time more than a period plus a positive offset ahead, so a
        // schedule further out than that follows the new clock (and a due time the
        // clock now passes a second time fires again).
        for (const auto& s : mListeners) {
            if (s->Due - now > static_cast<int64_t>(s->Period) + std::max<int64_t>(s->Offset, 0))
                s->Due = NextDue(*s, now);
        }
    }
    if (n > 86400)
        n = 1; // after a long sleep the missed day is not replayed
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t t = mLastSecond + i;
        const TDateTime time = DateTimeOfUnix(t);
        const bool current = t == now;
        // Walk from the last to the first over a snapshot: callbacks may remove
        // schedules (those are skipped) or add some (those wait for the next second).
        struct TEntry {
            TScheduleListener* Schedule;
            uint64_t Serial;
        };
        std::vector<TEntry> snapshot;
        snapshot.reserve(mListeners.size());
        for (const auto& l : mListeners)
            snapshot.push_back({l.get(), l->Serial});
        for (size_t k = snapshot.size(); k-- > 0;) {
            TScheduleListener* s = snapshot[k].Schedule;
            if (!Contains(s) || s->Serial != snapshot[k].Serial || t < s->Due)
                continue;
            // A mode 0 schedule due in a catch-up second stays due for the current one.
            if (!current && s->Mode == OnTimeOnly)
                continue;
            // Re-arm before the call: the callback may remove (and free) the schedule.
            TScheduleEvent cb = s->Callback;
            s->Due = NextDue(*s, s->Mode == CatchUpEach ? t : now);
            cb(this, time);
        }
    }
    mLastSecond = now;
    Arm();
}

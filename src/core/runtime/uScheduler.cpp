#include "uScheduler.h"

#include "uSharedTimer.h"

#include <algorithm>
#include <cmath>

namespace {
std::unique_ptr<TScheduler>& Holder() {
    static std::unique_ptr<TScheduler> holder;
    return holder;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}
} // namespace

int64_t UnixSecondsOf(TDateTime utc) {
    return static_cast<int64_t>(std::floor((utc - 25569.0) * 86400.0 + 1e-6));
}

TScheduler& TScheduler::Instance() {
    auto& h = Holder();
    if (!h)
        h.reset(new TScheduler());
    return *h;
}

void TScheduler::ResetInstance() { Holder().reset(); }

TScheduler::TScheduler() : mLastSecond(UnixSecondsOf(TRuntime::Clock().NowUtc())) {}

TScheduler::~TScheduler() {
    if (!mListeners.empty())
        Stop();
}

int64_t TScheduler::NextDue(const TScheduleListener& s, int64_t base) {
    const int64_t period = s.Period;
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
    s->Due = NextDue(*s, UnixSecondsOf(TRuntime::Clock().NowUtc()));
    mListeners.push_back(std::move(s));
    if (mListeners.size() == 1)
        Start();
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
    TSharedTimer::Instance().AddTimer(this, 1000, false, Bind<&TScheduler::Tick>(this));
}

void TScheduler::Stop() { TSharedTimer::Instance().RemoveTimers(this); }

bool TScheduler::Contains(const TScheduleListener* s) const {
    return std::any_of(mListeners.begin(), mListeners.end(), [s](const auto& l) { return l.get() == s; });
}

void TScheduler::Tick(void*) {
    const int64_t now = UnixSecondsOf(TRuntime::Clock().NowUtc());
    int64_t n = now - mLastSecond;
    if (n <= 0)
        return;
    if (n > 86400)
        n = 1; // after a long sleep the missed day is not replayed
    for (int64_t i = 1; i <= n; ++i) {
        const int64_t t = mLastSecond + i;
        const TDateTime time = static_cast<double>(t) / 86400.0 + 25569.0;
        const bool current = t == now;
        // Walk from the last to the first; callbacks may remove schedules, so walk
        // a snapshot and skip entries that are gone.
        std::vector<TScheduleListener*> snapshot;
        snapshot.reserve(mListeners.size());
        for (const auto& l : mListeners)
            snapshot.push_back(l.get());
        for (size_t k = snapshot.size(); k-- > 0;) {
            TScheduleListener* s = snapshot[k];
            if (!Contains(s) || t < s->Due)
                continue;
            if (!current && s->Mode == OnTimeOnly)
                continue;
            TScheduleEvent cb = s->Callback;
            const uint8_t mode = s->Mode;
            s->Due = NextDue(*s, mode == CatchUpEach ? t : now);
            cb(this, time);
        }
    }
    mLastSecond = now;
}

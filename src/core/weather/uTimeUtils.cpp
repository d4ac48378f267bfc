#include "uTimeUtils.h"

#include "uFormatSettings.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <stdexcept>

namespace {
constexpr double kMsPerDay = 86400000.0;

// A clock reading as date + milliseconds of the day, the form the rest of the program
// expects (the whole part exactly the date, the fraction whole milliseconds).
// The whole milliseconds are split from the days exactly as the calendar decoding splits
// them (so 23:59:59.9996 goes into the next day the same way), without the calendar: the
// date the decoding would give encodes back to the same day number.
//
// Within a few thousand years of day 0 the day is split off in whole numbers: the quotient
// in doubles lies at least 1/86400000 from the next whole day unless it is one, and its
// rounding error is far smaller, so its floor is the whole-number floor - the same days and
// milliseconds without a division. The rounding to whole milliseconds is std::round's
// (halves away from 0) done on the whole part: below 2^52 the part cut off is exact.
// Further out the doubles do it as before.
TDateTime ToMillisecondValue(TDateTime t) {
    const double x = t * kMsPerDay;
    if (std::fabs(x) < 1e15) {
        constexpr int64_t kMsPerDayWhole = 86400000;
        auto n = static_cast<int64_t>(x); // toward 0
        const double cut = x - static_cast<double>(n);
        if (cut >= 0.5)
            ++n;
        else if (cut <= -0.5)
            --n;
        int64_t days = n / kMsPerDayWhole;
        if (n % kMsPerDayWhole < 0)
            --days;
        const int64_t ms = n - days * kMsPerDayWhole;
        return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
    }
    const double totalMs = std::round(x);
    const double days = std::floor(totalMs / kMsPerDay);
    const auto ms = static_cast<int64_t>(totalMs - days * kMsPerDay);
    return days + static_cast<double>(ms) / kMsPerDay;
}

// The last conversion of each kind on this thread. A packet reads the clock when it is
// decoded and the statistics read it again at once: the same reading converts only once.
template <typename TOut> struct TLastConversion {
    uint64_t In = 0;
    TOut Out{};
    bool Valid = false;

    template <typename Fn> TOut Get(double in, Fn convert) {
        const auto bits = std::bit_cast<uint64_t>(in);
        if (!Valid || bits != In) {
            Out = convert(in);
            In = bits;
            Valid = true;
        }
        return Out;
    }
};

TDateTime MillisecondValueOfClock(TDateTime t) {
    static thread_local TLastConversion<TDateTime> last;
    return last.Get(t, ToMillisecondValue);
}

// The time-of-day part of a value. Before day 0 the time counts forward from the
// day's midnight too (-1.25 is 29 December 1899, 06:00), hence the absolute value.
double TimeOfDay(double t) {
    // For -1.25, trunc gives -1 and the rest is -0.25, so the result is 0.25 or 06:00; floor would
    // give 0.75.
    return std::fabs(t - std::trunc(t));
}
} // namespace

TDateTimeUtils& TDateTimeUtils::Instance() {
    static TDateTimeUtils instance;
    return instance;
}

TDateTime TDateTimeUtils::NowLocal() const {
    return MillisecondValueOfClock(TRuntime::Clock().NowLocal());
}

TDateTime TDateTimeUtils::NowUtc() const {
    return MillisecondValueOfClock(TRuntime::Clock().NowUtc());
}

int64_t TDateTimeUtils::ToMinutes(TDateTime t) const {
    return static_cast<int64_t>(std::nearbyint(t * 1440.0));
}

int64_t TDateTimeUtils::ToUnixTime(TDateTime t) const {
    static thread_local TLastConversion<int64_t> last;
    return last.Get(t, UnixSecondsOf);
}

TDateTime TDateTimeUtils::MakeDate(uint16_t year, uint16_t month, uint16_t day) const {
    if (IsRealDate(year, month, day))
        return EncodeDate(year, month, day);
    throw std::invalid_argument("Invalid argument to date encode");
}

void TDateTimeUtils::SplitDate(TDateTime t, uint16_t& year, uint16_t& month, uint16_t& day) const {
    // Cut towards zero, in step with TimeOfDay: -1.25 belongs to day -1, where floor would pick
    // day -2.
    const TDateTimeFields f = DecodeDateTime(std::trunc(t));
    year = static_cast<uint16_t>(f.Year);
    month = static_cast<uint16_t>(f.Month);
    day = static_cast<uint16_t>(f.Day);
}

TDateTime TDateTimeUtils::MakeTime(uint16_t hour, uint16_t minute, uint16_t second,
                                   uint16_t millisecond) const {
    // 64-bit sum: large parts (no range check) must not overflow.
    const int64_t ms = static_cast<int64_t>(hour) * 3600000 + static_cast<int64_t>(minute) * 60000 +
                       static_cast<int64_t>(second) * 1000 + millisecond;
    // May reach 1 or more: 23 hours and 75 minutes are 1455 / 1440, so adding the result to a date
    // moves into the next day.
    return static_cast<double>(ms) / kMsPerDay;
}

void TDateTimeUtils::SplitHourMinute(TDateTime t, uint16_t& hour, uint16_t& minute) const {
    // 0.0000115625 day = 0.999 s.
    const auto n = static_cast<int64_t>(std::trunc(TimeOfDay(t + 0.0000115625) * 1440.0));
    hour = static_cast<uint16_t>(n / 60);
    minute = static_cast<uint16_t>(n % 60);
}

void TDateTimeUtils::SplitTime(TDateTime t, uint16_t& hour, uint16_t& minute, uint16_t& second) const {
    // Ranges from 0 to 86400. The top value is split without wrapping: 23:59:59.6 rounds to 86400,
    // which leaves second 0, minute 0 and hour 24.
    const auto n = static_cast<int64_t>(std::nearbyint(TimeOfDay(t) * 86400.0));
    second = static_cast<uint16_t>(n % 60);
    const int64_t m = n / 60;
    minute = static_cast<uint16_t>(m % 60);
    hour = static_cast<uint16_t>(m / 60);
}

TDateTime TDateTimeUtils::LocalToUtc(TDateTime local) const {
    return TRuntime::Clock().LocalToUtc(local);
}

TDateTime TDateTimeUtils::UtcToLocal(TDateTime utc) const {
    return TRuntime::Clock().UtcToLocal(utc);
}

TUnixTimeUtils& TUnixTimeUtils::Instance() {
    static TUnixTimeUtils instance;
    return instance;
}

int64_t TUnixTimeUtils::NowUnix() const {
    return TDateTimeUtils::Instance().ToUnixTime(TDateTimeUtils::Instance().NowUtc());
}

TDateTime TUnixTimeUtils::ToDateTime(int64_t unixSeconds) const {
    return DateTimeOfUnix(unixSeconds);
}

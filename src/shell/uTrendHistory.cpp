#include "uTrendHistory.h"

#include "uLoop.h"
#include "uValueRanges.h"
#include "uWxUtils.h"
#include "uWxUtilsUS.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace {
constexpr float kNone = std::numeric_limits<float>::quiet_NaN();

float Or(bool present, float value) {
    return present ? value : kNone;
}

float DewPointOf(float temp, uint8_t hum) {
    if (!InRange(RangeTemperature, temp) || !InRange(RangeHumidity, hum) || hum == 0)
        return kNone;
    try {
        const double dp = TWxUtilsUS::DewPoint(hum, vfSonntag, temp);
        return std::isfinite(dp) ? static_cast<float>(dp) : kNone;
    } catch (const std::exception&) {
        return kNone;
    }
}
} // namespace

void TTrendHistory::Seed(const std::vector<TArchiveSample>& records) {
    mSamples.clear();
    mRainTotal = 0;
    mMinute = -1;
    mPackets = 0;
    for (const TArchiveSample& r : records) {
        const TSensorData& s = r.Sensors;
        const TArchiveExtras& x = r.Extras;
        TTrendSample t;
        t.Utc = r.Utc;
        t.TempOut = Or(InRange(RangeTemperature, s.TempOut), s.TempOut);
        t.DewPoint = DewPointOf(s.TempOut, s.HumOut);
        t.Barometer = Or(InRange(RangeBarometer, s.Barometer), s.Barometer);
        t.WindSpeed = Or(InRange(RangeWindSpeed, s.WindSpeed), s.WindSpeed);
        t.WindGust = Or(InRange(RangeWindSpeed, x.WindSpeedHigh), x.WindSpeedHigh);
        t.RainRate = Or(InRange(RangeRainRate, x.RainRateHigh), x.RainRateHigh);
        t.Rain = InRange(RangeRain, x.Rain) ? x.Rain : 0.0f;
        t.Solar = Or(InRange(RangeSolar, s.Solar), static_cast<float>(s.Solar));
        t.Uv = Or(InRange(RangeUv, s.UvIndex), s.UvIndex);
        t.HumOut = Or(InRange(RangeHumidity, s.HumOut), static_cast<float>(s.HumOut));
        t.TempIn = Or(InRange(RangeTemperature, s.TempIn), s.TempIn);
        if (mSamples.empty() || t.Utc > mSamples.back().Utc)
            Append(t);
    }
    OnReset(this);
}

void TTrendHistory::AddLoop(const TLoop& loop, TDateTime utc) {
    const TSensorData& s = loop.Sensors;
    const TLoopConsoleData& c = loop.Console;
    const auto minute = static_cast<int64_t>(std::floor(utc * 1440.0));
    if (minute != mMinute) {
        if (mPackets > 0 && minute > mMinute) {
            mNext.Utc = static_cast<double>(mMinute + 1) / 1440.0;
            mNext.WindSpeed = Or(mWindPackets > 0, static_cast<float>(mWindSum / std::max(1, mWindPackets)));
            Append(mNext);
            OnAppend(this, mSamples.back());
        }
        mMinute = minute;
        mPackets = 0;
        mWindPackets = 0;
        mWindSum = 0;
        mNext = TTrendSample();
        mNext.WindGust = kNone;
        mNext.RainRate = kNone;
    }
    ++mPackets;
    // The newest reading of the minute stands for it; wind is averaged, gust and rain rate are the highest.
    mNext.TempOut = Or(InRange(RangeTemperature, s.TempOut), s.TempOut);
    mNext.DewPoint = Or(InRange(RangeTemperature, loop.DewPoint), loop.DewPoint);
    mNext.Barometer = Or(InRange(RangeBarometer, s.Barometer), s.Barometer);
    mNext.Solar = Or(InRange(RangeSolar, s.Solar), static_cast<float>(s.Solar));
    mNext.Uv = Or(InRange(RangeUv, s.UvIndex), s.UvIndex);
    mNext.HumOut = Or(InRange(RangeHumidity, s.HumOut), static_cast<float>(s.HumOut));
    mNext.TempIn = Or(InRange(RangeTemperature, s.TempIn), s.TempIn);
    if (InRange(RangeWindSpeed, s.WindSpeed)) {
        mWindSum += s.WindSpeed;
        ++mWindPackets;
        if (!(mNext.WindGust >= s.WindSpeed))
            mNext.WindGust = s.WindSpeed;
    }
    if (InRange(RangeRainRate, c.RainRate) && !(mNext.RainRate >= c.RainRate))
        mNext.RainRate = c.RainRate;
    // Rain of the minute from the day's total; the total starts again at midnight.
    if (InRange(RangeRain, c.RainDay)) {
        if (mLastRainDay >= 0)
            mNext.Rain += c.RainDay >= mLastRainDay ? c.RainDay - mLastRainDay : c.RainDay;
        mLastRainDay = c.RainDay;
    }
}

void TTrendHistory::Append(TTrendSample sample) {
    Expire(sample.Utc);
    mRainTotal += sample.Rain;
    sample.RainTotal = static_cast<float>(mRainTotal);
    mSamples.push_back(sample);
    while (mSamples.size() > kMaxSamples) {
        mRainTotal -= mSamples.front().Rain;
        mSamples.pop_front();
    }
}

void TTrendHistory::Expire(TDateTime utc) {
    while (!mSamples.empty() && mSamples.front().Utc <= utc - kWindowDays) {
        mRainTotal -= mSamples.front().Rain;
        mSamples.pop_front();
    }
    if (mSamples.empty())
        mRainTotal = 0;
}

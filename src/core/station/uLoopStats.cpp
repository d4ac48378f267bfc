#include "uLoopStats.h"

#include "uStrUtils.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uWxUtils.h"
#include "uWxUtilsUS.h"

#include <cmath>
#include <exception>

namespace {

TFixed NoData(int32_t noData) {
    return static_cast<TFixed>(noData) * kFixedScale;
}

template <typename Acc> std::unique_ptr<Acc> Make(int32_t window, int32_t noData) {
    return std::make_unique<Acc>(window, NoData(noData));
}

// A fixed-point statistic as a whole number, ties to even.
int64_t Whole(TFixed v) {
    return RoundEven(FromFixed(v));
}

// "dd" style: the number with a leading zero below 10.
std::string Two(int v) {
    return Format("%2.2d", v);
}

// Latitude or longitude minutes: whole minutes as two digits, "." and the
// hundredths of a minute as two digits.
std::string Minutes(int32_t mins, int32_t secs) {
    const float m = static_cast<float>(mins) + static_cast<float>(secs) / 60.0f;
    const double whole = std::floor(static_cast<double>(m));
    const int64_t hundredths = RoundEven((static_cast<double>(m) - whole) * 100.0);
    return Format("%2.2lld.%2.2lld", static_cast<long long>(whole), static_cast<long long>(hundredths));
}

// A direction average in whole degrees, ties away from zero like every direction
// the owner sees.
int64_t WholeDirection(TFixed v) {
    return RoundAway(FromFixed(v));
}

} // namespace

TLoopRunning::TLoopRunning()
    : mBarometer1Min(Make<TRunningAverage>(60, RangeBarometer.NoData)),
      mTemp5Min(Make<TRunningAverage>(300, RangeTemperature.NoData)),
      mHumidity1Min(Make<TRunningAverage>(60, RangeHumidity.NoData)),
      mRain1Min(Make<TSumAccumulator>(60, RangeRain.NoData)),
      mRain1Hr(Make<TSumAccumulator>(3600, RangeRain.NoData)),
      mRain24Hr(Make<TSumAccumulator>(86400, RangeRain.NoData)),
      mWindSpeed1Min(Make<TRunningAverage>(60, RangeWindSpeed.NoData)),
      mWindSpeed2Min(Make<TRunningAverage>(120, RangeWindSpeed.NoData)),
      mWindSpeed5Min(Make<TRunningAverage>(300, RangeWindSpeed.NoData)),
      mWindSpeed10Min(Make<TRunningAverage>(600, RangeWindSpeed.NoData)),
      mWindDir1Min(Make<TRunningVectorAverage>(60, RangeWindDir.NoData)),
      mWindDir2Min(Make<TRunningVectorAverage>(120, RangeWindDir.NoData)),
      mSolar5Min(Make<TRunningAverage>(300, RangeSolar.NoData)),
      mDewPoint1Min(Make<TRunningAverage>(60, RangeTemperature.NoData)),
      mStationPressure1Min(Make<TRunningAverage>(60, RangeBarometer.NoData)),
      mAltimeterASOS1Min(Make<TRunningAverage>(60, RangeBarometer.NoData)),
      mAltimeterMADIS1Min(Make<TRunningAverage>(60, RangeBarometer.NoData)) {}

TLoopRunning::~TLoopRunning() = default;

// Every accumulator of one packet or record is given the same current time,
// read once, and the sample's time converted once.
void TLoopRunning::AddSensors(const TSensorData& s, int64_t t, int64_t now) {
    if (InRange(RangeBarometer, s.Barometer))
        mBarometer1Min->AddAt(ToFixed(s.Barometer), t, now);
    if (InRange(RangeTemperature, s.TempOut))
        mTemp5Min->AddAt(ToFixed(s.TempOut), t, now);
    if (InRange(RangeHumidity, s.HumOut))
        mHumidity1Min->AddAt(ToFixed(s.HumOut), t, now);
    if (InRange(RangeWindDir, s.WindDir)) {
        mWindDir1Min->AddAt(ToFixed(s.WindDir), t, now);
        mWindDir2Min->AddAt(ToFixed(s.WindDir), t, now);
    }
    if (InRange(RangeWindSpeed, s.WindSpeed)) {
        const TFixed w = ToFixed(s.WindSpeed);
        mWindSpeed1Min->AddAt(w, t, now);
        mWindSpeed2Min->AddAt(w, t, now);
        mWindSpeed5Min->AddAt(w, t, now);
        mWindSpeed10Min->AddAt(w, t, now);
    }
    if (InRange(RangeSolar, s.Solar))
        mSolar5Min->AddAt(ToFixed(s.Solar), t, now);
}

void TLoopRunning::AddLoop(const TLoop& loop) {
    mLastTime = loop.Time;
    const int64_t t = TDateTimeUtils::Instance().ToUnixTime(loop.Time);
    const int64_t now = TUnixTimeUtils::Instance().NowUnix();
    AddSensors(loop.Sensors, t, now);
    if (InRange(RangeTemperature, loop.DewPoint))
        mDewPoint1Min->AddAt(ToFixed(loop.DewPoint), t, now);
    // Packets without new rain add nothing: the rain sums hold only rainy moments.
    if (loop.RainIncrement > 0 && InRange(RangeRain, loop.RainIncrement)) {
        const TFixed r = ToFixed(loop.RainIncrement);
        mRain1Min->AddAt(r, t, now);
        mRain1Hr->AddAt(r, t, now);
        mRain24Hr->AddAt(r, t, now);
    }
    if (InRange(RangeBarometer, loop.StationPressure))
        mStationPressure1Min->AddAt(ToFixed(loop.StationPressure), t, now);
    if (InRange(RangeBarometer, loop.AltimeterASOS))
        mAltimeterASOS1Min->AddAt(ToFixed(loop.AltimeterASOS), t, now);
    if (InRange(RangeBarometer, loop.AltimeterMADIS))
        mAltimeterMADIS1Min->AddAt(ToFixed(loop.AltimeterMADIS), t, now);
    mDayRain = ToFixed(loop.Console.RainDay);
}

void TLoopRunning::AddArchive(const TSensorData& s, const TArchiveExtras& x, TDateTime time) {
    mLastTime = time;
    const int64_t t = TDateTimeUtils::Instance().ToUnixTime(time);
    const int64_t now = TUnixTimeUtils::Instance().NowUnix();
    AddSensors(s, t, now);
    if (InRange(RangeTemperature, s.TempOut) && InRange(RangeHumidity, s.HumOut)) {
        try {
            const double dp = TWxUtilsUS::DewPoint(s.HumOut, vfSonntag, s.TempOut);
            if (std::isfinite(dp))
                mDewPoint1Min->AddAt(ToFixed(static_cast<float>(dp)), t, now);
        } catch (const std::exception&) {
            // A humidity of 0 has no dew point; the record adds none.
        }
    }
    // Zero included: a dry record still proves how far back the rain data reaches.
    if (InRange(RangeRain, x.Rain)) {
        const TFixed r = ToFixed(x.Rain);
        mRain1Min->AddAt(r, t, now);
        mRain1Hr->AddAt(r, t, now);
        mRain24Hr->AddAt(r, t, now);
    }
    // The average was added above; the high and its mirror below the average make
    // three samples whose mean is the record's average and whose highest its high.
    if (InRange(RangeWindSpeed, s.WindSpeed)) {
        const float high = x.WindSpeedHigh;
        const float mirror = 2.0f * s.WindSpeed - high;
        for (TRunningAverage* a :
             {mWindSpeed1Min.get(), mWindSpeed2Min.get(), mWindSpeed5Min.get(), mWindSpeed10Min.get()}) {
            a->AddAt(ToFixed(high), t, now);
            a->AddAt(ToFixed(mirror), t, now);
        }
    }
}

void TLoopRunning::ExpireAll() {
    for (TAccumulator* a : std::initializer_list<TAccumulator*>{
             mBarometer1Min.get(), mTemp5Min.get(), mHumidity1Min.get(), mRain1Min.get(), mRain1Hr.get(),
             mRain24Hr.get(), mWindSpeed1Min.get(), mWindSpeed2Min.get(), mWindSpeed5Min.get(),
             mWindSpeed10Min.get(), mWindDir1Min.get(), mWindDir2Min.get(), mSolar5Min.get(),
             mDewPoint1Min.get(), mStationPressure1Min.get(), mAltimeterASOS1Min.get(),
             mAltimeterMADIS1Min.get()})
        a->Expire();
}

void TLoopRunning::GetStats(TStatsData& st) const {
    auto f = [](TFixed v) { return static_cast<float>(FromFixed(v)); };
    st.Barometer1MinLow = f(mBarometer1Min->GetLow());
    st.Temp5MinAvg = f(mTemp5Min->Average());
    st.Humidity1MinAvg = static_cast<uint8_t>(Whole(mHumidity1Min->Average()));
    st.Rain1MinSum = f(mRain1Min->GetSum());
    st.Rain1HrSum = f(mRain1Hr->GetSum());
    st.Rain24HrSum = f(mRain24Hr->GetSum());
    st.WindSpeed1MinAvg = f(mWindSpeed1Min->Average());
    st.WindSpeed2MinAvg = f(mWindSpeed2Min->Average());
    st.WindSpeed5MinAvg = f(mWindSpeed5Min->Average());
    st.WindSpeed10MinAvg = f(mWindSpeed10Min->Average());
    st.WindDir1MinAvg = static_cast<uint16_t>(WholeDirection(mWindDir1Min->Average()));
    st.WindDir2MinAvg = static_cast<uint16_t>(WholeDirection(mWindDir2Min->Average()));
    st.WindGust5MinHi = f(mWindSpeed5Min->GetHigh());
    st.WindGust10MinHi = f(mWindSpeed10Min->GetHigh());
    st.Solar5MinAvg = static_cast<uint16_t>(Whole(mSolar5Min->Average()));
    st.DewPoint1MinAvg = f(mDewPoint1Min->Average());
    st.StationPressure1MinLow = f(mStationPressure1Min->GetLow());
    st.AltimeterASOS1MinLow = f(mAltimeterASOS1Min->GetLow());
    st.AltimeterMADIS1MinLow = f(mAltimeterMADIS1Min->GetLow());
}

TAprsSettings TLoopRunning::CurrentAprsSettings() const {
    return AprsSettingsSource ? AprsSettingsSource() : TAprsSettings{};
}

std::string TLoopRunning::GetAprsString() const {
    return GetAprsString(CurrentAprsSettings());
}

std::string TLoopRunning::GetVwsAprsString() const {
    return GetVwsAprsString(CurrentAprsSettings());
}

std::string TLoopRunning::AprsWeatherText(const TAprsSettings& s) const {
    std::string w;
    const bool wind = s.AprsWind;
    // 1-3: direction, speed, gust
    w += wind && mWindDir2Min->HasData()
             ? Format("%3.3lld", static_cast<long long>(WholeDirection(mWindDir2Min->Average())))
             : "...";
    w += "/";
    w += wind && mWindSpeed2Min->HasData()
             ? Format("%3.3lld", static_cast<long long>(Whole(mWindSpeed2Min->Average())))
             : "...";
    w += "g";
    w += wind && mWindSpeed10Min->HasData()
             ? Format("%3.3lld", static_cast<long long>(Whole(mWindSpeed10Min->GetHigh())))
             : "...";
    // 4: temperature; below zero a minus sign and two digits
    w += "t";
    if (s.AprsTemperature && mTemp5Min->HasData()) {
        const long long t = Whole(mTemp5Min->Average());
        w += t >= 0 ? Format("%3.3lld", t) : Format("%2.2lld", t);
    } else {
        w += "...";
    }
    // 5: luminosity, left out when it does not apply
    if (s.AprsLuminosity && mSolar5Min->HasData()) {
        const long long solar = Whole(mSolar5Min->Average());
        w += solar < 1000 ? Format("L%3.3lld", solar) : Format("l%3.3lld", solar - 1000);
    }
    // 6-8: rain in hundredths of an inch; the sliding sums only once they cover their window
    auto hundredths = [](TFixed inches) {
        return static_cast<long long>(RoundEven(FromFixed(inches) * 100.0));
    };
    if (s.AprsRain1hr && mRain1Hr->HasData() && mRain1Hr->Full())
        w += Format("r%3.3lld", hundredths(mRain1Hr->GetSum()));
    if (s.AprsRainMidnight)
        w += Format("P%3.3lld", hundredths(mDayRain));
    if (s.AprsRain24hr && mRain24Hr->HasData() && mRain24Hr->Full())
        w += Format("p%3.3lld", hundredths(mRain24Hr->GetSum()));
    // 9: humidity; 100 % is written 00
    w += "h";
    bool humidity = false;
    if (s.AprsHumidity && mHumidity1Min->HasData()) {
        const long long h = Whole(mHumidity1Min->Average());
        if (h > 0) {
            w += h <= 99 ? Format("%2.2lld", h) : std::string("00");
            humidity = true;
        }
    }
    if (!humidity)
        w += "..";
    // 10: pressure, tenths of hPa
    w += "b";
    if (s.AprsPressure && mAltimeterMADIS1Min->HasData()) {
        const double hpa = TWxUtils::InHgToHPa(FromFixed(mAltimeterMADIS1Min->GetLow()));
        w += Format("%5.5lld", static_cast<long long>(RoundEven(hpa * 10.0)));
    } else {
        w += ".....";
    }
    return w;
}

std::string TLoopRunning::GetAprsString(const TAprsSettings& s) const {
    auto& dt = TDateTimeUtils::Instance();
    uint16_t year, month, day, hour, minute;
    dt.SplitDate(mLastTime, year, month, day);
    dt.SplitHourMinute(mLastTime, hour, minute);
    // The path tells APRS-IS how the sender logged in. "TCPXX*" marks an unverified
    // sender; servers that refuse unverified traffic drop such a report even from a
    // verified login, so only CWOP's "-1" (or no passcode at all) may carry it.
    const bool verified = !s.AprsPasscode.empty() && s.AprsPasscode != "-1";
    std::string r = s.AprsCallsign + (verified ? ">APRS,TCPIP*:@" : ">APRS,TCPXX*:@");
    r += Two(day) + Two(hour) + Two(minute) + "z";
    r += Two(s.AprsLatDegs) + Minutes(s.AprsLatMins, s.AprsLatSecs) + (s.AprsLatNorth ? "N/" : "S/");
    r += Format("%3.3d", s.AprsLongDegs) + Minutes(s.AprsLongMins, s.AprsLongSecs) +
         (s.AprsLongWest ? "W" : "E");
    r += "_" + AprsWeatherText(s);
    return r;
}

std::string TLoopRunning::GetVwsAprsString(const TAprsSettings& s) const {
    static const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    auto& dt = TDateTimeUtils::Instance();
    uint16_t year, month, day, hour, minute;
    dt.SplitDate(mLastTime, year, month, day);
    dt.SplitHourMinute(mLastTime, hour, minute);
    std::string r = kMonths[(month >= 1 && month <= 12 ? month : 1) - 1];
    r += day < 10 ? " 0" : " ";
    r += std::to_string(day) + " " + Format("%4.4d", year) + " ";
    r += Two(hour) + ":" + Two(minute) + "\r\n";
    r += AprsWeatherText(s);
    return r;
}

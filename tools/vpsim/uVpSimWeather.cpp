#include "uVpSimWeather.h"

#include "uVpSimDate.h"
#include "uVpSimEeprom.h"
#include "uVpSimSun.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kDeg = kPi / 180.0;

double FToC(double f) {
    return (f - 32.0) / 1.8;
}

// Saturation vapour pressure over water (Magnus form), hPa.
double VapourPressure(double celsius) {
    return 6.112 * std::exp(17.62 * celsius / (243.12 + celsius));
}

double RelativeHumidity(double tempF, double dewF) {
    const double rh = 100.0 * VapourPressure(FToC(dewF)) / VapourPressure(FToC(tempF));
    return std::clamp(rh, 1.0, 100.0);
}

double HourOf(TDateTime local) {
    const double frac = local - std::floor(local);
    return frac * 24.0;
}

// The console's hhmm word for minutes after midnight, or 0xFFFF for a sun that does not rise or set.
uint16_t HhMm(int minutes) {
    if (minutes < 0)
        return 0xFFFF;
    return TVpSimLoopData::TimeWord(minutes / 60, minutes % 60);
}

// The daily temperature shape: -1 at dawn (06:00), +1 in mid-afternoon (15:00).
double DailyShape(double hour) {
    if (hour >= 6.0 && hour < 15.0)
        return -std::cos(kPi * (hour - 6.0) / 9.0);
    const double since = std::fmod(hour - 15.0 + 24.0, 24.0);
    return std::cos(kPi * since / 15.0);
}

constexpr double kBarRateSpread = 0.006; // inHg per hour, the barometer's usual rate of change
constexpr double kBarRateMax = 0.012;    // inHg per hour, its fastest outside a front
constexpr double kBarTide = 0.015;       // inHg, the twice-daily pressure tide
constexpr double kIssPacketSeconds = 41.0 / 16.0;

// The usual ET of a day of the year, in inches: little in winter, most in high summer.
double UsualEtPerDay(int dayOfYear, double latitude) {
    const double season = std::cos(2.0 * kPi * (dayOfYear - (latitude < 0 ? 17 : 200)) / 365.0);
    return 0.015 + 0.17 * (1.0 + season) / 2.0;
}

uint16_t Clamp16(double v) {
    return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, 65535L));
}
uint8_t Clamp8(double v, long max = 255) {
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, max));
}
} // namespace

TVpSimWeather::TVpSimWeather(uint64_t seed) : mRng(seed) {}

double TVpSimWeather::Normal() {
    return mNormal(mRng);
}

double TVpSimWeather::Uniform() {
    return std::uniform_real_distribution<double>(0.0, 1.0)(mRng);
}

void TVpSimWeather::Wander(double& x, double mean, double tau, double sd, double dt) {
    const double a = std::exp(-dt / tau);
    x = mean + (x - mean) * a + sd * std::sqrt(1.0 - a * a) * Normal();
}

void TVpSimWeather::Start(TDateTime localNow, const TVpSimEeprom& eeprom) {
    const TVpSimDateTime p = VpSimSplit(localNow);
    mDay = p.Day;
    mMonth = p.Month;
    mYear = p.Year;
    // A console that has run all year: some rain and ET already counted.
    const double click = eeprom.ClickSizeInches();
    const int seasonStart = std::max(1, static_cast<int>(eeprom.Byte(TVpSimEeprom::kRainSeasonStart)));
    const int monthsIntoSeason = (p.Month - seasonStart + 12) % 12;
    const double monthRain = 0.9 * (p.Day / 30.0) * (0.5 + Uniform());
    mRainMonth = static_cast<uint32_t>(monthRain / click);
    mRainYear = mRainMonth + static_cast<uint32_t>(monthsIntoSeason * 2.6 / click);
    // ET so far this month and year: the days before today at the season's usual rate.
    mEtMonth = 0.0;
    mEtYear = 0.0;
    const int today = VpSimDayOfYear(p);
    for (int day = 1; day < today; ++day) {
        const double et = UsualEtPerDay(day, eeprom.Latitude());
        mEtYear += et;
        if (day > today - p.Day)
            mEtMonth += et;
    }
    mTempAnomaly = 3.0 * Normal();
    mDirMean = 180.0 + 90.0 * Uniform();
    mWindMean = 4.0 + 4.0 * Uniform();
    mBarLevel = 29.95 + 0.15 * Normal();
    mBarRate = kBarRateSpread * Normal();
    mState.BarometerInHg = mBarLevel;
    mBarHistory.assign(180, mBarLevel);
    mStarted = true;
    Step(0.0, localNow, eeprom);
    mState.VirtualTempF = mState.TempOutF;
    mState.Wind10MinMph = mState.WindMph;
}

void TVpSimWeather::Advance(uint64_t ms, TDateTime localNow, const TVpSimEeprom& eeprom) {
    if (!mStarted)
        Start(localNow, eeprom);
    if (ms == 0)
        return;
    // One-second steps for ordinary gaps; coarser ones when a long stretch passes at once.
    const double total = static_cast<double>(ms) / 1000.0;
    const double step = std::max(1.0, total / 20000.0);
    double done = 0.0;
    while (done < total) {
        const double dt = std::min(step, total - done);
        done += dt;
        const TDateTime at = localNow - (total - done) / 86400.0;
        Step(dt, at, eeprom);
    }
}

void TVpSimWeather::CalendarStep(TDateTime localAt, const TVpSimEeprom& eeprom) {
    const TVpSimDateTime p = VpSimSplit(localAt);
    if (p.Day == mDay && p.Month == mMonth && p.Year == mYear)
        return;
    // Midnight: the day totals start again; a new month and a new rain season likewise.
    mRainDay = 0;
    mEtDay = 0.0;
    if (p.Month != mMonth || p.Year != mYear) {
        mRainMonth = 0;
        mEtMonth = 0.0;
        const int seasonStart = std::max(1, static_cast<int>(eeprom.Byte(TVpSimEeprom::kRainSeasonStart)));
        if (p.Month == seasonStart)
            mRainYear = 0;
        if (p.Year != mYear)
            mEtYear = 0.0;
    }
    mDay = p.Day;
    mMonth = p.Month;
    mYear = p.Year;
}

void TVpSimWeather::Step(double dt, TDateTime localAt, const TVpSimEeprom& eeprom) {
    CalendarStep(localAt, eeprom);
    const TVpSimDateTime p = VpSimSplit(localAt);
    const double hour = HourOf(localAt);
    const bool south = eeprom.Latitude() < 0;
    const double season = std::cos(2.0 * kPi * (VpSimDayOfYear(p) - (south ? 17 : 200)) / 365.0);

    // Showers: more likely under a low barometer; each one cools the air and wets it.
    if (dt > 0.0) {
        if (mShowerLeft <= 0.0) {
            const double perHour = mState.BarometerInHg < 29.85 ? 0.5 : 0.15;
            if (Uniform() < perHour * dt / 3600.0) {
                const double minutes = 8.0 + 45.0 * Uniform();
                StartShower(minutes, 0.04 + 1.2 * Uniform() * Uniform());
            }
        } else {
            mShowerLeft -= dt;
        }
    }
    const bool raining = mShowerLeft > 0.0;
    double rate = 0.0;
    if (raining) {
        const double phase = 1.0 - mShowerLeft / mShowerLength;
        rate = mShowerPeak * std::max(0.05, std::sin(kPi * phase));
    }

    // Clouds, sun.
    Wander(mCloud, raining ? 0.95 : 0.35, raining ? 300.0 : 3600.0, raining ? 0.02 : 0.25, dt);
    mCloud = std::clamp(mCloud, 0.0, 1.0);
    const double elev = VpSimSunElevationSin(localAt, eeprom);
    const double clear = elev > 0.0 ? 1050.0 * std::pow(elev, 1.2) : 0.0;
    mState.Solar = clear * (1.0 - 0.75 * mCloud);
    mState.Uv = mState.Solar / 95.0;

    // Temperature: a seasonal mean, a daily cycle damped by clouds, a slow wander, rain cooling.
    const double dailyMean = 54.0 + 14.0 * season;
    const double amplitude = 10.0 - 6.0 * mCloud;
    Wander(mTempAnomaly, 0.0, 4.0 * 3600.0, 3.0, dt);
    if (dt > 0.0) {
        const double target = raining ? -6.0 : 0.0;
        const double tau = raining ? 600.0 : 3600.0;
        mRainCool += (target - mRainCool) * (1.0 - std::exp(-dt / tau));
    }
    mState.TempOutF = dailyMean + amplitude * DailyShape(hour) + mTempAnomaly + mRainCool;

    // Dew point stays near the day's mean and closes on the temperature in rain.
    Wander(mDewSpread, raining ? 1.0 : 9.0, raining ? 900.0 : 3.0 * 3600.0, raining ? 0.3 : 3.0, dt);
    const double dew = dailyMean + mTempAnomaly - std::max(0.0, mDewSpread);
    mState.DewPointF = std::min(dew, mState.TempOutF);
    mState.HumOut = RelativeHumidity(mState.TempOutF, mState.DewPointF);

    // Inside: a heated house.
    Wander(mTempInAnomaly, 0.0, 2.0 * 3600.0, 0.8, dt);
    Wander(mHumInAnomaly, 0.0, 3.0 * 3600.0, 3.0, dt);
    mState.TempInF = 70.0 + 1.2 * DailyShape(hour) + mTempInAnomaly;
    mState.HumIn = std::clamp(38.0 + 0.25 * (mState.HumOut - 60.0) + mHumInAnomaly, 15.0, 80.0);

    // Wind: a wandering mean, stronger in the afternoon and in showers, with fast gusts on top.
    Wander(mWindMean, raining ? 10.0 : 5.0, 3600.0, 3.0, dt);
    Wander(mGust, 0.0, 15.0, 0.4, dt);
    const double mean = std::max(0.0, mWindMean) * (1.0 + 0.35 * std::max(0.0, DailyShape(hour)));
    mState.WindMph =
        std::clamp(mean * (1.0 + mGust) + (Uniform() < 0.002 ? 6.0 * Uniform() : 0.0), 0.0, 120.0);
    if (dt > 0.0) {
        mState.Wind10MinMph += (mState.WindMph - mState.Wind10MinMph) * (1.0 - std::exp(-dt / 600.0));
        mState.Wind2MinMph += (mState.WindMph - mState.Wind2MinMph) * (1.0 - std::exp(-dt / 120.0));
        // The ten-minute gust: held, then let go towards the average over ten minutes.
        mState.Gust10MinMph =
            std::max(mState.Wind10MinMph, mState.Gust10MinMph - (mState.Gust10MinMph - mState.Wind10MinMph) *
                                                                    (1.0 - std::exp(-dt / 600.0)));
    }
    Wander(mDirMean, 225.0, 4.0 * 3600.0, 40.0, dt);
    Wander(mDirJitter, 0.0, 20.0, 10.0 + 40.0 / (1.0 + mState.WindMph), dt);
    if (mState.WindMph >= 0.5) {
        double dir = std::fmod(mDirMean + mDirJitter, 360.0);
        if (dir <= 0.0)
            dir += 360.0;
        mState.WindDir = dir;
    }
    if (mState.WindMph >= mState.Gust10MinMph) {
        mState.Gust10MinMph = mState.WindMph;
        mState.GustDir = mState.WindDir;
    }

    // Barometer: the air's weight changes smoothly, so it is the rate of change that wanders
    // (slowly, and bounded), drawn back towards a normal level (lower in showers) over days;
    // the twice-daily tide rides on top. Outside a front that keeps three hours' change
    // within about 0.06 inHg and five minutes' within a few thousandths.
    if (dt > 0.0) {
        const double towards = ((raining ? 29.80 : 29.95) - mBarLevel) / 48.0;
        Wander(mBarRate, towards, 12.0 * 3600.0, kBarRateSpread, dt);
        mBarRate = std::clamp(mBarRate, -kBarRateMax, kBarRateMax);
        mBarLevel += mBarRate * dt / 3600.0;
    }
    // The console takes a new barometer reading once a minute, not with every packet.
    const double bar =
        std::clamp(mBarLevel + kBarTide * std::cos(4.0 * kPi * (hour - 10.0) / 24.0), 28.0, 31.2);
    mBarMinuteClock += dt;
    while (mBarMinuteClock >= 60.0) {
        mBarMinuteClock -= 60.0;
        mState.BarometerInHg = bar;
        mBarHistory.push_back(mState.BarometerInHg);
        if (mBarHistory.size() > 180)
            mBarHistory.pop_front();
    }
    const double change = mBarHistory.empty() ? 0.0 : mState.BarometerInHg - mBarHistory.front();
    mState.BarTrend = change >= 0.06    ? 60
                      : change >= 0.02  ? 20
                      : change <= -0.06 ? -60
                      : change <= -0.02 ? -20
                                        : 0;

    // Virtual temperature: the mean of the last twelve hours, kept as a running mean.
    if (dt > 0.0)
        mState.VirtualTempF +=
            (mState.TempOutF - mState.VirtualTempF) * (1.0 - std::exp(-dt / (6.0 * 3600.0)));

    // Rain counts whole tips of the collector; the storm ends after a day without any.
    mState.Raining = raining;
    mState.RainRateInH = rate;
    const double click = eeprom.ClickSizeInches();
    mTipFraction += rate * dt / 3600.0 / click;
    mDryFor += dt;
    const auto minute = static_cast<int64_t>(std::floor(localAt * 1440.0));
    if (minute != mRainMinute || mRainMinutes.empty()) {
        // A minute per slot; a clock set back keeps counting into the newest slot.
        int64_t gap = mRainMinute < 0 ? 1 : std::min<int64_t>(minute - mRainMinute, 1441);
        if (gap < 1 && mRainMinutes.empty())
            gap = 1;
        for (int64_t i = 0; i < gap; ++i)
            mRainMinutes.push_back(0);
        while (mRainMinutes.size() > 1440)
            mRainMinutes.pop_front();
        mRainMinute = minute;
    }
    while (mTipFraction >= 1.0) {
        ++mRainMinutes.back();
        mTipFraction -= 1.0;
        ++mSums.Clicks;
        ++mRainDay;
        ++mRainMonth;
        ++mRainYear;
        if (mRainStorm == 0)
            mStormStart = TVpSimLoopData::DateWord(p.Year, p.Month, p.Day);
        ++mRainStorm;
        mDryFor = 0.0;
    }
    if (mRainStorm != 0 && mDryFor > 24.0 * 3600.0) {
        mRainStorm = 0;
        mStormStart = TVpSimLoopData::kNoDate;
    }
    mState.RainStormIn = mRainStorm * click;

    // Evapotranspiration: Hargreaves' radiation formula, ET0 = 0.0135 (T + 17.8) Rs with Rs
    // as the depth of water its energy would evaporate (0.408 mm per MJ/m2). Summed step by
    // step it gives a day's ET from the day's own sun and warmth, always below what the
    // sunshine alone could evaporate.
    const double sunMj = mState.Solar * dt * 1e-6;
    const double et = std::max(0.0, 0.0135 * (FToC(mState.TempOutF) + 17.8)) * sunMj * 0.408 / 25.4;
    mEtDay += et;
    mEtMonth += et;
    mEtYear += et;

    mArchiveEt += et;
    ArchiveStep(dt, localAt, eeprom);
}

void TVpSimWeather::ArchiveStep(double dt, TDateTime localAt, const TVpSimEeprom& eeprom) {
    const int period = static_cast<int>(std::max(1u, eeprom.ArchivePeriodMinutes()));
    // Interval number on the console's clock (a millisecond's grace against rounding).
    const auto slot = static_cast<int64_t>(std::floor((localAt * 1440.0 + 1.0 / 60000.0) / period));
    // The readings of this step count for `seconds` of the interval running now.
    auto add = [this](double seconds) {
        if (seconds <= 0.0)
            return;
        TArchiveSums& a = mSums;
        const TVpSimWeatherState& s = mState;
        a.Seconds += seconds;
        a.Temp += s.TempOutF * seconds;
        a.TempHigh = std::max(a.TempHigh, s.TempOutF);
        a.TempLow = std::min(a.TempLow, s.TempOutF);
        a.TempIn += s.TempInF * seconds;
        a.HumIn += s.HumIn * seconds;
        a.HumOut += s.HumOut * seconds;
        a.Solar += s.Solar * seconds;
        a.SolarHigh = std::max(a.SolarHigh, s.Solar);
        a.Uv += s.Uv * seconds;
        a.UvHigh = std::max(a.UvHigh, s.Uv);
        a.Wind += s.WindMph * seconds;
        if (s.WindMph > a.WindHigh) {
            a.WindHigh = s.WindMph;
            a.WindHighDir = s.WindDir;
        }
        a.WindX += s.WindMph * std::cos(s.WindDir * kDeg) * seconds;
        a.WindY += s.WindMph * std::sin(s.WindDir * kDeg) * seconds;
        a.RainRateHigh = std::max(a.RainRateHigh, s.RainRateInH);
    };
    // A step that crosses the end of the interval counts on both sides of it.
    double after = dt;
    if (mArchiveSlot >= 0 && slot > mArchiveSlot) {
        const double intervalStart = static_cast<double>(slot * period) / 1440.0;
        after = std::clamp((localAt - intervalStart) * 86400.0, 0.0, std::max(0.0, dt));
        add(dt - after);
    }
    if (mArchiveSlot >= 0 && slot > mArchiveSlot && mSums.Seconds > 0.0) {
        // The interval that just ended becomes a record stamped with its end.
        const TArchiveSums& a = mSums;
        const double click = eeprom.ClickSizeInches();
        const TVpSimDateTime end = VpSimSplit(static_cast<double>(slot * period) / 1440.0);
        TVpSimArchiveData r;
        r.Date = TVpSimArchiveData::DateStamp(end.Year, end.Month, end.Day);
        r.Time = static_cast<uint16_t>(end.Hour * 100 + end.Minute);
        r.TempOut = TVpSimLoopData::Tenths(a.Temp / a.Seconds);
        r.TempOutHigh = TVpSimLoopData::Tenths(a.TempHigh);
        r.TempOutLow = TVpSimLoopData::Tenths(a.TempLow);
        r.RainClicks = static_cast<uint16_t>(std::min<uint32_t>(a.Clicks, 0x0FFF));
        r.RainRateHigh = Clamp16(a.RainRateHigh / click);
        r.Barometer = TVpSimLoopData::Thousandths(mState.BarometerInHg);
        r.Solar = Clamp16(a.Solar / a.Seconds);
        r.SolarHigh = Clamp16(a.SolarHigh);
        // The outside station on transmitter 1 sends every 41/16 s; an interval that the
        // console's clock stretched (set back) still hears no more than its length allows.
        r.WindSamples = Clamp16(std::min(a.Seconds, period * 60.0) / kIssPacketSeconds);
        r.TempIn = TVpSimLoopData::Tenths(a.TempIn / a.Seconds);
        r.HumIn = Clamp8(a.HumIn / a.Seconds, 100);
        r.HumOut = Clamp8(a.HumOut / a.Seconds, 100);
        r.WindAvg = Clamp8(a.Wind / a.Seconds, 254);
        r.WindHigh = Clamp8(a.WindHigh, 254);
        auto code = [](double degrees) {
            return static_cast<uint8_t>(std::lround(std::fmod(degrees + 360.0, 360.0) / 22.5) % 16);
        };
        r.WindHighDir = code(a.WindHighDir);
        r.WindDir = a.WindX == 0.0 && a.WindY == 0.0 ? TVpSimArchiveData::kNoByte
                                                     : code(std::atan2(a.WindY, a.WindX) / kDeg);
        r.UvAvg = Clamp8(a.Uv / a.Seconds * 10.0, 160);
        r.UvHigh = Clamp8(a.UvHigh * 10.0, 160);
        // ET is kept by the hour and written into the record at the top of the hour.
        if (end.Minute == 0) {
            r.Et = Clamp8(mArchiveEt * 1000.0);
            mArchiveEt = 0.0;
        }
        r.ForecastRule = Model(localAt, eeprom).ForecastRule;
        mArchiveOut.push_back(r);
        mNextRecord = static_cast<uint16_t>((mNextRecord + 1) % TVpSimArchive::kRecords);
        mSums = TArchiveSums();
    }
    if (slot > mArchiveSlot)
        mArchiveSlot = slot;
    add(after);
}

TVpSimLoop2Extras TVpSimWeather::Loop2Extras(const TVpSimEeprom& eeprom) const {
    const TVpSimWeatherState& s = mState;
    TVpSimLoop2Extras x;
    x.Wind10MinAvg = Clamp16((mSentWindMean >= 0 ? mSentWindMean : s.Wind10MinMph) * 10.0);
    x.Wind2MinAvg = Clamp16(s.Wind2MinMph * 10.0);
    // The ten-minute gust goes out in whole mph, unlike the two averages beside it: that is
    // what real consoles send (some protocol documents say tenths), and what readers expect.
    x.Gust10Min = Clamp16(s.Gust10MinMph);
    x.GustDir = Clamp16(s.GustDir);
    const double t = s.TempOutF;
    const double rh = s.HumOut;
    x.DewPoint = static_cast<int16_t>(std::lround(s.DewPointF));
    // Heat index (the usual regression, above 80 °F) and wind chill (below 50 °F, above 3 mph).
    double heat = t;
    if (t >= 80.0)
        heat = -42.379 + 2.04901523 * t + 10.14333127 * rh - 0.22475541 * t * rh - 6.83783e-3 * t * t -
               5.481717e-2 * rh * rh + 1.22874e-3 * t * t * rh + 8.5282e-4 * t * rh * rh -
               1.99e-6 * t * t * rh * rh;
    double chill = t;
    if (t <= 50.0 && s.WindMph > 3.0) {
        const double v = std::pow(s.WindMph, 0.16);
        chill = 35.74 + 0.6215 * t - 35.75 * v + 0.4275 * t * v;
    }
    x.HeatIndex = static_cast<int16_t>(std::lround(heat));
    x.WindChill = static_cast<int16_t>(std::lround(chill));
    x.Thsw = static_cast<int16_t>(std::lround(heat - (t - chill) + s.Solar / 100.0));
    long m15 = 0, hour = 0, day = 0;
    long k = 0;
    for (auto it = mRainMinutes.rbegin(); it != mRainMinutes.rend(); ++it, ++k) {
        if (k < 15)
            m15 += *it;
        if (k < 60)
            hour += *it;
        day += *it;
    }
    x.Rain15Min = static_cast<uint16_t>(std::min(m15, 65535L));
    x.RainHour = static_cast<uint16_t>(std::min(hour, 65535L));
    x.Rain24Hours = static_cast<uint16_t>(std::min(day, 65535L));
    // Station pressure from the sea-level reading, and the altimeter setting from it.
    const double elevationM = eeprom.Elevation() * 0.3048;
    const double tvK = (s.VirtualTempF - 32.0) / 1.8 + 273.15;
    const double station = s.BarometerInHg / std::exp(elevationM * 9.80665 / (287.05 * tvK));
    const double hpa = station * 33.8639;
    const double altimeter =
        std::pow(std::pow(hpa - 0.3, 0.190284) + 8.4184e-5 * elevationM, 1.0 / 0.190284) / 33.8639;
    x.BarReduction = 2;
    x.BarOffset = 0;
    x.BarCalibration = 0;
    x.BarRaw = TVpSimLoopData::Thousandths(station);
    x.BarAbsolute = TVpSimLoopData::Thousandths(station);
    x.Altimeter = TVpSimLoopData::Thousandths(altimeter);
    return x;
}

std::vector<TVpSimArchiveData> TVpSimWeather::TakeArchiveRecords() {
    std::vector<TVpSimArchiveData> out;
    out.swap(mArchiveOut);
    return out;
}

void TVpSimWeather::StartShower(double minutes, double peakInH) {
    mShowerLength = std::max(1.0, minutes * 60.0);
    mShowerLeft = mShowerLength;
    mShowerPeak = std::max(0.0, peakInH);
}

TVpSimLoopData TVpSimWeather::Model(TDateTime localNow, const TVpSimEeprom& eeprom) const {
    const TVpSimWeatherState& s = mState;
    TVpSimLoopData d;
    d.BarTrend = static_cast<int8_t>(s.BarTrend);
    d.PacketType = 0;
    d.NextRecord = mNextRecord;
    d.Barometer = TVpSimLoopData::Thousandths(s.BarometerInHg);
    d.TempIn = TVpSimLoopData::Tenths(s.TempInF);
    d.HumIn = Clamp8(s.HumIn, 100);
    d.TempOut = TVpSimLoopData::Tenths(s.TempOutF);
    d.WindSpeed = Clamp8(s.WindMph, 254);
    d.Wind10MinAvg = Clamp8(s.Wind10MinMph, 254);
    d.WindDir = Clamp16(s.WindDir);
    if (d.WindDir == 0)
        d.WindDir = 360;
    d.HumOut = Clamp8(s.HumOut, 100);
    const double click = eeprom.ClickSizeInches();
    d.RainRate = Clamp16(s.RainRateInH / click);
    d.UvIndex = Clamp8(s.Uv * 10.0, 160);
    d.Solar = Clamp16(s.Solar);
    d.RainStorm = static_cast<uint16_t>(std::min<uint32_t>(mRainStorm, 65535));
    d.StormStart = mStormStart;
    d.RainDay = static_cast<uint16_t>(std::min<uint32_t>(mRainDay, 65535));
    d.RainMonth = static_cast<uint16_t>(std::min<uint32_t>(mRainMonth, 65535));
    d.RainYear = static_cast<uint16_t>(std::min<uint32_t>(mRainYear, 65535));
    d.EtDay = Clamp16(mEtDay * 1000.0);
    d.EtMonth = Clamp16(mEtMonth * 100.0);
    d.EtYear = Clamp16(mEtYear * 100.0);
    d.BatteryStatus = 0;
    d.Voltage = TVpSimLoopData::VoltageRaw(4.72);
    // A forecast that follows the barometer and the rain, as the console's own rules roughly do.
    if (s.Raining) {
        d.ForecastIcon = 3;
        d.ForecastRule = 45;
    } else if (s.BarTrend <= -20) {
        d.ForecastIcon = 2;
        d.ForecastRule = s.BarTrend <= -60 ? 47 : 12;
    } else if (s.BarTrend >= 20) {
        d.ForecastIcon = 8;
        d.ForecastRule = 1;
    } else {
        d.ForecastIcon = 6;
        d.ForecastRule = 2;
    }
    const TVpSimSunTimes sun = VpSimSunTimes(localNow, eeprom);
    d.Sunrise = HhMm(sun.Sunrise);
    d.Sunset = HhMm(sun.Sunset);
    return d;
}

TVpSimLoopData TVpSimWeather::Current(TDateTime localNow, const TVpSimEeprom& eeprom) const {
    if (!mScript.empty())
        return mScript.front();
    return Model(localNow, eeprom);
}

TVpSimLoopData TVpSimWeather::NextPacket(TDateTime localNow, const TVpSimEeprom& eeprom) {
    if (mScript.empty()) {
        // The ten-minute average is the mean of the speeds the packets of the last ten
        // minutes sent, this one's included, as a console averages what it measured.
        TVpSimLoopData d = Model(localNow, eeprom);
        const int64_t now = std::llround(localNow * 86400000.0); // whole milliseconds
        while (!mSentWind.empty() &&
               (mSentWind.front().first <= now - 600000 || mSentWind.front().first > now))
            mSentWind.pop_front();
        mSentWind.emplace_back(now, d.WindSpeed);
        double sum = 0;
        for (const auto& sent : mSentWind)
            sum += sent.second;
        mSentWindMean = sum / static_cast<double>(mSentWind.size());
        d.Wind10MinAvg = Clamp8(mSentWindMean, 254);
        return d;
    }
    TVpSimLoopData d = mScript.front();
    if (mScript.size() > 1)
        mScript.pop_front();
    return d;
}

void TVpSimWeather::Script(const TVpSimLoopData& data) {
    mScript.assign(1, data);
}

void TVpSimWeather::ScriptSequence(std::vector<TVpSimLoopData> sequence) {
    mScript.assign(sequence.begin(), sequence.end());
}

void TVpSimWeather::Resume() {
    mScript.clear();
}

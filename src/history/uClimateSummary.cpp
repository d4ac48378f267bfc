#include "uClimateSummary.h"

#include "uClock.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace {

using F = THistoryField;

// Degree days count from 65 °F (18.3 °C), the base weather services use.
constexpr double kDegreeDayBaseF = 65.0;

const char* const kMonthNames[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
const char* const kPoints[] = {"N", "NNE", "NE", "ENE", "E", "ESE", "SE", "SSE",
                               "S", "SSW", "SW", "WSW", "W", "WNW", "NW", "NNW"};

// One day's (or month's) figures in console units.
struct TPeriod {
    double TempSum = 0;
    int64_t TempCount = 0;
    double High = NAN, Low = NAN;
    int64_t HighTime = 0, LowTime = 0;
    double Heat = 0, Cool = 0;
    double Rain = 0;
    bool HasRain = false;
    double WindSum = 0;
    int64_t WindCount = 0;
    double Gust = NAN;
    int64_t GustTime = 0;
    double WindX = 0, WindY = 0;
    int Days = 0; // days with a temperature (for the degree days of a month)

    double Mean() const { return TempCount ? TempSum / static_cast<double>(TempCount) : NAN; }
    double WindMean() const { return WindCount ? WindSum / static_cast<double>(WindCount) : NAN; }
    std::string Dominant() const {
        if (WindX == 0 && WindY == 0)
            return "---";
        double deg = std::atan2(WindX, WindY) * 180.0 / std::numbers::pi;
        if (deg < 0)
            deg += 360;
        return kPoints[static_cast<int>(std::lround(deg / 22.5)) % 16];
    }
};

struct TFormatter {
    TClimateUnits Units;
    std::string Temp(double f) const {
        if (std::isnan(f))
            return "---";
        char b[16];
        std::snprintf(b, sizeof b, "%.1f",
                      TConvertUtils::Temp(static_cast<float>(f), utFahrenheit, Units.Temp));
        return b;
    }
    // Degree days: a difference of temperatures, not a temperature.
    std::string DegreeDays(double fDays) const {
        char b[16];
        std::snprintf(b, sizeof b, "%.1f", Units.Temp == utCelsius ? fDays * 5.0 / 9.0 : fDays);
        return b;
    }
    std::string Rain(double in) const {
        char b[16];
        if (Units.Rain == urMillimeters)
            std::snprintf(b, sizeof b, "%.1f",
                          TConvertUtils::Rain(static_cast<float>(in), urInches, urMillimeters));
        else
            std::snprintf(b, sizeof b, "%.2f", in);
        return b;
    }
    std::string Wind(double mph) const {
        if (std::isnan(mph))
            return "---";
        char b[16];
        std::snprintf(b, sizeof b, "%.1f", TConvertUtils::Wind(static_cast<float>(mph), uwMph, Units.Wind));
        return b;
    }
    std::string TempUnit() const { return Units.Temp == utCelsius ? "°C" : "°F"; }
    std::string RainUnit() const { return Units.Rain == urMillimeters ? "mm" : "in"; }
    std::string WindUnit() const {
        static const char* const kNames[] = {"mph", "ft/s", "km/h", "m/s", "knots"};
        return Units.Wind <= uwKnots ? kNames[Units.Wind] : "mph";
    }
};

std::string HourMinute(int64_t utc) {
    if (utc == 0)
        return "---";
    const TDateTime local = TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utc));
    const int64_t minutes = static_cast<int64_t>(std::llround((local - std::floor(local)) * 1440.0)) % 1440;
    char b[8];
    std::snprintf(b, sizeof b, "%02d:%02d", static_cast<int>(minutes / 60), static_cast<int>(minutes % 60));
    return b;
}

int DayOfMonth(int64_t utc) {
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(THistoryStore::LocalDayOf(utc + 1), y, m, d);
    return d;
}

// The daily summaries of the days fromDay..toDay, one TPeriod each.
std::vector<TPeriod> Days(THistoryStore& store, int64_t fromDay, int64_t toDay) {
    std::vector<TPeriod> days(static_cast<size_t>(toDay - fromDay + 1));
    const std::vector<F> fields{F::TempOut, F::TempOutHigh, F::TempOutLow,
                                F::Rain,    F::WindSpeed,   F::WindSpeedHigh};
    for (const THistoryDay& d : store.DailySummaries(fromDay, toDay, fields)) {
        TPeriod& p = days[static_cast<size_t>(d.Day - fromDay)];
        switch (d.Field) {
        case F::TempOut:
            p.TempSum = d.Sum, p.TempCount = d.Count;
            // A station without the high/low fields still has a day's extremes.
            if (std::isnan(p.High))
                p.High = d.Max, p.HighTime = d.MaxTime;
            if (std::isnan(p.Low))
                p.Low = d.Min, p.LowTime = d.MinTime;
            break;
        case F::TempOutHigh:
            p.High = d.Max, p.HighTime = d.MaxTime;
            break;
        case F::TempOutLow:
            p.Low = d.Min, p.LowTime = d.MinTime;
            break;
        case F::Rain:
            p.Rain = d.Sum, p.HasRain = true;
            break;
        case F::WindSpeed:
            p.WindSum = d.Sum, p.WindCount = d.Count, p.WindX = d.WindX, p.WindY = d.WindY;
            break;
        case F::WindSpeedHigh:
            p.Gust = d.Max, p.GustTime = d.MaxTime;
            break;
        default:
            break;
        }
    }
    for (TPeriod& p : days) {
        const double mean = p.Mean();
        if (!std::isnan(mean)) {
            p.Heat = std::max(0.0, kDegreeDayBaseF - mean);
            p.Cool = std::max(0.0, mean - kDegreeDayBaseF);
            p.Days = 1;
        }
    }
    return days;
}

// Folds the days of a period into one line's figures.
TPeriod Total(const std::vector<TPeriod>& days) {
    TPeriod t;
    for (const TPeriod& d : days) {
        // The period's mean is the mean of its days' means; a day without one adds nothing.
        if (d.TempCount > 0) {
            t.TempSum += d.Mean();
            ++t.TempCount;
        }
        if (!std::isnan(d.High) && (std::isnan(t.High) || d.High > t.High))
            t.High = d.High, t.HighTime = d.HighTime;
        if (!std::isnan(d.Low) && (std::isnan(t.Low) || d.Low < t.Low))
            t.Low = d.Low, t.LowTime = d.LowTime;
        t.Heat += d.Heat, t.Cool += d.Cool, t.Days += d.Days;
        t.Rain += d.Rain, t.HasRain = t.HasRain || d.HasRain;
        t.WindSum += d.WindSum, t.WindCount += d.WindCount;
        t.WindX += d.WindX, t.WindY += d.WindY;
        if (!std::isnan(d.Gust) && (std::isnan(t.Gust) || d.Gust > t.Gust))
            t.Gust = d.Gust, t.GustTime = d.GustTime;
    }
    return t;
}

std::string Line(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Line(const char* format, ...) {
    char b[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(b, sizeof b, format, args);
    va_end(args);
    return std::string(b) + "\n";
}

const std::string kRule(86, '-');

// The units line and the two heading lines of the table; first names the first column
// (DAY or MO), when the columns of the extremes' times (TIME or DAY).
std::string Heading(const TFormatter& f, const char* first, const char* when) {
    std::string out = "\n";
    out += Line("                 TEMPERATURE (%s), RAIN (%s), WIND SPEED (%s)", f.TempUnit().c_str(),
                f.RainUnit().c_str(), f.WindUnit().c_str());
    out += "\n";
    out += Line("%-4s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %4s", "", "MEAN", "", "", "", "", "HEAT",
                "COOL", "", "AVG", "", "", "DOM");
    out += Line("%-4s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %4s", first, "TEMP", "HIGH", when, "LOW",
                when, "DEG", "DEG", "RAIN", "WIND", "HIGH", when, "DIR");
    return out + kRule + "\n";
}

// One line of the table: a day, a month or the total; when gives the text of an extreme's time.
template <class TWhen>
std::string Row(const TFormatter& f, const std::string& label, const TPeriod& p, TWhen&& when) {
    return Line("%-4s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %6s %4s", label.c_str(),
                f.Temp(p.Mean()).c_str(), f.Temp(p.High).c_str(), when(p.HighTime).c_str(),
                f.Temp(p.Low).c_str(), when(p.LowTime).c_str(), f.DegreeDays(p.Heat).c_str(),
                f.DegreeDays(p.Cool).c_str(), f.Rain(p.Rain).c_str(), f.Wind(p.WindMean()).c_str(),
                f.Wind(p.Gust).c_str(), when(p.GustTime).c_str(), p.Dominant().c_str());
}

std::string DayOfMonthText(int64_t utc) {
    return utc ? std::to_string(DayOfMonth(utc)) : std::string("---");
}

} // namespace

std::string ClimateSummaryMonth(THistoryStore& store, int year, int month, const TClimateUnits& units) {
    const TFormatter f{units};
    const int64_t first = THistoryStore::DayNumber(year, month, 1);
    const int64_t last = (month == 12 ? THistoryStore::DayNumber(year + 1, 1, 1)
                                      : THistoryStore::DayNumber(year, month + 1, 1)) -
                         1;
    const std::vector<TPeriod> days = Days(store, first, last);
    std::string out;
    out +=
        Line("                    MONTHLY CLIMATOLOGICAL SUMMARY for %s. %d", kMonthNames[month - 1], year);
    out += Heading(f, "DAY", "TIME");
    for (size_t i = 0; i < days.size(); ++i) {
        const TPeriod& d = days[i];
        if (d.TempCount == 0 && !d.HasRain && d.WindCount == 0) {
            out += std::to_string(i + 1) + "\n";
            continue;
        }
        out += Row(f, std::to_string(i + 1), d, HourMinute);
    }
    out += kRule + "\n";
    out += Row(f, "", Total(days), DayOfMonthText);
    out += "\n";
    // The day counts of the familiar layout; thresholds in the console's units, shown in the user's.
    const auto count = [&](auto&& pred) {
        int n = 0;
        for (const TPeriod& d : days)
            n += pred(d);
        return n;
    };
    const auto highAtLeast = [](double v) {
        return [v](const TPeriod& d) { return !std::isnan(d.High) && d.High >= v; };
    };
    const auto highAtMost = [](double v) {
        return [v](const TPeriod& d) { return !std::isnan(d.High) && d.High <= v; };
    };
    const auto lowAtMost = [](double v) {
        return [v](const TPeriod& d) { return !std::isnan(d.Low) && d.Low <= v; };
    };
    // A day counts when the amount printed for it reaches the threshold as
    // printed: a one-click day of a 0.2 mm collector shows 0.01 in and counts
    // among the days of 0.01 in or more.
    const auto rainAtLeast = [&f](double v) {
        return [&f, v](const TPeriod& d) {
            return d.HasRain && std::stod(f.Rain(d.Rain)) >= std::stod(f.Rain(v));
        };
    };
    out += Line("Max >= %s: %d   Max <= %s: %d   Min <= %s: %d   Min <= %s: %d", f.Temp(90).c_str(),
                count(highAtLeast(90)), f.Temp(32).c_str(), count(highAtMost(32)), f.Temp(32).c_str(),
                count(lowAtMost(32)), f.Temp(0).c_str(), count(lowAtMost(0)));
    out += Line("Days of rain: %d (>= %s), %d (>= %s)", count(rainAtLeast(0.01)), f.Rain(0.01).c_str(),
                count(rainAtLeast(0.1)), f.Rain(0.1).c_str());
    return out;
}

std::string ClimateSummaryYear(THistoryStore& store, int year, const TClimateUnits& units) {
    const TFormatter f{units};
    std::string out;
    out += Line("                    ANNUAL CLIMATOLOGICAL SUMMARY for %d", year);
    out += Heading(f, "MO", "DAY");
    std::vector<TPeriod> months;
    for (int m = 1; m <= 12; ++m) {
        const int64_t first = THistoryStore::DayNumber(year, m, 1);
        const int64_t last =
            (m == 12 ? THistoryStore::DayNumber(year + 1, 1, 1) : THistoryStore::DayNumber(year, m + 1, 1)) -
            1;
        const TPeriod t = Total(Days(store, first, last));
        months.push_back(t);
        if (t.TempCount == 0 && !t.HasRain && t.WindCount == 0) {
            out += Line("%s", kMonthNames[m - 1]);
            continue;
        }
        out += Row(f, kMonthNames[m - 1], t, DayOfMonthText);
    }
    out += kRule + "\n";
    // The year's line: the mean of the days, the extremes with their dates.
    TPeriod y;
    for (const TPeriod& t : months) {
        y.TempSum += t.TempSum, y.TempCount += t.TempCount;
        if (!std::isnan(t.High) && (std::isnan(y.High) || t.High > y.High))
            y.High = t.High, y.HighTime = t.HighTime;
        if (!std::isnan(t.Low) && (std::isnan(y.Low) || t.Low < y.Low))
            y.Low = t.Low, y.LowTime = t.LowTime;
        y.Heat += t.Heat, y.Cool += t.Cool, y.Rain += t.Rain;
        y.WindSum += t.WindSum, y.WindCount += t.WindCount, y.WindX += t.WindX, y.WindY += t.WindY;
        if (!std::isnan(t.Gust) && (std::isnan(y.Gust) || t.Gust > y.Gust))
            y.Gust = t.Gust, y.GustTime = t.GustTime;
    }
    auto date = [](int64_t utc) {
        if (!utc)
            return std::string("---");
        int yy = 0, mm = 0, dd = 0;
        THistoryStore::CivilDate(THistoryStore::LocalDayOf(utc + 1), yy, mm, dd);
        return std::string(kMonthNames[mm - 1]) + " " + std::to_string(dd);
    };
    // The year's dates are too long for the table: they follow on a line of their own.
    out += Row(f, "YR", y, [](int64_t) { return std::string(); });
    out += "\n";
    out += Line("High %s on %s, low %s on %s, highest wind %s on %s", f.Temp(y.High).c_str(),
                date(y.HighTime).c_str(), f.Temp(y.Low).c_str(), date(y.LowTime).c_str(),
                f.Wind(y.Gust).c_str(), date(y.GustTime).c_str());
    return out;
}

#include "uHistoryReport.h"

#include "uClock.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

std::string Value(double v, const char* unit) {
    if (!HistoryHasValue(v))
        return "---";
    const std::string u = unit;
    const int decimals = u == "inHg" ? 3 : u == "in" || u == "in/h" ? 2 : u == "%" || u == "W/m2" ? 0 : 1;
    char b[32];
    std::snprintf(b, sizeof b, "%.*f%s%s", decimals, v, u.empty() ? "" : " ", unit);
    return b;
}

std::string Line(const std::string& caption, const std::string& a, const std::string& b, const std::string& c,
                 const std::string& d) {
    char line[160];
    std::snprintf(line, sizeof line, "%-24s %-16s %-17s %-12s %s\n", caption.c_str(), a.c_str(), b.c_str(),
                  c.c_str(), d.c_str());
    return line;
}

std::string RecordLine(const THistoryRecordValue& v) {
    const THistoryRecordKindInfo& info = HistoryRecordKindInfo(v.Kind);
    std::string when = "---";
    if (v.Has())
        when = v.Kind == THistoryRecordKind::RainDayHigh ? HistoryDayText(v.Day) : HistoryLocalText(v.Time);
    std::string value = Value(v.Value, info.Unit);
    if (HistoryHasValue(v.Dir))
        value += " from " + std::to_string(static_cast<int>(std::lround(v.Dir))) + " deg";
    char line[160];
    std::snprintf(line, sizeof line, "  %-30s %-24s %s\n", info.Caption, value.c_str(), when.c_str());
    return line;
}

} // namespace

std::string HistoryDayText(int64_t day) {
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(day, y, m, d);
    char b[16];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d", y, m, d);
    return b;
}

std::string HistoryLocalText(int64_t utc) {
    const TDateTime local = TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utc));
    const int64_t secs = static_cast<int64_t>(std::llround((local - kUnixEpochDay) * 86400.0));
    const int64_t day = secs / 86400 - (secs % 86400 < 0);
    const int64_t s = secs - day * 86400;
    char b[16];
    std::snprintf(b, sizeof b, " %02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
    return HistoryDayText(day) + b;
}

std::string HighLowSummaryText(const THighLowSummary& s, const std::string& title) {
    std::string out = "Highs and lows: " + title + " (" + HistoryDayText(s.FromDay) + " to " +
                      HistoryDayText(s.ToDay) + ", " + std::to_string(s.Days) + " days with records)\n\n";
    out += Line("", "HIGH", "AT", "LOW", "AT");
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const THighLowQuantityInfo& info = HighLowQuantityInfo(static_cast<THighLowQuantity>(i));
        if (info.FromRecords && !s.FromRecordsIncluded)
            continue;
        const THighLowExtreme& hi = s.High[static_cast<size_t>(i)];
        const THighLowExtreme& lo = s.Low[static_cast<size_t>(i)];
        std::string high = info.High ? Value(hi.Value, info.Unit) : "";
        if (info.High && HistoryHasValue(hi.Dir))
            high += " " + std::to_string(static_cast<int>(std::lround(hi.Dir))) + "deg";
        out += Line(info.Caption, high, info.High && hi.Has() ? HistoryLocalText(hi.Time) : "",
                    info.Low ? Value(lo.Value, info.Unit) : "",
                    info.Low && lo.Has() ? HistoryLocalText(lo.Time) : "");
    }
    out += "\nRain " + (s.HasRain ? Value(s.Rain, "in") : std::string("---")) + ", ET " +
           (s.HasEt ? Value(s.Et, "in") : std::string("---")) + "\n";
    const THighLowCounts& c = s.Counts;
    char b[200];
    std::snprintf(
        b, sizeof b,
        "Days: high >= 90 F: %d, high <= 32 F: %d, low <= 32 F: %d, low <= 0 F: %d, rain >= 0.01 in: "
        "%d, rain >= 0.1 in: %d\n",
        c.HighAtLeast90, c.HighAtMost32, c.LowAtMost32, c.LowAtMost0, c.RainAtLeast001, c.RainAtLeast01);
    return out + b;
}

std::string HistoryRecordsText(const THistoryRecordTable& t) {
    std::string out = "Records of all time\n";
    for (const THistoryRecordValue& v : t.AllTime)
        out += RecordLine(v);
    for (size_t m = 0; m < t.Months.size(); ++m) {
        bool any = false;
        for (const THistoryRecordValue& v : t.Months[m])
            any = any || v.Has();
        if (!any)
            continue;
        out += std::string("\nRecords of ") + kMonthNames[m] + "\n";
        for (const THistoryRecordValue& v : t.Months[m])
            out += RecordLine(v);
    }
    return out;
}

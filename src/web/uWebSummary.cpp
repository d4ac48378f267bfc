#include "uWebSummary.h"

#include "uClimateSummary.h"
#include "uClock.h"
#include "uHistoryKeeper.h"
#include "uHistoryRecords.h"
#include "uHistoryWindRose.h"
#include "uSettings.h"
#include "uWebJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace {

constexpr int kMinYear = 1970;
constexpr int kMaxYear = 2200;
constexpr int64_t kMaxDays = 4000;        // about eleven years of days in one answer
constexpr int64_t kMaxWindRoseDays = 400; // a year and a bit of records in one wind rose

const char kJson[] = "application/json";

void Fail(TWebAnswer& a, int status, const std::string& error) {
    a.Status = status;
    a.Type = kJson;
    a.Body = WebJson::Bytes(WebJson::Error(error));
}

void Json(TWebAnswer& a, const QJsonObject& doc) {
    a.Status = 200;
    a.Type = kJson;
    a.Body = WebJson::Bytes(doc);
}

// The console unit as the page shows it.
QString UnitText(const char* unit) {
    const std::string u = unit;
    if (u == "F")
        return QStringLiteral("°F");
    if (u == "W/m2")
        return QStringLiteral("W/m²");
    if (u.empty())
        return QStringLiteral("index");
    return QString::fromStdString(u);
}

QString DayText(int64_t day) {
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(day, y, m, d);
    return QString::asprintf("%04d-%02d-%02d", y, m, d);
}

// The station-local time of a moment, "2026-03-12 14:35".
QString LocalText(int64_t utc) {
    const TDateTime local = TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utc));
    const int64_t secs = static_cast<int64_t>(std::llround((local - kUnixEpochDay) * 86400.0));
    const int64_t day = secs / 86400 - (secs % 86400 < 0);
    const int64_t s = secs - day * 86400;
    return DayText(day) +
           QString::asprintf(" %02d:%02d", static_cast<int>(s / 3600), static_cast<int>(s / 60 % 60));
}

QJsonValue Number(double v) {
    return HistoryHasValue(v) ? QJsonValue(std::round(v * 10000.0) / 10000.0) : QJsonValue();
}

QJsonValue Extreme(const THighLowExtreme& e) {
    if (!e.Has())
        return QJsonValue();
    QJsonObject o;
    o.insert(QStringLiteral("value"), Number(e.Value));
    o.insert(QStringLiteral("time_ms"), static_cast<qint64>(e.Time) * 1000);
    o.insert(QStringLiteral("local"), LocalText(e.Time));
    if (HistoryHasValue(e.Dir))
        o.insert(QStringLiteral("dir"), Number(e.Dir));
    return o;
}

// "YYYY-MM-DD" as a day number; false when it is not a real date in range.
bool ParseDay(const QString& text, int64_t& day) {
    static const QRegularExpression re(QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})$"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return false;
    const int y = m.captured(1).toInt(), mo = m.captured(2).toInt(), d = m.captured(3).toInt();
    if (y < kMinYear || y > kMaxYear || mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    day = THistoryStore::DayNumber(y, mo, d);
    int yy = 0, mm = 0, dd = 0;
    THistoryStore::CivilDate(day, yy, mm, dd);
    return mm == mo && dd == d; // not the 31st of a shorter month
}

// The days a request names: period=..., or from (and to, default today). False
// with the answer set for a bad request.
bool RequestDays(THighLows& hl, const QUrlQuery& q, int64_t today, int64_t maxDays, int64_t& from,
                 int64_t& to, QString& period, TWebAnswer& a) {
    const bool hasFrom = q.hasQueryItem(QStringLiteral("from"));
    const bool hasTo = q.hasQueryItem(QStringLiteral("to"));
    if (hasFrom || hasTo) {
        if (!hasFrom || !ParseDay(q.queryItemValue(QStringLiteral("from")), from)) {
            Fail(a, 400, "from: a date YYYY-MM-DD (1970 to 2200) expected");
            return false;
        }
        to = today;
        if (hasTo && !ParseDay(q.queryItemValue(QStringLiteral("to")), to)) {
            Fail(a, 400, "to: a date YYYY-MM-DD (1970 to 2200) expected");
            return false;
        }
        if (to < from) {
            Fail(a, 400, "from must not lie after to");
            return false;
        }
        period = QStringLiteral("range");
    } else {
        period = q.hasQueryItem(QStringLiteral("period")) ? q.queryItemValue(QStringLiteral("period"))
                                                          : QStringLiteral("today");
        const auto p = HighLowPeriodByName(period.toStdString());
        if (!p) {
            Fail(a, 400, "period: today, yesterday, week, month, year, rainyear or all expected");
            return false;
        }
        hl.PeriodDays(*p, today, from, to);
    }
    if (to - from + 1 > maxDays) {
        Fail(a, 400, "the range is too long (at most " + std::to_string(maxDays) + " days)");
        return false;
    }
    return true;
}

QJsonObject RecordJson(const THistoryRecordValue& v) {
    const THistoryRecordKindInfo& info = HistoryRecordKindInfo(v.Kind);
    QJsonObject o;
    o.insert(QStringLiteral("name"), QString::fromLatin1(info.Name));
    o.insert(QStringLiteral("caption"), QString::fromLatin1(info.Caption));
    o.insert(QStringLiteral("unit"), UnitText(info.Unit));
    o.insert(QStringLiteral("value"), Number(v.Value));
    if (v.Has()) {
        o.insert(QStringLiteral("time_ms"), static_cast<qint64>(v.Time) * 1000);
        o.insert(QStringLiteral("local"), LocalText(v.Time));
        o.insert(QStringLiteral("day"), DayText(v.Day));
        if (HistoryHasValue(v.Dir))
            o.insert(QStringLiteral("dir"), Number(v.Dir));
    }
    return o;
}

QJsonArray BrokenJson(const THistoryRecordWatch* watch) {
    QJsonArray out;
    if (!watch)
        return out;
    for (const THistoryRecordBroken& b : watch->Today()) {
        QJsonObject o = RecordJson(b.Now);
        o.insert(QStringLiteral("scope"), b.Month ? QStringLiteral("month") : QStringLiteral("all"));
        o.insert(QStringLiteral("before"), RecordJson(b.Before));
        out.append(o);
    }
    return out;
}

QJsonObject SummaryJson(const THighLowSummary& s) {
    QJsonObject doc;
    doc.insert(QStringLiteral("from"), DayText(s.FromDay));
    doc.insert(QStringLiteral("to"), DayText(s.ToDay));
    // Where the days begin and end: a record stamped at from_ms belongs to the day before.
    doc.insert(QStringLiteral("from_ms"),
               static_cast<qint64>(THistoryStore::LocalDayStart(s.FromDay)) * 1000);
    doc.insert(QStringLiteral("to_ms"),
               static_cast<qint64>(THistoryStore::LocalDayStart(s.ToDay + 1)) * 1000);
    doc.insert(QStringLiteral("days"), s.Days);
    QJsonObject values;
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const THighLowQuantityInfo& info = HighLowQuantityInfo(static_cast<THighLowQuantity>(i));
        if (info.FromRecords && !s.FromRecordsIncluded)
            continue;
        QJsonObject v;
        v.insert(QStringLiteral("caption"), QString::fromLatin1(info.Caption));
        v.insert(QStringLiteral("unit"), UnitText(info.Unit));
        if (info.High)
            v.insert(QStringLiteral("high"), Extreme(s.High[static_cast<size_t>(i)]));
        if (info.Low)
            v.insert(QStringLiteral("low"), Extreme(s.Low[static_cast<size_t>(i)]));
        values.insert(QString::fromLatin1(info.Name), v);
    }
    doc.insert(QStringLiteral("values"), values);
    QJsonObject totals;
    auto total = [&](const char* name, bool has, double value) {
        QJsonObject t;
        t.insert(QStringLiteral("value"), has ? Number(value) : QJsonValue());
        t.insert(QStringLiteral("unit"), QStringLiteral("in"));
        totals.insert(QString::fromLatin1(name), t);
    };
    total("rain", s.HasRain, s.Rain);
    total("et", s.HasEt, s.Et);
    doc.insert(QStringLiteral("totals"), totals);
    QJsonObject counts;
    counts.insert(QStringLiteral("high_at_least_90F"), s.Counts.HighAtLeast90);
    counts.insert(QStringLiteral("high_at_most_32F"), s.Counts.HighAtMost32);
    counts.insert(QStringLiteral("low_at_most_32F"), s.Counts.LowAtMost32);
    counts.insert(QStringLiteral("low_at_most_0F"), s.Counts.LowAtMost0);
    counts.insert(QStringLiteral("rain_at_least_0.01in"), s.Counts.RainAtLeast001);
    counts.insert(QStringLiteral("rain_at_least_0.1in"), s.Counts.RainAtLeast01);
    doc.insert(QStringLiteral("counts"), counts);
    return doc;
}

TClimateUnits SettingsUnits() {
    const TSettings& s = TSettings::Instance();
    TClimateUnits u;
    u.Temp = s.UnitsTemp == utCelsius ? utCelsius : utFahrenheit;
    u.Wind = s.UnitsWind <= uwKnots ? s.UnitsWind : uwMph;
    u.Rain = s.UnitsRain == urMillimeters ? urMillimeters : urInches;
    return u;
}

// The station header of the climate summaries, from the settings.
TClimateStation WebClimateStation() {
    const TSettings& s = TSettings::Instance();
    TClimateStation st;
    st.Name = s.StationName;
    st.ElevationFeet = s.Elevation;
    st.HasPosition = s.AprsLatDegs != 0 || s.AprsLatMins != 0 || s.AprsLongDegs != 0 || s.AprsLongMins != 0;
    st.Latitude = (s.AprsLatDegs + s.AprsLatMins / 60.0 + s.AprsLatSecs / 3600.0) * (s.AprsLatNorth ? 1 : -1);
    st.Longitude =
        (s.AprsLongDegs + s.AprsLongMins / 60.0 + s.AprsLongSecs / 3600.0) * (s.AprsLongWest ? -1 : 1);
    return st;
}

} // namespace

bool WebSummaryAnswer(THistoryKeeper* keeper, const QString& path, const QUrlQuery& q, int64_t nowUtc,
                      TWebAnswer& a) {
    static const QStringList kPaths{QStringLiteral("/api/summary"), QStringLiteral("/api/records"),
                                    QStringLiteral("/api/climate"), QStringLiteral("/api/days"),
                                    QStringLiteral("/api/windrose")};
    if (!kPaths.contains(path))
        return false;
    THighLows* hl = keeper ? keeper->HighLows() : nullptr;
    if (!hl) {
        Fail(a, 503, "no history store");
        return true;
    }
    hl->SetRainSeasonStart(keeper->RainSeasonStart());
    const int64_t today = THistoryStore::LocalDayOf(nowUtc + 1);

    if (path == kPaths[0]) {
        int64_t from = 0, to = 0;
        QString period;
        if (!RequestDays(*hl, q, today, INT64_MAX, from, to, period, a))
            return true;
        QJsonObject doc = SummaryJson(hl->Days(from, to));
        doc.insert(QStringLiteral("period"), period);
        if (period == QLatin1String("today"))
            doc.insert(QStringLiteral("records_broken"), BrokenJson(keeper->RecordWatch()));
        Json(a, doc);
    } else if (path == kPaths[1]) {
        const THistoryRecordTable t = HistoryRecords(*hl);
        QJsonObject doc;
        QJsonArray all;
        for (const THistoryRecordValue& v : t.AllTime)
            all.append(RecordJson(v));
        doc.insert(QStringLiteral("all_time"), all);
        QJsonArray months;
        for (size_t m = 0; m < t.Months.size(); ++m) {
            QJsonObject month;
            month.insert(QStringLiteral("month"), static_cast<int>(m) + 1);
            QJsonArray records;
            for (const THistoryRecordValue& v : t.Months[m])
                records.append(RecordJson(v));
            month.insert(QStringLiteral("records"), records);
            months.append(month);
        }
        doc.insert(QStringLiteral("months"), months);
        doc.insert(QStringLiteral("today_broken"), BrokenJson(keeper->RecordWatch()));
        Json(a, doc);
    } else if (path == kPaths[2]) {
        static const QRegularExpression monthRe(QStringLiteral("^(\\d{4})-(\\d{2})$"));
        static const QRegularExpression yearRe(QStringLiteral("^(\\d{4})$"));
        const bool text = q.queryItemValue(QStringLiteral("format")) == QLatin1String("text");
        if (q.hasQueryItem(QStringLiteral("format")) && !text &&
            q.queryItemValue(QStringLiteral("format")) != QLatin1String("json")) {
            Fail(a, 400, "format: json or text expected");
            return true;
        }
        int year = 0, month = 0;
        if (q.hasQueryItem(QStringLiteral("month"))) {
            const auto m = monthRe.match(q.queryItemValue(QStringLiteral("month")));
            year = m.hasMatch() ? m.captured(1).toInt() : 0;
            month = m.hasMatch() ? m.captured(2).toInt() : 0;
            if (year < kMinYear || year > kMaxYear || month < 1 || month > 12) {
                Fail(a, 400, "month: YYYY-MM (1970 to 2200) expected");
                return true;
            }
        } else if (q.hasQueryItem(QStringLiteral("year"))) {
            const auto m = yearRe.match(q.queryItemValue(QStringLiteral("year")));
            year = m.hasMatch() ? m.captured(1).toInt() : 0;
            if (year < kMinYear || year > kMaxYear) {
                Fail(a, 400, "year: YYYY (1970 to 2200) expected");
                return true;
            }
        } else {
            Fail(a, 400, "month=YYYY-MM or year=YYYY expected");
            return true;
        }
        const TClimateUnits units = SettingsUnits();
        const std::string body = ClimateStationHeader(WebClimateStation(), units) +
                                 (month ? ClimateSummaryMonth(hl->Store(), year, month, units)
                                        : ClimateSummaryYear(hl->Store(), year, units));
        if (text) {
            a.Status = 200;
            a.Type = "text/plain; charset=utf-8";
            a.Body = QByteArray::fromStdString(body);
            return true;
        }
        QJsonObject doc;
        doc.insert(QStringLiteral("year"), year);
        if (month)
            doc.insert(QStringLiteral("month"), month);
        doc.insert(QStringLiteral("text"), QString::fromStdString(body));
        // The numbers under the text: per day of the month, or per month of the year.
        QJsonArray rows;
        for (int i = 1; i <= (month ? 31 : 12); ++i) {
            int64_t from = 0, to = 0;
            if (month) {
                from = to = THistoryStore::DayNumber(year, month, i);
                int yy = 0, mm = 0, dd = 0;
                THistoryStore::CivilDate(from, yy, mm, dd);
                if (mm != month)
                    break;
            } else {
                from = THistoryStore::DayNumber(year, i, 1);
                to = (i == 12 ? THistoryStore::DayNumber(year + 1, 1, 1)
                              : THistoryStore::DayNumber(year, i + 1, 1)) -
                     1;
            }
            QJsonObject row = SummaryJson(hl->Days(from, to));
            row.insert(QString::fromLatin1(month ? "day" : "month"), i);
            rows.append(row);
        }
        doc.insert(QString::fromLatin1(month ? "days" : "months"), rows);
        Json(a, doc);
    } else if (path == kPaths[3]) {
        int64_t from = 0, to = 0;
        QString period;
        if (!RequestDays(*hl, q, today, kMaxDays, from, to, period, a))
            return true;
        // Columns, one entry per day: the charts of a month, a year or ten.
        QJsonArray days, high, highTime, low, lowTime, rain, gust;
        for (int64_t d = from; d <= to; ++d) {
            const THighLowDay day = hl->Day(d);
            const THighLowExtreme& h = day.High[static_cast<size_t>(THighLowQuantity::TempOut)];
            const THighLowExtreme& l = day.Low[static_cast<size_t>(THighLowQuantity::TempOut)];
            days.append(DayText(d));
            high.append(Number(h.Value));
            highTime.append(h.Has() ? QJsonValue(LocalText(h.Time)) : QJsonValue());
            low.append(Number(l.Value));
            lowTime.append(l.Has() ? QJsonValue(LocalText(l.Time)) : QJsonValue());
            rain.append(day.HasRain ? Number(day.Rain) : QJsonValue());
            gust.append(Number(day.High[static_cast<size_t>(THighLowQuantity::WindGust)].Value));
        }
        QJsonObject doc;
        doc.insert(QStringLiteral("period"), period);
        doc.insert(QStringLiteral("day"), days);
        doc.insert(QStringLiteral("temp_out_high"), high);
        doc.insert(QStringLiteral("temp_out_high_time"), highTime);
        doc.insert(QStringLiteral("temp_out_low"), low);
        doc.insert(QStringLiteral("temp_out_low_time"), lowTime);
        doc.insert(QStringLiteral("rain"), rain);
        doc.insert(QStringLiteral("wind_gust"), gust);
        QJsonObject units;
        units.insert(QStringLiteral("temp_out"), QStringLiteral("°F"));
        units.insert(QStringLiteral("rain"), QStringLiteral("in"));
        units.insert(QStringLiteral("wind_gust"), QStringLiteral("mph"));
        doc.insert(QStringLiteral("units"), units);
        Json(a, doc);
    } else {
        int64_t from = 0, to = 0;
        QString period;
        if (!RequestDays(*hl, q, today, kMaxWindRoseDays, from, to, period, a))
            return true;
        // The records of the days: the first second of a day belongs to the day before.
        const THistoryWindRose rose = HistoryWindRose(hl->Store(), THistoryStore::LocalDayStart(from) + 1,
                                                      THistoryStore::LocalDayStart(to + 1) + 1);
        QJsonObject doc;
        doc.insert(QStringLiteral("period"), period);
        doc.insert(QStringLiteral("from"), DayText(from));
        doc.insert(QStringLiteral("to"), DayText(to));
        QJsonArray limits;
        for (double l : THistoryWindRose::kClassLimits)
            limits.append(l);
        doc.insert(QStringLiteral("class_limits_mph"), limits);
        QJsonArray counts;
        for (const auto& point : rose.Counts) {
            QJsonArray c;
            for (int64_t n : point)
                c.append(static_cast<qint64>(n));
            counts.append(c);
        }
        doc.insert(QStringLiteral("counts"), counts);
        doc.insert(QStringLiteral("calm"), static_cast<qint64>(rose.Calm));
        doc.insert(QStringLiteral("total"), static_cast<qint64>(rose.Total));
        Json(a, doc);
    }
    return true;
}

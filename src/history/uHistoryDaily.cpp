// The daily summaries: recomputed from the archive table for every day a batch
// touches, inside the batch's transaction. Recomputing a whole day (288 records
// at 5 minutes) is cheap and stays right however the records arrive: late, out
// of order after the console's clock was changed, or all at once from a file.
#include "uHistoryStore.h"

#include "uClock.h"
#include "uFormatSettings.h"

#include <sqlite3.h>

#include <cmath>
#include <numbers>

namespace {

// In the column's whole numbers, so that a day's sum (a day's rain above all)
// is exact however many records it adds up.
struct TAcc {
    int64_t Min = 0, Max = 0, Sum = 0;
    double X = 0, Y = 0;
    int64_t MinTime = 0, MaxTime = 0, Count = 0;
};
} // namespace

int64_t THistoryStore::DayNumber(int year, int month, int day) {
    return DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
}

void THistoryStore::CivilDate(int64_t z, int& year, int& month, int& day) {
    CivilFromDays(z, year, month, day);
}

int64_t THistoryStore::MonthOfDay(int64_t z) {
    int y = 0, m = 0, d = 0;
    CivilFromDays(z, y, m, d);
    return int64_t{y} * 12 + (m - 1);
}

int64_t THistoryStore::MonthFirstDay(int64_t month) {
    return DayNumber(static_cast<int>(month / 12), static_cast<int>(month % 12) + 1, 1);
}

int64_t THistoryStore::LocalDayOf(int64_t utcSeconds) {
    const TDateTime local = TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utcSeconds - 1));
    return static_cast<int64_t>(std::floor(local - kUnixEpochDay));
}

int64_t THistoryStore::LocalDayStart(int64_t day) {
    return UnixSecondsOf(TRuntime::Clock().LocalToUtc(kUnixEpochDay + static_cast<double>(day)));
}

THistoryStatus THistoryStore::RecomputeDays(int64_t fromDay, int64_t toDay) {
    std::vector<THistoryField> fields;
    for (int i = 0; i < kHistoryFieldCount; ++i)
        if (HistoryFieldInfo(static_cast<THistoryField>(i)).Daily)
            fields.push_back(static_cast<THistoryField>(i));
    std::string sql = "SELECT time, wind_dir";
    for (THistoryField f : fields) {
        sql += ", ";
        sql += HistoryFieldInfo(f).Column;
    }
    sql += " FROM archive WHERE time > ? AND time <= ? ORDER BY time";
    sqlite3_stmt* q = Prepare(sql);
    sqlite3_stmt* del = Prepare("DELETE FROM daily WHERE day >= ? AND day <= ?");
    sqlite3_stmt* ins =
        Prepare("INSERT INTO daily (day, field, min, min_time, max, max_time, sum, count, wind_x,"
                " wind_y) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    sqlite3_stmt* delExtremes = Prepare("DELETE FROM day_extremes WHERE day >= ? AND day <= ?");
    sqlite3_stmt* insExtremes = Prepare(DayExtremesInsert());
    auto done = [&](THistoryStatus s) {
        for (sqlite3_stmt* st : {q, del, ins, delExtremes, insExtremes})
            sqlite3_finalize(st);
        return s;
    };
    if (!q || !del || !ins || !delExtremes || !insExtremes)
        return done(StatusOf(sqlite3_errcode(mDb)));

    for (sqlite3_stmt* d : {del, delExtremes}) {
        sqlite3_bind_int64(d, 1, fromDay);
        sqlite3_bind_int64(d, 2, toDay);
        if (sqlite3_step(d) != SQLITE_DONE) {
            Fail("daily delete");
            return done(StatusOf(sqlite3_errcode(mDb)));
        }
    }

    const size_t n = fields.size();
    auto indexOf = [&](THistoryField f) {
        for (size_t i = 0; i < n; ++i)
            if (fields[i] == f)
                return i;
        return n;
    };
    const size_t windIndex = indexOf(THistoryField::WindSpeed);
    const size_t tempIndex = indexOf(THistoryField::TempOut);
    const size_t humIndex = indexOf(THistoryField::HumOut);
    std::vector<TAcc> acc(n);
    int64_t day = fromDay;
    // The day's extremes: dew point, wind chill and heat index as the records
    // come, every field's part when the day is done.
    THighLowDay extremes;
    extremes.Day = day;
    auto flush = [&]() -> bool {
        for (size_t i = 0; i < n; ++i) {
            const TAcc& a = acc[i];
            if (a.Count == 0)
                continue;
            const double scale = HistoryFieldInfo(fields[i]).Scale;
            sqlite3_reset(ins);
            sqlite3_bind_int64(ins, 1, day);
            sqlite3_bind_text(ins, 2, HistoryFieldInfo(fields[i]).Column, -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 3, static_cast<double>(a.Min) / scale);
            sqlite3_bind_int64(ins, 4, a.MinTime);
            sqlite3_bind_double(ins, 5, static_cast<double>(a.Max) / scale);
            sqlite3_bind_int64(ins, 6, a.MaxTime);
            sqlite3_bind_double(ins, 7, static_cast<double>(a.Sum) / scale);
            sqlite3_bind_int64(ins, 8, a.Count);
            if (i == windIndex) {
                sqlite3_bind_double(ins, 9, a.X);
                sqlite3_bind_double(ins, 10, a.Y);
            } else {
                sqlite3_bind_null(ins, 9);
                sqlite3_bind_null(ins, 10);
            }
            if (sqlite3_step(ins) != SQLITE_DONE) {
                Fail("daily insert");
                return false;
            }
            THistoryDay row;
            row.Day = day;
            row.Field = fields[i];
            row.Min = static_cast<double>(a.Min) / scale;
            row.MinTime = a.MinTime;
            row.Max = static_cast<double>(a.Max) / scale;
            row.MaxTime = a.MaxTime;
            row.Sum = static_cast<double>(a.Sum) / scale;
            row.Count = a.Count;
            AddDailySummary(extremes, row);
        }
        if (extremes.HasData && !WriteDayExtremes(insExtremes, extremes))
            return false;
        acc.assign(n, TAcc{});
        extremes = THighLowDay{};
        extremes.Day = day + 1;
        return true;
    };
    auto scaled = [&](size_t i) {
        if (i == n || sqlite3_column_type(q, static_cast<int>(i) + 2) == SQLITE_NULL)
            return kHistoryNoData;
        return static_cast<double>(sqlite3_column_int64(q, static_cast<int>(i) + 2)) /
               HistoryFieldInfo(fields[i]).Scale;
    };

    int64_t dayEnd = LocalDayStart(fromDay + 1);
    sqlite3_bind_int64(q, 1, LocalDayStart(fromDay));
    sqlite3_bind_int64(q, 2, LocalDayStart(toDay + 1));
    int rc;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
        const int64_t t = sqlite3_column_int64(q, 0);
        while (t > dayEnd) {
            if (!flush())
                return done(StatusOf(sqlite3_errcode(mDb)));
            ++day;
            dayEnd = LocalDayStart(day + 1);
        }
        AddDerived(extremes, HistoryDerivedOf(scaled(tempIndex), scaled(humIndex), scaled(windIndex)), t);
        for (size_t i = 0; i < n; ++i) {
            if (sqlite3_column_type(q, static_cast<int>(i) + 2) == SQLITE_NULL)
                continue;
            const int64_t v = sqlite3_column_int64(q, static_cast<int>(i) + 2);
            TAcc& a = acc[i];
            if (a.Count == 0 || v < a.Min) {
                a.Min = v;
                a.MinTime = t;
            }
            if (a.Count == 0 || v > a.Max) {
                a.Max = v;
                a.MaxTime = t;
            }
            a.Sum += v;
            ++a.Count;
            if (i == windIndex && sqlite3_column_type(q, 1) != SQLITE_NULL) {
                const double speed = static_cast<double>(v) / HistoryFieldInfo(fields[i]).Scale;
                const double rad = static_cast<double>(sqlite3_column_int64(q, 1)) /
                                   HistoryFieldInfo(THistoryField::WindDir).Scale * std::numbers::pi / 180.0;
                a.X += speed * std::sin(rad);
                a.Y += speed * std::cos(rad);
            }
        }
    }
    if (rc != SQLITE_DONE) {
        Fail("daily read");
        return done(StatusOf(rc));
    }
    if (!flush())
        return done(StatusOf(sqlite3_errcode(mDb)));
    return done(RecomputeMonths(fromDay, toDay));
}

THistoryStatus THistoryStore::RebuildDays(int64_t fromDay, int64_t toDay) {
    if (mReadOnly)
        return THistoryStatus::ReadOnly;
    return InTransaction([&] { return RecomputeDays(fromDay, toDay); });
}

THistoryStatus THistoryStore::RebuildDailySummaries() {
    if (mReadOnly)
        return THistoryStatus::ReadOnly;
    const auto oldest = OldestTime();
    const auto newest = NewestTime();
    return InTransaction([&] {
        THistoryStatus status =
            Exec("DELETE FROM daily; DELETE FROM day_extremes; DELETE FROM month_extremes")
                ? THistoryStatus::Ok
                : StatusOf(sqlite3_errcode(mDb));
        if (status == THistoryStatus::Ok && oldest && newest)
            status = RecomputeDays(LocalDayOf(*oldest), LocalDayOf(*newest));
        return status;
    });
}

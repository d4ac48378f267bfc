// The per-day and per-month extremes: one row per station-local day, and one per
// calendar month, with every quantity's high and low (each with its time) and the
// rain and ET; a month's row also has its days with data and its day counts. A
// period's highs and lows read its whole months' rows and the days of the months
// it holds in part: even all time of ten years is a few hundred rows on a freshly
// opened store. Written with the daily summaries, in the same transaction.
#include "uHistoryHighLow.h"
#include "uHistoryStore.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

struct TStmt {
    sqlite3_stmt* S = nullptr;
    ~TStmt() { sqlite3_finalize(S); }
};

// The columns of the extremes, in the order they are written and read: per
// quantity its high and time, then its low and time (where it keeps them), then
// rain and ET.
std::vector<std::string> Columns() {
    std::vector<std::string> c;
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const THighLowQuantityInfo& q = HighLowQuantityInfo(static_cast<THighLowQuantity>(i));
        for (const char* side : {"_high", "_low"}) {
            if ((side[1] == 'h' && !q.High) || (side[1] == 'l' && !q.Low))
                continue;
            c.push_back(std::string(q.Name) + side);
            c.push_back(std::string(q.Name) + side + "_time");
        }
    }
    c.push_back("rain");
    c.push_back("et");
    return c;
}

// A month's columns before the extremes.
const char* const kMonthColumns[] = {
    "days",          "high_at_least_90",  "high_at_most_32", "low_at_most_32",
    "low_at_most_0", "rain_at_least_001", "rain_at_least_01"};

std::string TableSql(const char* name, const char* key, bool month) {
    std::string sql = std::string("CREATE TABLE ") + name + " (" + key + " INTEGER PRIMARY KEY";
    if (month)
        for (const char* c : kMonthColumns)
            sql += std::string(", ") + c + " INTEGER NOT NULL";
    for (const std::string& c : Columns())
        sql += ", " + c + (c.ends_with("_time") ? " INTEGER" : " REAL");
    return sql + ");";
}

std::string InsertSql(const char* name, const char* key, bool month) {
    std::string sql = std::string("INSERT INTO ") + name + " (" + key;
    std::string marks = "?";
    std::vector<std::string> columns;
    if (month)
        columns.assign(std::begin(kMonthColumns), std::end(kMonthColumns));
    for (const std::string& c : Columns())
        columns.push_back(c);
    for (const std::string& c : columns) {
        sql += ", " + c;
        marks += ", ?";
    }
    return sql + ") VALUES (" + marks + ")";
}

std::string SelectSql(const char* name, const char* key, bool month) {
    std::string sql = std::string("SELECT ") + key;
    if (month)
        for (const char* c : kMonthColumns)
            sql += std::string(", ") + c;
    for (const std::string& c : Columns())
        sql += ", " + c;
    return sql + " FROM " + name + " WHERE " + key + " >= ? AND " + key + " <= ? ORDER BY " + key;
}

void BindValue(sqlite3_stmt* s, int at, bool has, double v) {
    has ? sqlite3_bind_double(s, at, v) : sqlite3_bind_null(s, at);
}

// The extremes and totals from the parameter at on.
template <class T> void BindExtremes(sqlite3_stmt* s, int at, const T& d) {
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const THighLowQuantityInfo& q = HighLowQuantityInfo(static_cast<THighLowQuantity>(i));
        for (const THighLowExtreme* e : {q.High ? &d.High[static_cast<size_t>(i)] : nullptr,
                                         q.Low ? &d.Low[static_cast<size_t>(i)] : nullptr}) {
            if (!e)
                continue;
            BindValue(s, at++, e->Has(), e->Value);
            e->Has() ? sqlite3_bind_int64(s, at++, e->Time) : sqlite3_bind_null(s, at++);
        }
    }
    BindValue(s, at++, d.HasRain, d.Rain);
    BindValue(s, at, d.HasEt, d.Et);
}

// One call into the statement per column (each takes the connection's lock;
// ten years of days are a quarter of a million of them otherwise).
double ValueAt(sqlite3_stmt* s, int at) {
    sqlite3_value* v = sqlite3_column_value(s, at);
    return sqlite3_value_type(v) == SQLITE_NULL ? kHistoryNoData : sqlite3_value_double(v);
}

// The extremes and totals from the column at on.
template <class T> void ReadExtremes(sqlite3_stmt* s, int at, T& d) {
    for (int i = 0; i < kHighLowQuantityCount; ++i) {
        const THighLowQuantityInfo& info = HighLowQuantityInfo(static_cast<THighLowQuantity>(i));
        for (THighLowExtreme* e : {info.High ? &d.High[static_cast<size_t>(i)] : nullptr,
                                   info.Low ? &d.Low[static_cast<size_t>(i)] : nullptr}) {
            if (!e)
                continue;
            e->Value = ValueAt(s, at++);
            e->Time = sqlite3_column_int64(s, at++);
        }
    }
    d.Rain = ValueAt(s, at);
    d.HasRain = HistoryHasValue(d.Rain);
    d.Rain = d.HasRain ? d.Rain : 0;
    d.Et = ValueAt(s, at + 1);
    d.HasEt = HistoryHasValue(d.Et);
    d.Et = d.HasEt ? d.Et : 0;
}

} // namespace

std::string THistoryStore::DayExtremesTable() {
    return TableSql("day_extremes", "day", false) + TableSql("month_extremes", "month", true);
}

std::string THistoryStore::DayExtremesInsert() {
    return InsertSql("day_extremes", "day", false);
}

bool THistoryStore::WriteDayExtremes(sqlite3_stmt* s, const THighLowDay& d) {
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, d.Day);
    BindExtremes(s, 2, d);
    if (sqlite3_step(s) != SQLITE_DONE) {
        Fail("day extremes insert");
        return false;
    }
    return true;
}

THistoryStatus THistoryStore::RecomputeMonths(int64_t fromDay, int64_t toDay) {
    TStmt del, ins;
    del.S = Prepare("DELETE FROM month_extremes WHERE month >= ? AND month <= ?");
    ins.S = Prepare(InsertSql("month_extremes", "month", true));
    if (!del.S || !ins.S)
        return StatusOf(sqlite3_errcode(mDb));
    const int64_t first = MonthOfDay(fromDay), last = MonthOfDay(toDay);
    sqlite3_bind_int64(del.S, 1, first);
    sqlite3_bind_int64(del.S, 2, last);
    if (sqlite3_step(del.S) != SQLITE_DONE) {
        Fail("month extremes delete");
        return StatusOf(sqlite3_errcode(mDb));
    }
    for (int64_t month = first; month <= last; ++month) {
        // A month is its days folded, as a period of them would be.
        THighLowSummary s;
        const auto days = DayExtremes(MonthFirstDay(month), MonthFirstDay(month + 1) - 1);
        if (!days)
            return StatusOf(sqlite3_errcode(mDb));
        for (const THighLowDay& d : *days)
            FoldHighLowDay(s, d);
        if (s.Days == 0)
            continue;
        sqlite3_reset(ins.S);
        sqlite3_bind_int64(ins.S, 1, month);
        const THighLowCounts& c = s.Counts;
        int at = 2;
        for (int v : {s.Days, c.HighAtLeast90, c.HighAtMost32, c.LowAtMost32, c.LowAtMost0, c.RainAtLeast001,
                      c.RainAtLeast01})
            sqlite3_bind_int(ins.S, at++, v);
        BindExtremes(ins.S, at, s);
        if (sqlite3_step(ins.S) != SQLITE_DONE) {
            Fail("month extremes insert");
            return StatusOf(sqlite3_errcode(mDb));
        }
    }
    return THistoryStatus::Ok;
}

bool THistoryStore::HasDayExtremes() {
    if (!mHasDayExtremes)
        mHasDayExtremes =
            QueryInteger("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'day_extremes'")
                .value_or(0) > 0;
    return mHasDayExtremes;
}

std::optional<std::vector<THighLowDay>> THistoryStore::DayExtremes(int64_t fromDay, int64_t toDay) {
    mLastError.clear();
    if (!HasDayExtremes())
        return std::nullopt;
    TStmt q;
    q.S = Prepare(SelectSql("day_extremes", "day", false));
    std::vector<THighLowDay> out;
    if (!q.S)
        return out;
    sqlite3_bind_int64(q.S, 1, fromDay);
    sqlite3_bind_int64(q.S, 2, toDay);
    while (sqlite3_step(q.S) == SQLITE_ROW) {
        THighLowDay d;
        d.Day = sqlite3_column_int64(q.S, 0);
        d.HasData = true;
        ReadExtremes(q.S, 1, d);
        out.push_back(d);
    }
    NoteEnd("day extremes");
    return out;
}

std::optional<std::vector<THighLowSummary>> THistoryStore::MonthExtremes(int64_t fromMonth, int64_t toMonth) {
    mLastError.clear();
    if (!HasDayExtremes())
        return std::nullopt;
    TStmt q;
    q.S = Prepare(SelectSql("month_extremes", "month", true));
    std::vector<THighLowSummary> out;
    if (!q.S)
        return out;
    sqlite3_bind_int64(q.S, 1, fromMonth);
    sqlite3_bind_int64(q.S, 2, toMonth);
    while (sqlite3_step(q.S) == SQLITE_ROW) {
        THighLowSummary s;
        const int64_t month = sqlite3_column_int64(q.S, 0);
        s.FromDay = MonthFirstDay(month);
        s.ToDay = MonthFirstDay(month + 1) - 1;
        s.FromRecordsIncluded = true;
        s.Days = sqlite3_column_int(q.S, 1);
        THighLowCounts& c = s.Counts;
        int at = 2;
        for (int* v : {&c.HighAtLeast90, &c.HighAtMost32, &c.LowAtMost32, &c.LowAtMost0, &c.RainAtLeast001,
                       &c.RainAtLeast01})
            *v = sqlite3_column_int(q.S, at++);
        ReadExtremes(q.S, at, s);
        out.push_back(s);
    }
    NoteEnd("month extremes");
    return out;
}

// The per-day extremes: one row per station-local day with every quantity's
// high and low (each with its time) and the day's rain and ET. A period's highs
// and lows read these few thousand rows instead of every field's summary of
// every day, so that even all time answers in a few milliseconds on a freshly
// opened store. Written with the daily summaries, in the same transaction.
#include "uHistoryStore.h"

#include <sqlite3.h>

#include <string>
#include <vector>

namespace {

struct TStmt {
    sqlite3_stmt* S = nullptr;
    ~TStmt() { sqlite3_finalize(S); }
};

// The columns after "day", in the order they are written and read: per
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

void BindValue(sqlite3_stmt* s, int at, bool has, double v) {
    has ? sqlite3_bind_double(s, at, v) : sqlite3_bind_null(s, at);
}

// One call into the statement per column (each takes the connection's lock;
// ten years are a quarter of a million of them otherwise).
double ValueAt(sqlite3_stmt* s, int at) {
    sqlite3_value* v = sqlite3_column_value(s, at);
    return sqlite3_value_type(v) == SQLITE_NULL ? kHistoryNoData : sqlite3_value_double(v);
}

} // namespace

std::string THistoryStore::DayExtremesTable() {
    std::string sql = "CREATE TABLE day_extremes (day INTEGER PRIMARY KEY";
    const std::vector<std::string> columns = Columns();
    for (size_t i = 0; i < columns.size(); ++i)
        sql += ", " + columns[i] + (columns[i].ends_with("_time") ? " INTEGER" : " REAL");
    return sql + ");";
}

std::string THistoryStore::DayExtremesInsert() {
    std::string sql = "INSERT INTO day_extremes (day";
    std::string marks = "?";
    for (const std::string& c : Columns()) {
        sql += ", " + c;
        marks += ", ?";
    }
    return sql + ") VALUES (" + marks + ")";
}

bool THistoryStore::WriteDayExtremes(sqlite3_stmt* s, const THighLowDay& d) {
    sqlite3_reset(s);
    int at = 1;
    sqlite3_bind_int64(s, at++, d.Day);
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
    BindValue(s, at++, d.HasEt, d.Et);
    if (sqlite3_step(s) != SQLITE_DONE) {
        Fail("day extremes insert");
        return false;
    }
    return true;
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
    std::string sql = "SELECT day";
    for (const std::string& c : Columns())
        sql += ", " + c;
    sql += " FROM day_extremes WHERE day >= ? AND day <= ? ORDER BY day";
    TStmt q;
    q.S = Prepare(sql);
    std::vector<THighLowDay> out;
    if (!q.S)
        return out;
    sqlite3_bind_int64(q.S, 1, fromDay);
    sqlite3_bind_int64(q.S, 2, toDay);
    while (sqlite3_step(q.S) == SQLITE_ROW) {
        THighLowDay d;
        d.Day = sqlite3_column_int64(q.S, 0);
        d.HasData = true;
        int at = 1;
        for (int i = 0; i < kHighLowQuantityCount; ++i) {
            const THighLowQuantityInfo& info = HighLowQuantityInfo(static_cast<THighLowQuantity>(i));
            for (THighLowExtreme* e : {info.High ? &d.High[static_cast<size_t>(i)] : nullptr,
                                       info.Low ? &d.Low[static_cast<size_t>(i)] : nullptr}) {
                if (!e)
                    continue;
                e->Value = ValueAt(q.S, at++);
                e->Time = sqlite3_column_int64(q.S, at++);
            }
        }
        d.Rain = ValueAt(q.S, at);
        d.HasRain = HistoryHasValue(d.Rain);
        d.Rain = d.HasRain ? d.Rain : 0;
        d.Et = ValueAt(q.S, at + 1);
        d.HasEt = HistoryHasValue(d.Et);
        d.Et = d.HasEt ? d.Et : 0;
        out.push_back(d);
    }
    NoteEnd("day extremes");
    return out;
}

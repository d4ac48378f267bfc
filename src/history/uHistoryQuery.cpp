// The store's read side: what vpctl, the Trends window and the web page ask for.
#include "uHistoryStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string_view>

namespace {

struct TStmt {
    sqlite3_stmt* S = nullptr;
    ~TStmt() { sqlite3_finalize(S); }
};

double ScaledColumn(sqlite3_stmt* s, int column, int scale) {
    if (sqlite3_column_type(s, column) == SQLITE_NULL)
        return kHistoryNoData;
    return static_cast<double>(sqlite3_column_int64(s, column)) / scale;
}

std::vector<THistoryField> OrAll(const std::vector<THistoryField>& fields, bool dailyOnly) {
    if (!fields.empty())
        return fields;
    std::vector<THistoryField> all;
    for (int i = 0; i < kHistoryFieldCount; ++i)
        if (!dailyOnly || HistoryFieldInfo(static_cast<THistoryField>(i)).Daily)
            all.push_back(static_cast<THistoryField>(i));
    return all;
}

} // namespace

std::optional<int64_t> THistoryStore::NewestTime(std::optional<int64_t> notAfter) {
    mLastError.clear();
    if (!mNewest) {
        mNewest = Prepare("SELECT max(time) FROM archive WHERE time <= ?");
        if (!mNewest)
            return std::nullopt;
    }
    sqlite3_reset(mNewest);
    sqlite3_bind_int64(mNewest, 1, notAfter.value_or(INT64_MAX));
    const int rc = sqlite3_step(mNewest);
    std::optional<int64_t> t;
    if (rc == SQLITE_ROW && sqlite3_column_type(mNewest, 0) != SQLITE_NULL)
        t = sqlite3_column_int64(mNewest, 0);
    else if (rc != SQLITE_ROW)
        Fail("newest");
    sqlite3_reset(mNewest);
    return t;
}

std::optional<int64_t> THistoryStore::QueryInteger(const char* sql) {
    TStmt q;
    q.S = Prepare(sql);
    if (q.S && sqlite3_step(q.S) == SQLITE_ROW && sqlite3_column_type(q.S, 0) != SQLITE_NULL)
        return sqlite3_column_int64(q.S, 0);
    if (q.S)
        NoteEnd(sql);
    return std::nullopt;
}

std::optional<int64_t> THistoryStore::OldestTime() {
    return QueryInteger("SELECT min(time) FROM archive");
}

int64_t THistoryStore::RecordCount() {
    return QueryInteger("SELECT count(*) FROM archive").value_or(0);
}

std::vector<THistoryRecord> THistoryStore::Records(int64_t from, int64_t to,
                                                   const std::vector<THistoryField>& fields) {
    std::vector<THistoryRecord> out;
    VisitRecords(from, to, fields, 0, [&out](const THistoryRecord& r) { out.push_back(r); });
    return out;
}

int64_t THistoryStore::VisitRecords(int64_t from, int64_t to, const std::vector<THistoryField>& f,
                                    int64_t limit, const std::function<void(const THistoryRecord&)>& visit) {
    const std::vector<THistoryField> fields = OrAll(f, false);
    std::string sql = "SELECT time, interval";
    for (THistoryField field : fields) {
        sql += ", ";
        sql += HistoryFieldInfo(field).Column;
    }
    sql += " FROM archive WHERE time >= ? AND time < ? ORDER BY time LIMIT ?";
    TStmt q;
    q.S = Prepare(sql);
    if (!q.S)
        return 0;
    sqlite3_bind_int64(q.S, 1, from);
    sqlite3_bind_int64(q.S, 2, to);
    sqlite3_bind_int64(q.S, 3, limit > 0 ? limit : -1); // a negative LIMIT is none
    int64_t n = 0;
    THistoryRecord r;
    while (sqlite3_step(q.S) == SQLITE_ROW) {
        r.Values.fill(kHistoryNoData);
        r.Time = sqlite3_column_int64(q.S, 0);
        r.Interval = sqlite3_column_int(q.S, 1);
        for (size_t i = 0; i < fields.size(); ++i)
            r.Values[static_cast<size_t>(fields[i])] =
                ScaledColumn(q.S, static_cast<int>(i) + 2, HistoryFieldInfo(fields[i]).Scale);
        visit(r);
        ++n;
    }
    NoteEnd("records");
    return n;
}

std::vector<THistoryPoint> THistoryStore::Aggregate(int64_t from, int64_t to, int64_t step,
                                                    const std::vector<THistoryField>& fields,
                                                    std::optional<int64_t> origin) {
    std::vector<THistoryPoint> out;
    if (step <= 0 || from >= to)
        return out;
    const size_t n = fields.size();
    if (step >= 86400) {
        // Whole days come from the daily summaries; a step of several days joins them.
        const int64_t perStep = step / 86400;
        int64_t firstDay = LocalDayOf(from + 1);
        if (origin && LocalDayStart(firstDay) < *origin)
            ++firstDay;
        const int64_t lastDay = LocalDayOf(to);
        std::map<int64_t, THistoryPoint> points;
        std::vector<THistoryField> daily;
        for (THistoryField field : fields)
            if (HistoryFieldInfo(field).Daily)
                daily.push_back(field);
        for (const THistoryDay& d : DailySummaries(firstDay, lastDay, daily)) {
            const int64_t group = firstDay + (d.Day - firstDay) / perStep * perStep;
            THistoryPoint& p = points[group];
            if (p.Stats.empty()) {
                p.Start = LocalDayStart(group);
                p.Stats.resize(n);
            }
            for (size_t i = 0; i < n; ++i) {
                if (fields[i] != d.Field)
                    continue;
                THistoryStat& s = p.Stats[i];
                const double sum = (s.Count ? s.Mean * static_cast<double>(s.Count) : 0) + d.Sum;
                s.Min = s.Count ? std::min(s.Min, d.Min) : d.Min;
                s.Max = s.Count ? std::max(s.Max, d.Max) : d.Max;
                s.Count += d.Count;
                s.Mean = sum / static_cast<double>(s.Count);
            }
        }
        for (auto& [day, p] : points)
            out.push_back(std::move(p));
        return out;
    }
    // Steps counted from the origin, else from the epoch. SQLite's % keeps the sign of
    // a negative left side (a record before 1970, or before the origin), which would
    // put the step's start after its record: the remainder is brought into [0, step).
    std::string sql = "SELECT time - (((time - ?4) % ?1) + ?1) % ?1 AS s";
    for (THistoryField field : fields) {
        const std::string c = HistoryFieldInfo(field).Column;
        sql += ", min(" + c + "), max(" + c + "), sum(" + c + "), count(" + c + ")";
    }
    sql += " FROM archive WHERE time >= ?2 AND time < ?3 GROUP BY s ORDER BY s";
    TStmt q;
    q.S = Prepare(sql);
    if (!q.S)
        return out;
    sqlite3_bind_int64(q.S, 1, step);
    sqlite3_bind_int64(q.S, 2, from);
    sqlite3_bind_int64(q.S, 3, to);
    sqlite3_bind_int64(q.S, 4, origin.value_or(0));
    while (sqlite3_step(q.S) == SQLITE_ROW) {
        THistoryPoint p;
        p.Start = sqlite3_column_int64(q.S, 0);
        p.Stats.resize(n);
        for (size_t i = 0; i < n; ++i) {
            const int c = 1 + 4 * static_cast<int>(i);
            const double scale = HistoryFieldInfo(fields[i]).Scale;
            THistoryStat& s = p.Stats[i];
            s.Count = sqlite3_column_int64(q.S, c + 3);
            if (s.Count == 0)
                continue;
            s.Min = static_cast<double>(sqlite3_column_int64(q.S, c)) / scale;
            s.Max = static_cast<double>(sqlite3_column_int64(q.S, c + 1)) / scale;
            s.Mean =
                static_cast<double>(sqlite3_column_int64(q.S, c + 2)) / scale / static_cast<double>(s.Count);
        }
        out.push_back(std::move(p));
    }
    NoteEnd("aggregate");
    return out;
}

std::vector<THistoryDay> THistoryStore::DailySummaries(int64_t fromDay, int64_t toDay,
                                                       const std::vector<THistoryField>& f) {
    const std::vector<THistoryField> fields = OrAll(f, true);
    std::vector<THistoryDay> out;
    // Only the rows of the fields wanted leave SQLite: a year of one field is a
    // few hundred rows, not every field's.
    std::string sql = "SELECT day, field, min, min_time, max, max_time, sum, count, wind_x, wind_y FROM daily"
                      " WHERE day >= ? AND day <= ? AND field IN (";
    for (size_t i = 0; i < fields.size(); ++i)
        sql += i ? ",?" : "?";
    sql += ") ORDER BY day";
    TStmt q;
    q.S = Prepare(sql);
    if (!q.S)
        return out;
    sqlite3_bind_int64(q.S, 1, fromDay);
    sqlite3_bind_int64(q.S, 2, toDay);
    for (size_t i = 0; i < fields.size(); ++i)
        sqlite3_bind_text(q.S, static_cast<int>(i) + 3, HistoryFieldInfo(fields[i]).Column, -1,
                          SQLITE_STATIC);
    // A row's field is one of the names bound above, as they were bound (the comparison
    // in SQL is exact): it is found among those few, not among every field by name.
    std::vector<std::string_view> names;
    names.reserve(fields.size());
    for (THistoryField field : fields)
        names.emplace_back(HistoryFieldInfo(field).Column);
    while (sqlite3_step(q.S) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(q.S, 1));
        const std::string_view name(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(q.S, 1)));
        size_t which = 0;
        while (which < names.size() && names[which] != name)
            ++which;
        if (which == names.size())
            continue;
        THistoryDay d;
        d.Day = sqlite3_column_int64(q.S, 0);
        d.Field = fields[which];
        d.Min = sqlite3_column_double(q.S, 2);
        d.MinTime = sqlite3_column_int64(q.S, 3);
        d.Max = sqlite3_column_double(q.S, 4);
        d.MaxTime = sqlite3_column_int64(q.S, 5);
        d.Sum = sqlite3_column_double(q.S, 6);
        d.Count = sqlite3_column_int64(q.S, 7);
        d.WindX = sqlite3_column_double(q.S, 8);
        d.WindY = sqlite3_column_double(q.S, 9);
        out.push_back(d);
    }
    NoteEnd("daily summaries");
    std::stable_sort(out.begin(), out.end(), [](const THistoryDay& a, const THistoryDay& b) {
        return a.Day != b.Day ? a.Day < b.Day : a.Field < b.Field;
    });
    return out;
}

int64_t THistoryStore::PageCount() {
    return QueryInteger("PRAGMA page_count").value_or(0);
}

THistoryStatus THistoryStore::LimitPages(int64_t pages) {
    const std::string sql = "PRAGMA max_page_count = " + std::to_string(pages);
    return Exec(sql.c_str()) ? THistoryStatus::Ok : StatusOf(sqlite3_errcode(mDb));
}

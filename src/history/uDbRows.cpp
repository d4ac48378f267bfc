#include "uDbRows.h"

#include "uFormatSettings.h"
#include "uHistoryStore.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A week of 5-minute records is about one batch: the store is read in windows of that.
constexpr int64_t kReadWindowSeconds = 7 * 86400;

std::string UtcText(int64_t unixSeconds) {
    const TDateTimeFields t = DecodeDateTime(DateTimeOfUnix(unixSeconds));
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d+00", t.Year, t.Month, t.Day, t.Hour,
                  t.Minute, t.Second);
    return buf;
}

void Cell(std::string& row, double v) {
    row += '\t';
    if (!HistoryHasValue(v) || !std::isfinite(v)) {
        row += "\\N";
        return;
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    row += buf;
}

std::string Quoted(const char* name) {
    return std::string("\"") + name + "\"";
}

} // namespace

std::vector<std::string> DbSchemaSql() {
    std::string archive = std::string("CREATE TABLE IF NOT EXISTS ") + kDbArchiveTable +
                          " (station text NOT NULL, time timestamptz NOT NULL, interval_min integer";
    for (int f = 0; f < kHistoryFieldCount; ++f)
        archive +=
            ", " + Quoted(HistoryFieldInfo(static_cast<THistoryField>(f)).Column) + " double precision";
    archive += ", PRIMARY KEY (station, time))";
    const std::string daily = std::string("CREATE TABLE IF NOT EXISTS ") + kDbDailyTable +
                              " (station text NOT NULL, day date NOT NULL, field text NOT NULL, "
                              "min double precision, min_time timestamptz, max double precision, "
                              "max_time timestamptz, sum double precision, count integer, "
                              "PRIMARY KEY (station, day, field))";
    return {archive, daily};
}

TDbBatch DbArchiveBatch(THistoryStore& store, const std::string& station, int64_t after, int64_t* firstTime) {
    TDbBatch b;
    b.Table = kDbArchiveTable;
    b.Columns = {"station", "time", "interval_min"};
    for (int f = 0; f < kHistoryFieldCount; ++f)
        b.Columns.push_back(HistoryFieldInfo(static_cast<THistoryField>(f)).Column);
    b.Key = {"station", "time"};
    // Every column as made; one changed by hand would silently round or cut the values.
    b.CheckSql =
        std::string("SELECT 'has ' || string_agg(column_name || ' as ' || data_type, ', ') || "
                    "' where Brevio keeps other types' FROM information_schema.columns "
                    "WHERE table_schema = current_schema() AND table_name = '") +
        kDbArchiveTable +
        "' AND NOT ((column_name = 'station' AND data_type = 'text') OR "
        "(column_name = 'time' AND data_type = 'timestamp with time zone') OR "
        "(column_name = 'interval_min' AND data_type = 'integer') OR "
        "(column_name NOT IN ('station', 'time', 'interval_min') AND data_type = 'double precision'))";
    std::string stationText;
    DbAppendCopyText(stationText, station);
    const std::optional<int64_t> newest = store.NewestTime();
    int64_t from = std::max(after + 1, store.OldestTime().value_or(after + 1));
    while (newest && from <= *newest && b.RowCount < kDbBatchRecords) {
        const int64_t to = std::min(*newest + 1, from + kReadWindowSeconds);
        for (const THistoryRecord& r : store.Records(from, to)) {
            if (b.RowCount >= kDbBatchRecords)
                break;
            if (b.RowCount == 0 && firstTime)
                *firstTime = r.Time;
            b.Rows += stationText;
            b.Rows += '\t';
            b.Rows += UtcText(r.Time);
            b.Rows += '\t';
            b.Rows += std::to_string(r.Interval);
            for (double v : r.Values)
                Cell(b.Rows, v);
            b.Rows += '\n';
            ++b.RowCount;
            b.Through = r.Time;
        }
        from = to;
    }
    return b;
}

TDbBatch DbDailyBatch(THistoryStore& store, const std::string& station, int64_t fromUtc, int64_t toUtc) {
    TDbBatch b;
    b.Table = kDbDailyTable;
    b.Columns = {"station", "day", "field", "min", "min_time", "max", "max_time", "sum", "count"};
    b.Key = {"station", "day", "field"};
    b.Upsert = true; // a day's summary grows with each record
    b.Through = toUtc;
    std::string stationText;
    DbAppendCopyText(stationText, station);
    // A record at local midnight belongs to the day before: one second back.
    const int64_t firstDay = THistoryStore::LocalDayOf(fromUtc - 1);
    const int64_t lastDay = THistoryStore::LocalDayOf(toUtc - 1);
    for (const THistoryDay& d : store.DailySummaries(firstDay, lastDay)) {
        if (d.Count <= 0)
            continue;
        int y = 0, m = 0, day = 0;
        THistoryStore::CivilDate(d.Day, y, m, day);
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, day);
        b.Rows += stationText + '\t' + date + '\t' + HistoryFieldInfo(d.Field).Column;
        Cell(b.Rows, d.Min);
        b.Rows += '\t' + (d.MinTime > 0 ? UtcText(d.MinTime) : std::string("\\N"));
        Cell(b.Rows, d.Max);
        b.Rows += '\t' + (d.MaxTime > 0 ? UtcText(d.MaxTime) : std::string("\\N"));
        Cell(b.Rows, d.Sum);
        b.Rows += '\t' + std::to_string(d.Count) + '\n';
        ++b.RowCount;
    }
    return b;
}

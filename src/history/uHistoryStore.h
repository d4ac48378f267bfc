// The weather history store: one SQLite file ("history.sqlite" in the data
// folder) holding every archive record the console wrote, keyed by its time,
// and one summary row per station-local day and value.
//
// One writer (brevio's main thread) and any number of readers (vpctl, the
// window, the web page); the file runs in WAL mode so a reader never blocks
// the writer and sees only whole transactions. A batch of records goes in as
// one transaction together with the daily summaries of the days it touches,
// so a crash at any moment leaves either all of it or none.
//
// Times are Unix seconds (UTC). A record's time is the end of its archive
// interval, so a record stamped local midnight belongs to the day before.
#pragma once

#include "uHistoryFields.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

struct THistoryRecord {
    int64_t Time = 0; // Unix seconds, UTC
    int Interval = 0; // minutes
    THistoryValues Values{};
};

// Min, max and mean of one field over one step; Count 0 means no reading (the
// three are NaN then).
struct THistoryStat {
    double Min = kHistoryNoData;
    double Max = kHistoryNoData;
    double Mean = kHistoryNoData;
    int64_t Count = 0;
};

// One step of an aggregate query: Start is the step's first second; Stats
// follows the order of the fields asked for.
struct THistoryPoint {
    int64_t Start = 0;
    std::vector<THistoryStat> Stats;
};

// The summary of one value over one station-local day.
struct THistoryDay {
    int64_t Day = 0; // the local date as days since 1970-01-01
    THistoryField Field = THistoryField::TempOut;
    double Min = kHistoryNoData;
    int64_t MinTime = 0; // Unix seconds of the first record that held the minimum
    double Max = kHistoryNoData;
    int64_t MaxTime = 0;
    double Sum = 0;
    int64_t Count = 0;
    // Wind only (field WindSpeed): the sums of speed times the sine and the
    // cosine of the direction, for the day's vector mean direction.
    double WindX = 0;
    double WindY = 0;
};

enum class THistoryStatus {
    Ok,
    Locked,   // another process holds the file
    Damaged,  // not a database, or a damaged one
    DiskFull, // nothing written; the records stay with the console
    Failed,   // anything else (the message says what)
    ReadOnly, // a write on a store opened for reading
};

class THistoryStore {
public:
    static constexpr int kSchemaVersion = 1;
    static constexpr const char* kFileName = "history.sqlite";

    ~THistoryStore();
    THistoryStore(const THistoryStore&) = delete;
    THistoryStore& operator=(const THistoryStore&) = delete;

    // The writer's store. ":memory:" gives a store in memory. A file that is
    // not a database or is damaged is moved aside (its name gets
    // ".damaged-YYYYMMDD-HHMMSS") and a fresh one started; status says what
    // happened (Damaged then, with the store still returned). Null when the
    // store cannot be used; status and error say why.
    static std::unique_ptr<THistoryStore>
    OpenWriter(const std::string& path, THistoryStatus* status = nullptr, std::string* error = nullptr);
    // A reader: never writes, never migrates, never blocks the writer. Null when
    // the file is missing, not a store or too new; error says why.
    static std::unique_ptr<THistoryStore> OpenReader(const std::string& path, std::string* error = nullptr);

    const std::string& Path() const { return mPath; }
    bool IsReadOnly() const { return mReadOnly; }
    // Where a damaged file was put when this store was opened (empty: none was).
    const std::string& MovedAside() const { return mMovedAside; }
    // The message of the last failed call.
    const std::string& LastError() const { return mLastError; }

    // ---- writing ----
    // Adds the records whose time is not stored yet (a stored record is never
    // replaced or doubled) and brings the daily summaries of their days up to
    // date, all in one transaction. inserted gets the number of records added,
    // addedTimes their times in the order given (both untouched on failure).
    THistoryStatus Insert(const std::vector<THistoryRecord>& records, int* inserted = nullptr,
                          std::vector<int64_t>* addedTimes = nullptr);
    // Recomputes every daily summary from the archive table.
    THistoryStatus RebuildDailySummaries();
    // The days from fromDay to toDay (days since 1970-01-01, local), recomputed.
    THistoryStatus RebuildDays(int64_t fromDay, int64_t toDay);

    // The file's size in pages, and a cap on it: a write that needs more fails
    // as on a full disk (which is how the tests make one).
    int64_t PageCount();
    THistoryStatus LimitPages(int64_t pages);

    // ---- reading ----
    // The newest record's time; none for an empty store.
    std::optional<int64_t> NewestTime();
    std::optional<int64_t> OldestTime();
    int64_t RecordCount();
    // Records with from <= Time < to, oldest first. Only the fields asked for
    // are read (the others stay NaN); an empty list reads every field.
    std::vector<THistoryRecord> Records(int64_t from, int64_t to,
                                        const std::vector<THistoryField>& fields = {});
    // The same records one at a time, at most limit of them (0: all), so a caller
    // that turns them into something else never holds them all. The count visited.
    int64_t VisitRecords(int64_t from, int64_t to, const std::vector<THistoryField>& fields, int64_t limit,
                         const std::function<void(const THistoryRecord&)>& visit);
    // Min, max and mean per step of stepSeconds (steps aligned to multiples of
    // stepSeconds since the epoch, UTC, or since origin when one is given, which
    // must not lie after from), for from <= Time < to. Steps without
    // a record are left out. A step of a whole day or more (86400, ...) is read
    // from the daily summaries instead: one point per station-local day, Start
    // at the local midnight, so that a year or ten read in a few milliseconds;
    // with an origin the first day is the first whose midnight is not before it.
    std::vector<THistoryPoint> Aggregate(int64_t from, int64_t to, int64_t stepSeconds,
                                         const std::vector<THistoryField>& fields,
                                         std::optional<int64_t> origin = std::nullopt);
    // The daily summaries of the local days fromDay to toDay (inclusive), by
    // day then field; an empty field list gives every summarised field.
    std::vector<THistoryDay> DailySummaries(int64_t fromDay, int64_t toDay,
                                            const std::vector<THistoryField>& fields = {});

    // The station-local day (days since 1970-01-01) a record stamped at
    // utcSeconds belongs to: the local date of the second before it.
    static int64_t LocalDayOf(int64_t utcSeconds);
    // The first second (UTC) of a local day.
    static int64_t LocalDayStart(int64_t day);
    // Days since 1970-01-01 of a calendar date, and back.
    static int64_t DayNumber(int year, int month, int day);
    static void CivilDate(int64_t dayNumber, int& year, int& month, int& day);

private:
    THistoryStore(sqlite3* db, std::string path, bool readOnly);
    bool Exec(const char* sql);
    sqlite3_stmt* Prepare(const std::string& sql);
    // The first column of the first row a query gives; none for no row or NULL.
    std::optional<int64_t> QueryInteger(const char* sql);
    THistoryStatus StatusOf(int rc);
    THistoryStatus Migrate();
    // Runs body inside one write transaction: committed when body gives Ok, rolled
    // back otherwise (or when the commit fails). Gives what happened.
    THistoryStatus InTransaction(const std::function<THistoryStatus()>& body);
    THistoryStatus RecomputeDays(int64_t fromDay, int64_t toDay);
    void Fail(const std::string& what);

    sqlite3* mDb = nullptr;
    std::string mPath;
    bool mReadOnly = false;
    std::string mLastError;
    std::string mMovedAside;
    // Prepared once, reused for every batch.
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mNewest = nullptr;
};

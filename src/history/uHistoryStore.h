// The weather history store: one SQLite file ("history.sqlite" in the data
// folder) holding every archive record the console wrote, keyed by its time,
// one summary row per station-local day and value, and one row per day and per
// calendar month of the extremes and totals the highs and lows are folded from.
//
// One writer (brevio's main thread) and any number of readers (vpctl, the
// window, the web page); the file runs in WAL mode so a reader never blocks
// the writer and sees only whole transactions. A batch of records goes in as
// one transaction together with the daily summaries of the days it touches,
// so a crash at any moment leaves either all of it or none.
//
// Times are Unix seconds (UTC). A record's time is the end of its archive
// interval, so a record stamped local midnight belongs to the day before.
//
// Damage is looked for at every open (SQLite's own check, bounded in time) and
// noticed at every read and write after it: IsDamaged() says so, and the owner
// of the store moves the file aside and starts afresh.
#pragma once

#include "uHistoryExtremes.h"
#include "uHistoryFields.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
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
    // 1: rain in 0.0001 in, directions in whole degrees. 2: rain in micrometres
    // (every collector's click is a whole number of them), directions in tenths
    // of a degree (the console's 22.5° steps exactly), the file marked as Brevio's.
    // 3: the per-day and per-month extremes (day_extremes, month_extremes), dew
    // point, wind chill and heat index among them.
    static constexpr int kSchemaVersion = 3;
    static constexpr int kApplicationId = 0x42726576; // "Brev"
    static constexpr const char* kFileName = "history.sqlite";
    // A record stamped later than the computer's clock plus this is taken for a
    // console clock (or a month file) from the future, and refused.
    static constexpr int64_t kFutureMarginSeconds = 10 * 60;
    // How long the check of the file at open may take at most; a check that
    // is cut short finds nothing (damage is still noticed when it is read).
    static constexpr double kOpenCheckSeconds = 3.0;

    ~THistoryStore();
    THistoryStore(const THistoryStore&) = delete;
    THistoryStore& operator=(const THistoryStore&) = delete;

    // The writer's store. ":memory:" gives a store in memory. A file that is
    // not a database, is damaged or is another program's database is moved
    // aside untouched (its name gets ".damaged-YYYYMMDD-HHMMSS") and a fresh one
    // started; status says what happened (Damaged then, with the store still
    // returned, AsideReason() saying why). Null when the store cannot be used;
    // status and error say why. checkSeconds bounds the check of the file
    // (0: none).
    static std::unique_ptr<THistoryStore> OpenWriter(const std::string& path,
                                                     THistoryStatus* status = nullptr,
                                                     std::string* error = nullptr,
                                                     double checkSeconds = kOpenCheckSeconds);
    // A reader: never writes, never migrates, never blocks the writer. Null when
    // the file is missing, not a store or too new; error says why.
    static std::unique_ptr<THistoryStore> OpenReader(const std::string& path, std::string* error = nullptr);

    const std::string& Path() const { return mPath; }
    bool IsReadOnly() const { return mReadOnly; }
    // Where a damaged file was put when this store was opened (empty: none was).
    const std::string& MovedAside() const { return mMovedAside; }
    // Why it was: "damaged (...)" or "not a Brevio history file".
    const std::string& AsideReason() const { return mAsideReason; }
    // The message of the last failed call.
    const std::string& LastError() const { return mLastError; }
    // True once any call met a damaged file (SQLITE_CORRUPT, SQLITE_NOTADB):
    // what it read may be short, and the file should be replaced.
    // A check running beside the writer (StartCheck) that found damage counts too.
    bool IsDamaged() const { return mDamaged || mCheck->State.load() == TCheck::kDamaged; }
    // What the damage is, in SQLite's words.
    std::string DamageText() const;
    // SQLite's check of the whole file on a connection of its own, beside the
    // writer, cut short after seconds: a large store on a slow card opens at
    // once and is checked while the link starts. Found damage shows in
    // IsDamaged(). FinishCheck waits for it (a test's way to know it ran).
    void StartCheck(double seconds);
    void FinishCheck();
    // The file found damaged (IsDamaged): closed, moved aside as such, and a
    // fresh store opened in its place, in this same object (whoever holds it
    // goes on with the fresh one). aside gets where the file went. False when
    // it could not be done (the store then as it was, or empty in memory);
    // error says why.
    bool Renew(std::string& aside, std::string& error);
    // Moves the file at path (and its -wal and -shm) aside as a damaged one,
    // unchanged; the new name, or empty with error set.
    static std::string MoveAside(const std::string& path, std::string* error = nullptr);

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
    // Every write refused by SQLite with "attempt to write a readonly database", as
    // on a file that cannot be written (how the tests make one, also as root, who
    // may write any file); kept across Reopen.
    THistoryStatus RefuseWrites(bool refuse);
    // The same file on a new connection, in this same object: a connection that
    // SQLite opened read-only (the file was not writable then) stays so after
    // the file is put right. The old connection stays when the file cannot be
    // opened; a damaged file is moved aside as at the open (MovedAside() then).
    // With closeFirst the old connection is closed before the path is opened: the
    // file it had open is no longer the one at the path (removed or replaced while
    // brevio ran), and its write-ahead log must not be taken for the new file's.
    THistoryStatus Reopen(std::string& error, bool closeFirst = false);

    // ---- reading ----
    // The newest record's time; none for an empty store. With notAfter, the
    // newest of those not later than it (a record from the future is no
    // place to continue from).
    std::optional<int64_t> NewestTime(std::optional<int64_t> notAfter = std::nullopt);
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
    // stepSeconds since the epoch, UTC, or since origin when one is given; a
    // step starts at or before its records, also before 1970 or before the
    // origin), for from <= Time < to. Steps without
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

    // The per-day extremes and totals of the local days fromDay to toDay, oldest
    // first, a day without data left out; none when the file has no such table
    // (an older Brevio's, opened for reading).
    std::optional<std::vector<THighLowDay>> DayExtremes(int64_t fromDay, int64_t toDay);
    // The same per calendar month (year * 12 + month - 1), FromDay to ToDay its
    // first and last day, a month without data left out.
    std::optional<std::vector<THighLowSummary>> MonthExtremes(int64_t fromMonth, int64_t toMonth);
    bool HasDayExtremes();

    // The station-local day (days since 1970-01-01) a record stamped at
    // utcSeconds belongs to: the local date of the second before it.
    static int64_t LocalDayOf(int64_t utcSeconds);
    // The first second (UTC) of a local day.
    static int64_t LocalDayStart(int64_t day);
    // Days since 1970-01-01 of a calendar date, and back.
    static int64_t DayNumber(int year, int month, int day);
    static void CivilDate(int64_t dayNumber, int& year, int& month, int& day);
    // Calendar months as the store numbers them (year * 12 + month - 1): the
    // month of a day, and a month's first day.
    static int64_t MonthOfDay(int64_t dayNumber);
    static int64_t MonthFirstDay(int64_t month);

private:
    // Keeps its own small table in the same file (see uDeliveryCursor.h).
    friend class TDeliveryCursor;

    THistoryStore(sqlite3* db, std::string path, bool readOnly);
    bool Exec(const char* sql);
    sqlite3_stmt* Prepare(const std::string& sql);
    // The first column of the first row a query gives; none for no row or NULL.
    std::optional<int64_t> QueryInteger(const char* sql);
    THistoryStatus StatusOf(int rc);
    // After a read loop: a step that ended in an error is noted (and damage marked).
    void NoteEnd(const char* what);
    // Whose file this is, before anything is written to it (see uHistorySchema.cpp).
    THistoryStatus Classify(bool& fresh);
    THistoryStatus CheckFile(double seconds);
    THistoryStatus Migrate();
    THistoryStatus MigrateToV2();
    THistoryStatus MigrateToV3();
    static std::string DayExtremesTable();
    // Writes one day's extremes with the statement DayExtremesInsert prepared.
    bool WriteDayExtremes(sqlite3_stmt* insert, const THighLowDay& day);
    static std::string DayExtremesInsert();
    // The months of the days fromDay to toDay, folded again from their days.
    THistoryStatus RecomputeMonths(int64_t fromDay, int64_t toDay);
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
    std::string mAsideReason;
    bool mDamaged = false;
    bool mRefuseWrites = false;
    struct TCheck {
        static constexpr int kNone = 0, kRunning = 1, kSound = 2, kDamaged = 3;
        std::atomic<int> State{kNone};
        std::string Verdict;           // written before State becomes kDamaged
        std::atomic<bool> Stop{false}; // the store is closing: cut the check short
    };
    std::unique_ptr<TCheck> mCheck = std::make_unique<TCheck>();
    std::thread mCheckThread;
    // Prepared once, reused for every batch.
    sqlite3_stmt* mInsert = nullptr;
    sqlite3_stmt* mNewest = nullptr;
    bool mHasDayExtremes = false; // seen once: a table is never taken away
};

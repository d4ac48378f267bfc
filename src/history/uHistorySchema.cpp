// The store's file: whose it is (Brevio's, an empty one, or another program's,
// which is never written to), whether SQLite finds it sound, and the steps that
// take an older Brevio's file forward without losing a record.
#include "uHistoryStore.h"

#include "uClock.h"

#include <sqlite3.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int64_t kDaySeconds = 86400;

struct TStmt {
    sqlite3_stmt* S = nullptr;
    ~TStmt() { sqlite3_finalize(S); }
};

// The tables of every version: one INTEGER column per field (what a whole
// number in it means is the version's business), and the daily summaries.
std::string Tables() {
    std::string sql = "CREATE TABLE archive (time INTEGER PRIMARY KEY, interval INTEGER NOT NULL";
    for (int i = 0; i < kHistoryFieldCount; ++i) {
        sql += ", ";
        sql += HistoryFieldInfo(static_cast<THistoryField>(i)).Column;
        sql += " INTEGER";
    }
    sql += ");"
           "CREATE TABLE daily (day INTEGER NOT NULL, field TEXT NOT NULL, min REAL, min_time INTEGER,"
           " max REAL, max_time INTEGER, sum REAL NOT NULL, count INTEGER NOT NULL,"
           " wind_x REAL, wind_y REAL, PRIMARY KEY (day, field)) WITHOUT ROWID;";
    return sql;
}

// The rain collectors' clicks in micrometres, and in inches as the console
// decoder has them (the figures version 1 stored were rounded from these).
struct TCollector {
    int64_t Micrometres;
    double Inches;
};
constexpr TCollector kCollectors[] = {
    {254, 0.01}, {200, 0.007874016}, {100, 0.003937008}, {1000, 0.03937008}, {2540, 0.1},
};

// What version 1 stored for n clicks of a collector: the decoder's float, rounded to 0.0001 in.
int64_t Version1Rain(int64_t clicks, const TCollector& c) {
    const double inches = static_cast<float>(static_cast<double>(clicks) * c.Inches);
    return std::llround(std::round(inches * 10000) / 10000 * 10000);
}

// Version 1's 0.0001 in (or in/h) back to the exact micrometres: the whole
// number of clicks of some collector that gave the stored figure. Two
// collectors that both fit give the same amount, so the first that fits is
// taken; a figure no collector gives is converted as it stands.
int64_t MicrometresOfVersion1(int64_t v1) {
    if (v1 <= 0)
        return v1 == 0 ? 0 : std::llround(static_cast<double>(v1) * 2.54);
    for (const TCollector& c : kCollectors) {
        const int64_t clicks =
            std::llround(static_cast<double>(v1) * 2.54 / static_cast<double>(c.Micrometres));
        if (Version1Rain(clicks, c) == v1)
            return clicks * c.Micrometres;
    }
    return std::llround(static_cast<double>(v1) * 2.54);
}

// A damaged file is kept, under a name that says when it was put aside.
std::string AsideName(const std::string& path) {
    const TDateTime now = TRuntime::Clock().NowLocal();
    const int64_t secs = static_cast<int64_t>(std::floor((now - kUnixEpochDay) * kDaySeconds + 0.5));
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(secs / kDaySeconds, y, m, d);
    const int64_t s = secs % kDaySeconds;
    char buf[48];
    std::snprintf(buf, sizeof buf, ".damaged-%04d%02d%02d-%02d%02d%02d", y, m, d, static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60), static_cast<int>(s % 60));
    std::string aside = path + buf;
    // Two in one second (a file damaged again at once) keep both.
    std::error_code ec;
    for (int k = 2; std::filesystem::exists(aside, ec); ++k)
        aside = path + buf + "-" + std::to_string(k);
    return aside;
}

} // namespace

std::string THistoryStore::MoveAside(const std::string& path, std::string* error) {
    const std::string aside = AsideName(path);
    std::error_code ec;
    std::filesystem::rename(path, aside, ec);
    if (ec) {
        if (error)
            *error = "cannot move " + path + " aside: " + ec.message();
        return {};
    }
    for (const char* side : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(path + side, ignored))
            std::filesystem::rename(path + side, aside + side, ignored);
    }
    return aside;
}

THistoryStatus THistoryStore::Classify(bool& fresh) {
    fresh = false;
    int64_t appId = 0, version = 0, objects = 0, archive = 0, daily = 0;
    {
        TStmt q;
        int rc = sqlite3_prepare_v2(mDb,
                                    "SELECT (SELECT application_id FROM pragma_application_id),"
                                    " (SELECT user_version FROM pragma_user_version), count(*),"
                                    " coalesce(sum(type = 'table' AND name = 'archive'), 0),"
                                    " coalesce(sum(type = 'table' AND name = 'daily'), 0) FROM sqlite_master",
                                    -1, &q.S, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(q.S);
        if (rc != SQLITE_ROW) {
            Fail("read the schema");
            if (StatusOf(rc) == THistoryStatus::Damaged)
                mAsideReason = "damaged (" + std::string(sqlite3_errstr(rc)) + ")";
            return StatusOf(rc);
        }
        appId = sqlite3_column_int64(q.S, 0);
        version = sqlite3_column_int64(q.S, 1);
        objects = sqlite3_column_int64(q.S, 2);
        archive = sqlite3_column_int64(q.S, 3);
        daily = sqlite3_column_int64(q.S, 4);
    }
    const bool tables = archive == 1 && daily == 1;
    if (objects == 0 && version == 0 && (appId == 0 || appId == kApplicationId)) {
        fresh = true;
        return THistoryStatus::Ok;
    }
    if (appId == kApplicationId) {
        if (version > kSchemaVersion) {
            mLastError =
                "the history file was made by a newer Brevio (schema " + std::to_string(version) + ")";
            return THistoryStatus::Failed;
        }
        if (tables && version >= 1)
            return THistoryStatus::Ok;
        mAsideReason = "damaged (its tables are missing)";
        mLastError = mPath + " is " + mAsideReason;
        return THistoryStatus::Damaged;
    }
    // Version 1 had no mark of its own: its version and its two tables are the sign.
    if (appId == 0 && version == 1 && tables)
        return THistoryStatus::Ok;
    mAsideReason = "not a Brevio history file";
    mLastError = mPath + " is " + mAsideReason;
    return THistoryStatus::Damaged;
}

namespace {

// SQLite's quick check of the file on db, cut short after seconds by a
// watchdog (the check reads every page; on a large file on a slow card that can
// take long) or when stop is set. The step's result code; verdict gets the
// check's first finding ("ok" for a sound file).
int QuickCheck(sqlite3* db, double seconds, const std::atomic<bool>* stop, std::string& verdict) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
        std::unique_lock<std::mutex> lock(m);
        using TSteady = std::chrono::steady_clock;
        const TSteady::time_point until = TSteady::now() + std::chrono::duration_cast<TSteady::duration>(
                                                               std::chrono::duration<double>(seconds));
        while (!done && TSteady::now() < until && !(stop && stop->load()))
            cv.wait_until(lock,
                          std::min(until, TSteady::now() + TSteady::duration(std::chrono::milliseconds(50))));
        if (!done)
            sqlite3_interrupt(db);
    });
    int rc = SQLITE_OK;
    {
        TStmt q;
        rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &q.S, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_step(q.S);
        if (rc == SQLITE_ROW && sqlite3_column_text(q.S, 0))
            verdict = reinterpret_cast<const char*>(sqlite3_column_text(q.S, 0));
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_one();
        dog.join();
    }
    return rc;
}

bool IsDamageCode(int rc) {
    return (rc & 0xFF) == SQLITE_CORRUPT || (rc & 0xFF) == SQLITE_NOTADB;
}

} // namespace

THistoryStatus THistoryStore::CheckFile(double seconds) {
    if (seconds <= 0)
        return THistoryStatus::Ok;
    std::string verdict;
    const int rc = QuickCheck(mDb, seconds, nullptr, verdict);
    if ((rc & 0xFF) == SQLITE_INTERRUPT)
        return THistoryStatus::Ok; // cut short: damage is still noticed where it is read
    if (rc == SQLITE_ROW && verdict == "ok")
        return THistoryStatus::Ok;
    if (rc == SQLITE_ROW || IsDamageCode(rc)) {
        mAsideReason = "damaged (" + (rc == SQLITE_ROW ? verdict : std::string(sqlite3_errstr(rc))) + ")";
        mLastError = mPath + " is " + mAsideReason;
        mDamaged = true;
        return THistoryStatus::Damaged;
    }
    Fail("check");
    return StatusOf(rc);
}

bool THistoryStore::Renew(std::string& aside, std::string& error) {
    mCheck->Stop = true;
    FinishCheck();
    // Moved while still open (a rename leaves the open file as it is): when it
    // cannot be moved, this store stays as it was, damaged but usable by its holders.
    aside = MoveAside(mPath, &error);
    if (aside.empty()) {
        mLastError = error;
        return false;
    }
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mNewest);
    mInsert = mNewest = nullptr;
    sqlite3_close_v2(mDb);
    mDb = nullptr;
    mCheck = std::make_unique<TCheck>();
    mDamaged = false;
    THistoryStatus status = THistoryStatus::Ok;
    std::unique_ptr<THistoryStore> fresh = OpenWriter(mPath, &status, &error, 0);
    if (!fresh) {
        // Nothing at the path can be opened: an empty store in memory keeps the holders' calls sound.
        fresh = OpenWriter(":memory:", &status, nullptr, 0);
        if (fresh)
            std::swap(mDb, fresh->mDb);
        mLastError = error;
        return false;
    }
    std::swap(mDb, fresh->mDb);
    mLastError.clear();
    mMovedAside = aside;
    mAsideReason = "damaged";
    return true;
}

void THistoryStore::StartCheck(double seconds) {
    if (seconds <= 0 || mReadOnly || mPath == ":memory:" || mCheckThread.joinable())
        return;
    mCheck->State = TCheck::kRunning;
    mCheckThread = std::thread([check = mCheck.get(), path = mPath, seconds] {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        std::string verdict;
        if (rc == SQLITE_OK) {
            sqlite3_busy_timeout(db, 1000);
            rc = QuickCheck(db, seconds, &check->Stop, verdict);
        }
        sqlite3_close_v2(db);
        if ((rc == SQLITE_ROW && verdict != "ok") || IsDamageCode(rc)) {
            check->Verdict = rc == SQLITE_ROW ? verdict : std::string(sqlite3_errstr(rc));
            check->State = TCheck::kDamaged;
        } else {
            check->State = TCheck::kSound; // sound, or not finished: what is read is still watched
        }
    });
}

void THistoryStore::FinishCheck() {
    if (mCheckThread.joinable())
        mCheckThread.join();
}

std::string THistoryStore::DamageText() const {
    if (mDamaged)
        return mLastError;
    if (mCheck->State.load() == TCheck::kDamaged)
        return "SQLite's check of the file: " + mCheck->Verdict;
    return {};
}

THistoryStatus THistoryStore::Migrate() {
    return InTransaction([this] {
        const std::optional<int64_t> version = QueryInteger("PRAGMA user_version");
        if (!version)
            return StatusOf(sqlite3_errcode(mDb));
        THistoryStatus status = THistoryStatus::Ok;
        // Each step takes the schema one version forward; a file from an older
        // Brevio walks through all that it missed. A new file starts at the newest.
        if (*version == 0) {
            if (!Exec((Tables() + DayExtremesTable()).c_str()))
                return StatusOf(sqlite3_errcode(mDb));
        } else if (*version < 3) {
            // Tables of these names in an older file (none of its own) are made afresh:
            // every row of them is worked out from the records below.
            const std::string tables =
                "DROP TABLE IF EXISTS day_extremes; DROP TABLE IF EXISTS month_extremes;" +
                DayExtremesTable();
            if (!Exec(tables.c_str()))
                return StatusOf(sqlite3_errcode(mDb));
            // Version 1's step recomputes every day, the extremes with them.
            status = *version == 1 ? MigrateToV2() : MigrateToV3();
        }
        if (status == THistoryStatus::Ok && *version < kSchemaVersion) {
            const std::string set = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                    "; PRAGMA user_version = " + std::to_string(kSchemaVersion);
            if (!Exec(set.c_str()))
                status = StatusOf(sqlite3_errcode(mDb));
        }
        return status;
    });
}

THistoryStatus THistoryStore::MigrateToV2() {
    // Rain: 0.0001 in becomes the exact micrometres of the clicks. Read first,
    // then written, so that no record is converted twice.
    struct TRain {
        int64_t Time;
        std::optional<int64_t> Rain, Rate;
    };
    std::vector<TRain> rows;
    {
        TStmt q;
        q.S =
            Prepare("SELECT time, rain, rain_rate_high FROM archive WHERE rain <> 0 OR rain_rate_high <> 0");
        if (!q.S)
            return StatusOf(sqlite3_errcode(mDb));
        int rc;
        while ((rc = sqlite3_step(q.S)) == SQLITE_ROW) {
            TRain r{sqlite3_column_int64(q.S, 0), std::nullopt, std::nullopt};
            if (sqlite3_column_type(q.S, 1) != SQLITE_NULL)
                r.Rain = MicrometresOfVersion1(sqlite3_column_int64(q.S, 1));
            if (sqlite3_column_type(q.S, 2) != SQLITE_NULL)
                r.Rate = MicrometresOfVersion1(sqlite3_column_int64(q.S, 2));
            rows.push_back(r);
        }
        if (rc != SQLITE_DONE) {
            Fail("migrate: read the rain");
            return StatusOf(rc);
        }
    }
    {
        TStmt u;
        u.S = Prepare("UPDATE archive SET rain = ?, rain_rate_high = ? WHERE time = ?");
        if (!u.S)
            return StatusOf(sqlite3_errcode(mDb));
        for (const TRain& r : rows) {
            sqlite3_reset(u.S);
            r.Rain ? sqlite3_bind_int64(u.S, 1, *r.Rain) : sqlite3_bind_null(u.S, 1);
            r.Rate ? sqlite3_bind_int64(u.S, 2, *r.Rate) : sqlite3_bind_null(u.S, 2);
            sqlite3_bind_int64(u.S, 3, r.Time);
            const int rc = sqlite3_step(u.S);
            if (rc != SQLITE_DONE) {
                Fail("migrate: write the rain");
                return StatusOf(rc);
            }
        }
    }
    // Directions: whole degrees were the console's 22.5° steps rounded; the
    // step is found again and kept in tenths. A dash word stored as a number
    // becomes what it meant: no reading.
    const char* rest =
        "UPDATE archive SET wind_dir = CAST(round(wind_dir / 22.5) AS INTEGER) % 16 * 225"
        " WHERE wind_dir IS NOT NULL;"
        "UPDATE archive SET wind_dir_high = CAST(round(wind_dir_high / 22.5) AS INTEGER) % 16 * 225"
        " WHERE wind_dir_high IS NOT NULL;"
        "UPDATE archive SET extra_rad = NULL WHERE extra_rad IN (32767, 32768, 65535);"
        "DELETE FROM daily;";
    if (!Exec(rest))
        return StatusOf(sqlite3_errcode(mDb));
    // The daily summaries again, from the exact figures.
    const auto oldest = QueryInteger("SELECT min(time) FROM archive");
    const auto newest = QueryInteger("SELECT max(time) FROM archive");
    if (oldest && newest)
        return RecomputeDays(LocalDayOf(*oldest), LocalDayOf(*newest));
    return THistoryStatus::Ok;
}

THistoryStatus THistoryStore::MigrateToV3() {
    // The per-day extremes of every day held, from the archive records.
    const auto oldest = QueryInteger("SELECT min(time) FROM archive");
    const auto newest = QueryInteger("SELECT max(time) FROM archive");
    if (oldest && newest)
        return RecomputeDays(LocalDayOf(*oldest), LocalDayOf(*newest));
    return THistoryStatus::Ok;
}

#include "uHistoryStore.h"

#include "uClock.h"

#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace {

constexpr int64_t kDaySeconds = 86400;

std::string ColumnList(const std::vector<THistoryField>& fields) {
    std::string s;
    for (THistoryField f : fields) {
        s += ", ";
        s += HistoryFieldInfo(f).Column;
    }
    return s;
}

std::vector<THistoryField> AllFields() {
    std::vector<THistoryField> all;
    for (int i = 0; i < kHistoryFieldCount; ++i)
        all.push_back(static_cast<THistoryField>(i));
    return all;
}

// A statement that finalizes itself.
struct TStmt {
    sqlite3_stmt* S = nullptr;
    ~TStmt() { sqlite3_finalize(S); }
};

std::string SchemaV1() {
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
    return path + buf;
}

} // namespace

THistoryStore::THistoryStore(sqlite3* db, std::string path, bool readOnly)
    : mDb(db), mPath(std::move(path)), mReadOnly(readOnly) {}

THistoryStore::~THistoryStore() {
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mNewest);
    sqlite3_close_v2(mDb);
}

void THistoryStore::Fail(const std::string& what) {
    mLastError = what + ": " + (mDb ? sqlite3_errmsg(mDb) : "no database");
}

THistoryStatus THistoryStore::StatusOf(int rc) {
    switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return THistoryStatus::Ok;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return THistoryStatus::Locked;
    case SQLITE_FULL:
        return THistoryStatus::DiskFull;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return THistoryStatus::Damaged;
    case SQLITE_READONLY:
        return THistoryStatus::ReadOnly;
    default:
        return THistoryStatus::Failed;
    }
}

bool THistoryStore::Exec(const char* sql) {
    const int rc = sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail(sql);
        return false;
    }
    return true;
}

sqlite3_stmt* THistoryStore::Prepare(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(mDb, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
        Fail("prepare");
        sqlite3_finalize(s);
        return nullptr;
    }
    return s;
}

THistoryStatus THistoryStore::InTransaction(const std::function<THistoryStatus()>& body) {
    int rc = sqlite3_exec(mDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        Fail("begin");
        return StatusOf(rc);
    }
    THistoryStatus status = body();
    if (status == THistoryStatus::Ok) {
        rc = sqlite3_exec(mDb, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            Fail("commit");
            status = StatusOf(rc);
        }
    }
    if (status != THistoryStatus::Ok)
        sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    return status;
}

THistoryStatus THistoryStore::Migrate() {
    return InTransaction([this] {
        int rc = SQLITE_OK;
        int version = -1;
        {
            TStmt q;
            rc = sqlite3_prepare_v2(mDb, "PRAGMA user_version", -1, &q.S, nullptr);
            if (rc == SQLITE_OK && sqlite3_step(q.S) == SQLITE_ROW)
                version = sqlite3_column_int(q.S, 0);
            else
                rc = sqlite3_errcode(mDb);
        }
        // Each step takes the schema one version forward; a file from an older
        // Brevio walks through all that it missed.
        THistoryStatus status = version < 0 ? StatusOf(rc) : THistoryStatus::Ok;
        if (status == THistoryStatus::Ok && version > kSchemaVersion) {
            mLastError =
                "the history file was made by a newer Brevio (schema " + std::to_string(version) + ")";
            status = THistoryStatus::Failed;
        }
        if (status == THistoryStatus::Ok && version < 1) {
            rc = sqlite3_exec(mDb, SchemaV1().c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                Fail("create");
                status = StatusOf(rc);
            }
        }
        if (status == THistoryStatus::Ok && version < kSchemaVersion) {
            const std::string set = "PRAGMA user_version = " + std::to_string(kSchemaVersion);
            rc = sqlite3_exec(mDb, set.c_str(), nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK) {
                Fail("version");
                status = StatusOf(rc);
            }
        }
        return status;
    });
}

std::unique_ptr<THistoryStore> THistoryStore::OpenWriter(const std::string& path, THistoryStatus* status,
                                                         std::string* error) {
    THistoryStatus dummy;
    THistoryStatus& st = status ? *status : dummy;
    std::string movedTo;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        std::unique_ptr<THistoryStore> store(new THistoryStore(db, path, false));
        if (rc != SQLITE_OK) {
            store->Fail("open " + path);
            st = store->StatusOf(rc);
        } else {
            sqlite3_extended_result_codes(db, 1);
            // Short: a writer that finds the file held by another process gives
            // up history for the run rather than stall the console link.
            sqlite3_busy_timeout(db, 250);
            st = THistoryStatus::Ok;
            if (!store->Exec("PRAGMA journal_mode=WAL") || !store->Exec("PRAGMA synchronous=NORMAL"))
                st = store->StatusOf(sqlite3_errcode(db));
            if (st == THistoryStatus::Ok)
                st = store->Migrate();
            if (st == THistoryStatus::Ok) {
                // Touches the last page of the archive table: a file cut short fails here.
                store->NewestTime();
                if (!store->mLastError.empty())
                    st = store->StatusOf(sqlite3_errcode(db));
            }
        }
        if (st == THistoryStatus::Ok) {
            if (!movedTo.empty()) {
                st = THistoryStatus::Damaged;
                store->mMovedAside = movedTo;
            }
            return store;
        }
        if (st != THistoryStatus::Damaged || path == ":memory:" || attempt > 0) {
            if (error)
                *error = store->mLastError;
            if (st == THistoryStatus::Damaged)
                st = THistoryStatus::Failed;
            return nullptr;
        }
        store.reset();
        // Not a database or a damaged one: keep it, under another name, and start afresh.
        const std::string aside = AsideName(path);
        std::error_code ec;
        std::filesystem::rename(path, aside, ec);
        if (ec) {
            if (error)
                *error = "cannot move the damaged " + path + " aside: " + ec.message();
            st = THistoryStatus::Failed;
            return nullptr;
        }
        for (const char* side : {"-wal", "-shm"}) {
            std::error_code ignored;
            if (std::filesystem::exists(path + side, ignored))
                std::filesystem::rename(path + side, aside + side, ignored);
        }
        movedTo = aside;
    }
    return nullptr;
}

std::unique_ptr<THistoryStore> THistoryStore::OpenReader(const std::string& path, std::string* error) {
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::unique_ptr<THistoryStore> store(new THistoryStore(db, path, true));
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return nullptr;
    };
    if (rc != SQLITE_OK) {
        store->Fail("cannot open " + path);
        return fail(store->mLastError);
    }
    sqlite3_busy_timeout(db, 1000);
    TStmt q;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q.S, nullptr) != SQLITE_OK ||
        sqlite3_step(q.S) != SQLITE_ROW) {
        store->Fail(path + " is not a history file");
        return fail(store->mLastError);
    }
    const int version = sqlite3_column_int(q.S, 0);
    if (version < 1)
        return fail(path + " is not a history file (empty or not made by Brevio)");
    if (version > kSchemaVersion)
        return fail(path + " was made by a newer Brevio (schema " + std::to_string(version) + ")");
    return store;
}

THistoryStatus THistoryStore::Insert(const std::vector<THistoryRecord>& records, int* inserted,
                                     std::vector<int64_t>* addedTimes) {
    int added = 0;
    if (inserted)
        *inserted = 0;
    mLastError.clear();
    if (mReadOnly) {
        mLastError = "the history store is open for reading only";
        return THistoryStatus::ReadOnly;
    }
    if (records.empty())
        return THistoryStatus::Ok;
    if (!mInsert) {
        std::string sql =
            "INSERT OR IGNORE INTO archive (time, interval" + ColumnList(AllFields()) + ") VALUES (?, ?";
        for (int i = 0; i < kHistoryFieldCount; ++i)
            sql += ", ?";
        sql += ")";
        mInsert = Prepare(sql);
        if (!mInsert)
            return StatusOf(sqlite3_errcode(mDb));
    }
    std::vector<int64_t> times;
    const THistoryStatus status = InTransaction([&] {
        int rc = SQLITE_DONE;
        std::set<int64_t> days;
        int64_t day = 0, dayStart = 0, dayEnd = -1;
        for (const THistoryRecord& r : records) {
            sqlite3_reset(mInsert);
            sqlite3_bind_int64(mInsert, 1, r.Time);
            sqlite3_bind_int(mInsert, 2, r.Interval);
            for (int i = 0; i < kHistoryFieldCount; ++i) {
                const double v = r.Values[static_cast<size_t>(i)];
                if (HistoryHasValue(v))
                    sqlite3_bind_int64(
                        mInsert, i + 3,
                        std::llround(v * HistoryFieldInfo(static_cast<THistoryField>(i)).Scale));
                else
                    sqlite3_bind_null(mInsert, i + 3);
            }
            rc = sqlite3_step(mInsert);
            if (rc != SQLITE_DONE) {
                Fail("insert");
                break;
            }
            if (sqlite3_changes(mDb) > 0) {
                ++added;
                times.push_back(r.Time);
                // The zone rules are read afresh on every lookup, which costs more than
                // the insert itself: a day's bounds serve every record inside them.
                if (r.Time <= dayStart || r.Time > dayEnd) {
                    day = LocalDayOf(r.Time);
                    dayStart = LocalDayStart(day);
                    dayEnd = LocalDayStart(day + 1);
                }
                days.insert(day);
            }
        }
        sqlite3_reset(mInsert);
        THistoryStatus status = rc == SQLITE_DONE ? THistoryStatus::Ok : StatusOf(rc);
        // Consecutive days are recomputed as one range.
        for (auto it = days.begin(); status == THistoryStatus::Ok && it != days.end();) {
            const int64_t first = *it;
            int64_t last = first;
            while (++it != days.end() && *it == last + 1)
                last = *it;
            status = RecomputeDays(first, last);
        }
        return status;
    });
    if (status != THistoryStatus::Ok)
        return status;
    if (inserted)
        *inserted = added;
    if (addedTimes)
        *addedTimes = std::move(times);
    return status;
}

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

} // namespace

THistoryStore::THistoryStore(sqlite3* db, std::string path, bool readOnly)
    : mDb(db), mPath(std::move(path)), mReadOnly(readOnly) {}

THistoryStore::~THistoryStore() {
    mCheck->Stop = true;
    FinishCheck();
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mNewest);
    sqlite3_close_v2(mDb);
}

void THistoryStore::Fail(const std::string& what) {
    mLastError = what + ": " + (mDb ? sqlite3_errmsg(mDb) : "no database");
    if (mDb)
        StatusOf(sqlite3_errcode(mDb));
}

void THistoryStore::NoteEnd(const char* what) {
    const int rc = sqlite3_errcode(mDb) & 0xFF;
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        Fail(what);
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
        mDamaged = true;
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

std::unique_ptr<THistoryStore> THistoryStore::OpenWriter(const std::string& path, THistoryStatus* status,
                                                         std::string* error, double checkSeconds) {
    THistoryStatus dummy;
    THistoryStatus& st = status ? *status : dummy;
    std::string movedTo, reason;
    for (int attempt = 0; attempt < 2; ++attempt) {
        sqlite3* db = nullptr;
        int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        std::unique_ptr<THistoryStore> store(new THistoryStore(db, path, false));
        if (rc != SQLITE_OK) {
            store->Fail("cannot open " + path);
            st = store->StatusOf(rc);
        } else {
            sqlite3_extended_result_codes(db, 1);
            // Short: a writer that finds the file held by another process gives
            // up history for the run rather than stall the console link.
            sqlite3_busy_timeout(db, 250);
            // Nothing is written before the file is known to be Brevio's and sound:
            // another program's database is moved aside as it was.
            bool fresh = false;
            st = store->Classify(fresh);
            if (st == THistoryStatus::Ok && !fresh)
                st = store->CheckFile(checkSeconds);
            if (st == THistoryStatus::Ok &&
                (!store->Exec("PRAGMA journal_mode=WAL") || !store->Exec("PRAGMA synchronous=NORMAL")))
                st = store->StatusOf(sqlite3_errcode(db));
            if (st == THistoryStatus::Ok)
                st = store->Migrate();
            if (st == THistoryStatus::Ok) {
                // Touches the last page of the archive table: a file cut short fails here.
                store->NewestTime();
                if (!store->mLastError.empty())
                    st = store->StatusOf(sqlite3_errcode(db));
            }
            if (st == THistoryStatus::Damaged && store->mAsideReason.empty())
                store->mAsideReason = "damaged (" + store->mLastError + ")";
        }
        if (st == THistoryStatus::Ok) {
            if (!movedTo.empty()) {
                st = THistoryStatus::Damaged;
                store->mMovedAside = movedTo;
                store->mAsideReason = reason;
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
        reason = store->mAsideReason;
        store.reset();
        // Not a database, a damaged one or another program's: keep it, under another name, and start afresh.
        std::string why;
        movedTo = MoveAside(path, &why);
        if (movedTo.empty()) {
            if (error)
                *error = why;
            st = THistoryStatus::Failed;
            return nullptr;
        }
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
    if (sqlite3_prepare_v2(db,
                           "SELECT (SELECT application_id FROM pragma_application_id),"
                           " (SELECT user_version FROM pragma_user_version)",
                           -1, &q.S, nullptr) != SQLITE_OK ||
        sqlite3_step(q.S) != SQLITE_ROW) {
        store->Fail(path + " is not a history file");
        return fail(store->mLastError);
    }
    const int64_t appId = sqlite3_column_int64(q.S, 0);
    const int64_t version = sqlite3_column_int64(q.S, 1);
    if (appId == 0 && version == 1)
        return fail(path +
                    " was made by an older Brevio: brevio (or vpctl history import-wlk) brings it up to "
                    "date when it next opens it");
    if (appId != kApplicationId || version < 1)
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

THistoryStatus THistoryStore::RefuseWrites(bool refuse) {
    mRefuseWrites = refuse;
    return Exec(refuse ? "PRAGMA query_only = 1" : "PRAGMA query_only = 0") ? THistoryStatus::Ok
                                                                            : StatusOf(sqlite3_errcode(mDb));
}

THistoryStatus THistoryStore::Reopen(std::string& error, bool closeFirst) {
    if (mReadOnly || mPath == ":memory:")
        return THistoryStatus::Ok;
    if (closeFirst) {
        mCheck->Stop = true;
        FinishCheck();
        mCheck = std::make_unique<TCheck>();
        sqlite3_finalize(mInsert);
        sqlite3_finalize(mNewest);
        mInsert = mNewest = nullptr;
        sqlite3_close_v2(mDb);
        mDb = nullptr;
        // SQLite leaves the write-ahead log of a file moved or removed while open: it belongs to
        // that file, and a new file at the name would take its pages for its own. It is kept
        // aside (it holds what that file had not yet taken in); the index beside it goes.
        std::error_code ec;
        if (std::filesystem::exists(mPath + "-wal", ec)) {
            std::string aside = mPath + "-wal.orphaned";
            for (int n = 1; std::filesystem::exists(aside, ec) && n < 100; ++n)
                aside = mPath + "-wal.orphaned." + std::to_string(n);
            std::filesystem::rename(mPath + "-wal", aside, ec);
            if (ec)
                std::filesystem::remove(mPath + "-wal", ec);
            mMovedAside = aside;
        }
        std::filesystem::remove(mPath + "-shm", ec);
    }
    THistoryStatus status = THistoryStatus::Ok;
    std::unique_ptr<THistoryStore> fresh = OpenWriter(mPath, &status, &error, 0);
    if (!fresh && closeFirst) {
        // Nothing at the path can be opened: an empty store in memory keeps the holders' calls sound.
        fresh = OpenWriter(":memory:", nullptr, nullptr, 0);
        if (fresh)
            std::swap(mDb, fresh->mDb);
        mLastError = error;
        return status;
    }
    if (!fresh)
        return status;
    sqlite3_finalize(mInsert);
    sqlite3_finalize(mNewest);
    mInsert = mNewest = nullptr;
    // The old connection closes with the object that now holds it.
    std::swap(mDb, fresh->mDb);
    mDamaged = false;
    mLastError.clear();
    if (status == THistoryStatus::Damaged) {
        mMovedAside = fresh->mMovedAside;
        mAsideReason = fresh->mAsideReason;
    }
    if (mRefuseWrites)
        Exec("PRAGMA query_only = 1");
    return status;
}

#include "uDeliveryCursor.h"

#include "uHistoryStore.h"

#include <sqlite3.h>

TDeliveryCursor::TDeliveryCursor(THistoryStore& store) : mStore(store) {
    PrepareOn();
}

TDeliveryCursor::~TDeliveryCursor() {
    sqlite3_finalize(mGet);
    sqlite3_finalize(mSet);
}

void TDeliveryCursor::PrepareOn() {
    sqlite3_finalize(mGet);
    sqlite3_finalize(mSet);
    mGet = mSet = nullptr;
    mReady = false;
    mDb = mStore.mDb;
    if (!mDb || mStore.IsReadOnly())
        return;
    if (!mStore.Exec("CREATE TABLE IF NOT EXISTS delivery_cursor("
                     "name TEXT PRIMARY KEY, last_time INTEGER NOT NULL)"))
        return;
    mGet = mStore.Prepare("SELECT last_time FROM delivery_cursor WHERE name = ?1");
    mSet = mStore.Prepare("INSERT INTO delivery_cursor(name, last_time) VALUES(?1, ?2) "
                          "ON CONFLICT(name) DO UPDATE SET last_time = excluded.last_time");
    mReady = mGet && mSet;
}

bool TDeliveryCursor::Current() {
    // A store renewed or opened again holds a new connection (and, renewed, a new
    // file): statements of the old one would read and write what was left behind.
    if (mStore.mDb != mDb)
        PrepareOn();
    return mReady;
}

std::optional<int64_t> TDeliveryCursor::Get(const std::string& name) {
    if (!Current())
        return std::nullopt;
    sqlite3_reset(mGet);
    sqlite3_bind_text(mGet, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    std::optional<int64_t> out;
    if (sqlite3_step(mGet) == SQLITE_ROW)
        out = sqlite3_column_int64(mGet, 0);
    sqlite3_reset(mGet);
    return out;
}

bool TDeliveryCursor::Set(const std::string& name, int64_t utcSeconds) {
    if (!Current())
        return false;
    sqlite3_reset(mSet);
    sqlite3_bind_text(mSet, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(mSet, 2, utcSeconds);
    const int rc = sqlite3_step(mSet);
    sqlite3_reset(mSet);
    if (rc != SQLITE_DONE) {
        mStore.Fail("delivery cursor not saved");
        return false;
    }
    return true;
}

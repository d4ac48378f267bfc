// What the store does with files that are not what they should be: locked by
// another process, not a database, cut short, a full disk, and readers that
// come and go while the writer works.
#include "uHistoryStore.h"

#include "uDeliveryCursor.h"

#include "HistoryTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<THistoryRecord> Records(int64_t from, int count, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::vector<THistoryRecord> out;
    for (int i = 0; i < count; ++i)
        out.push_back(RandomRecord(rng, from + 300 * i));
    return out;
}

std::vector<std::string> AsideFiles(const TTempFolder& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            names.push_back(e.path().filename().string());
    return names;
}

// A garbage file and a database cut short: both are moved aside (kept, with
// the date in the name) and a fresh store starts.
TEST(HistoryFailure, DamagedFilesAreMovedAsideAndAFreshStoreStarts) {
    struct TCase {
        const char* Name;
        bool Truncate; // else garbage
    };
    for (const TCase c : {TCase{"garbage", false}, TCase{"truncated", true}}) {
        SCOPED_TRACE(c.Name);
        TTempFolder dir;
        const std::string path = dir.File("history.sqlite");
        std::string original;
        if (c.Truncate) {
            {
                auto store = THistoryStore::OpenWriter(path);
                ASSERT_TRUE(store);
                ASSERT_EQ(store->Insert(Records(kT0, 3000)), THistoryStatus::Ok);
            }
            ASSERT_FALSE(fs::exists(path + "-wal") && fs::file_size(path + "-wal") > 0);
            fs::resize_file(path, fs::file_size(path) / 3);
        } else {
            std::ofstream(path, std::ios::binary) << std::string(5000, 'x') << "not a database";
        }
        {
            std::ifstream in(path, std::ios::binary);
            original.assign(std::istreambuf_iterator<char>(in), {});
        }
        THistoryStatus status = THistoryStatus::Ok;
        auto store = THistoryStore::OpenWriter(path, &status);
        ASSERT_TRUE(store);
        EXPECT_EQ(status, THistoryStatus::Damaged);
        EXPECT_EQ(store->RecordCount(), 0);
        ASSERT_EQ(store->Insert(Records(kT0, 5)), THistoryStatus::Ok);
        const auto aside = AsideFiles(dir);
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(store->MovedAside().find(aside[0]), std::string::npos);
        std::ifstream in(dir.File(aside[0]), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original)
            << "the old file is kept as it was";
    }
}

// A full disk (here: a page limit) loses nothing already stored, and the same
// records go in once there is room again.
TEST(HistoryFailure, AFullDiskWritesNothingAndTheRecordsGoInLater) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    auto store = THistoryStore::OpenWriter(path);
    ASSERT_TRUE(store);
    ASSERT_EQ(store->Insert(Records(kT0, 100)), THistoryStatus::Ok);
    ASSERT_EQ(store->LimitPages(store->PageCount()), THistoryStatus::Ok);
    int inserted = -1;
    EXPECT_EQ(store->Insert(Records(kT0 + 300 * 100, 3000, 2), &inserted), THistoryStatus::DiskFull);
    EXPECT_EQ(inserted, 0);
    EXPECT_EQ(store->RecordCount(), 100);
    EXPECT_EQ(store->NewestTime(), kT0 + 300 * 99) << "the next fetch starts after what is stored";
    ASSERT_EQ(store->LimitPages(1 << 20), THistoryStatus::Ok);
    EXPECT_EQ(store->Insert(Records(kT0 + 300 * 100, 3000, 2), &inserted), THistoryStatus::Ok);
    EXPECT_EQ(inserted, 3000);
}

TEST(HistoryFailure, ReadersSeeWholeBatchesAndNeverBlockTheWriter) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    auto writer = THistoryStore::OpenWriter(path);
    ASSERT_TRUE(writer);
    ASSERT_EQ(writer->Insert(Records(kT0, 10)), THistoryStatus::Ok);
    auto reader = THistoryStore::OpenReader(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Insert(Records(kT0 + 3000, 1)), THistoryStatus::ReadOnly);
    // A reader in the middle of a read: the writer still commits.
    sqlite3* open = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &open, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(open, "SELECT time FROM archive", -1, &q, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(writer->Insert(Records(kT0 + 3000, 10, 3)), THistoryStatus::Ok);
    sqlite3_finalize(q);
    sqlite3_close(open);
    EXPECT_EQ(reader->RecordCount(), 20);

    // Missing files and files that are no store are refused with a reason.
    std::string error;
    EXPECT_FALSE(THistoryStore::OpenReader(dir.File("none.sqlite"), &error));
    EXPECT_FALSE(error.empty());
    std::ofstream(dir.File("text.sqlite")) << "hello";
    EXPECT_FALSE(THistoryStore::OpenReader(dir.File("text.sqlite"), &error));
    EXPECT_FALSE(fs::exists(dir.File("none.sqlite"))) << "a reader creates nothing";
}

// The schema's version: an empty database becomes a store, one from a newer
// Brevio is left alone (neither changed nor moved aside), and readers refuse both.
TEST(HistoryFailure, SchemaVersionsAreMigratedForwardAndNewerOnesLeftAlone) {
    TTempFolder dir;
    struct TCase {
        const char* Name;
        const char* Sql;
        bool WriterOpens;
    };
    const std::string newer =
        "CREATE TABLE archive (time); CREATE TABLE daily (day); PRAGMA application_id = " +
        std::to_string(THistoryStore::kApplicationId) + "; PRAGMA user_version = 99";
    for (const TCase c : {TCase{"empty database", "PRAGMA user_version = 0", true},
                          TCase{"newer Brevio", newer.c_str(), false}}) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir.File(std::string(c.Name) + ".sqlite");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, c.Sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
        std::string error;
        EXPECT_FALSE(THistoryStore::OpenReader(path, &error)) << "a reader never migrates";
        THistoryStatus status = THistoryStatus::Ok;
        auto store = THistoryStore::OpenWriter(path, &status, &error);
        EXPECT_EQ(static_cast<bool>(store), c.WriterOpens) << error;
        if (store) {
            EXPECT_EQ(status, THistoryStatus::Ok);
            EXPECT_EQ(store->Insert(Records(kT0, 3)), THistoryStatus::Ok);
            store.reset();
            EXPECT_TRUE(THistoryStore::OpenReader(path)) << "migrated";
        } else {
            EXPECT_NE(error.find("newer"), std::string::npos) << error;
        }
    }
    EXPECT_TRUE(AsideFiles(dir).empty());
}

// Another program's database under the store's name: moved aside exactly as it
// was (no table of Brevio's added to it, not even its journal mode changed),
// and a fresh store starts; a reader refuses it.
TEST(HistoryFailure, AForeignDatabaseIsMovedAsideUntouched) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE photos (id INTEGER PRIMARY KEY, name TEXT);"
                           "INSERT INTO photos (name) VALUES ('garden.jpg')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    std::string original;
    {
        std::ifstream in(path, std::ios::binary);
        original.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string error;
    EXPECT_FALSE(THistoryStore::OpenReader(path, &error));
    EXPECT_NE(error.find("not a history file"), std::string::npos) << error;

    THistoryStatus status = THistoryStatus::Ok;
    auto store = THistoryStore::OpenWriter(path, &status, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(status, THistoryStatus::Damaged);
    EXPECT_EQ(store->AsideReason(), "not a Brevio history file");
    EXPECT_EQ(store->Insert(Records(kT0, 3)), THistoryStatus::Ok);
    ASSERT_EQ(AsideFiles(dir).size(), 1u);
    std::ifstream in(store->MovedAside(), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), original);
    EXPECT_FALSE(fs::exists(store->MovedAside() + "-wal"));
}

// A store renewed (its file moved aside) or opened again holds a new connection:
// a delivery cursor made before goes on with it, and never writes into the file
// left behind. A store opened again keeps refusing writes while asked to.
TEST(HistoryFailure, ADeliveryCursorFollowsItsStoreToANewConnection) {
    for (const bool renew : {false, true}) {
        SCOPED_TRACE(renew ? "renewed" : "opened again");
        TTempFolder dir;
        const std::string path = dir.File("history.sqlite");
        auto store = THistoryStore::OpenWriter(path);
        ASSERT_TRUE(store);
        TDeliveryCursor cursor(*store);
        ASSERT_TRUE(cursor.Set("mqtt", 100));
        std::string aside, error;
        if (renew) {
            ASSERT_TRUE(store->Renew(aside, error)) << error;
        } else {
            ASSERT_EQ(store->RefuseWrites(true), THistoryStatus::Ok);
            ASSERT_EQ(store->Reopen(error), THistoryStatus::Ok) << error;
            EXPECT_EQ(store->Insert(Records(kT0, 1)), THistoryStatus::ReadOnly) << "still refused";
            ASSERT_EQ(store->RefuseWrites(false), THistoryStatus::Ok);
        }
        ASSERT_TRUE(cursor.Set("mqtt", 200)) << store->LastError();
        EXPECT_EQ(TDeliveryCursor(*store).Get("mqtt"), std::optional<int64_t>(200));
        EXPECT_EQ(store->Insert(Records(kT0, 3)), THistoryStatus::Ok) << store->LastError();
        EXPECT_EQ(store->RecordCount(), 3);
        if (renew) {
            auto left = THistoryStore::OpenWriter(aside);
            ASSERT_TRUE(left);
            EXPECT_EQ(TDeliveryCursor(*left).Get("mqtt"), std::optional<int64_t>(100))
                << "the file moved aside is as it was";
        }
    }
}

// A file that could not be written when it was opened (SQLite then opens it for
// reading only, and the connection stays so): once the owner has put the
// permissions right, a new connection writes. Root writes every file, so only
// another user can see this.
TEST(HistoryFailure, AStoreOpenedOnAnUnwritableFileWritesAfterReopenOnceItCan) {
#if defined(_WIN32)
    GTEST_SKIP() << "a test of POSIX file permissions";
#else
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, who may write any file";
#endif
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    ASSERT_EQ(THistoryStore::OpenWriter(path)->Insert(Records(kT0, 1)), THistoryStatus::Ok);
    const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
    fs::permissions(path, readOnly);
    auto store = THistoryStore::OpenWriter(path);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->Insert(Records(kT0 + 300, 1)), THistoryStatus::ReadOnly);
    EXPECT_NE(store->LastError().find("attempt to write a readonly database"), std::string::npos)
        << store->LastError();
    for (const char* side : {"", "-wal", "-shm"})
        if (fs::exists(path + side))
            fs::permissions(path + side, readOnly | fs::perms::owner_write);
    EXPECT_EQ(store->Insert(Records(kT0 + 300, 1)), THistoryStatus::ReadOnly)
        << "the old connection stays so";
    std::string error;
    ASSERT_EQ(store->Reopen(error), THistoryStatus::Ok) << error;
    EXPECT_EQ(store->Insert(Records(kT0 + 300, 1)), THistoryStatus::Ok) << store->LastError();
    EXPECT_EQ(store->RecordCount(), 2);
}

} // namespace

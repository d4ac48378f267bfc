// The history store against other processes, for real: a writer killed (kill -9)
// in the middle of its work leaves a store that opens cleanly and fills up
// again; a file another connection holds is reported locked after the
// writer's short wait (real time, hence here and not with the unit tests).
#include "../unit/history/HistoryTestSupport.h"
#include "uHistoryStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::vector<THistoryRecord> Records(int64_t from, int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<THistoryRecord> out;
    for (int i = 0; i < count; ++i)
        out.push_back(RandomRecord(rng, from + 300 * i));
    return out;
}

// A writer killed in the middle of its batches: the store opens cleanly
// afterwards, holds whole batches only (each with its daily summaries), and
// takes the rest when the records come again.
TEST(HistoryCrash, AWriterKilledMidWriteLeavesAStoreThatOpensAndFillsUp) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    const std::string progress = dir.File("progress");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto store = THistoryStore::OpenWriter(path);
        for (int batch = 0; store; ++batch) {
            store->Insert(Records(kT0 + 300LL * 100 * batch, 100, static_cast<unsigned>(batch)));
            std::ofstream(progress) << batch;
        }
        ::_exit(1);
    }
    // Wait (in real time: another process does the work) until a few batches are in.
    for (int i = 0; i < 2000 && !fs::exists(progress); ++i)
        ::usleep(5000);
    ::usleep(50000);
    ::kill(child, SIGKILL);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    ASSERT_TRUE(WIFSIGNALED(wstatus));

    THistoryStatus status = THistoryStatus::Failed;
    auto store = THistoryStore::OpenWriter(path, &status);
    ASSERT_TRUE(store);
    EXPECT_EQ(status, THistoryStatus::Ok);
    const int64_t count = store->RecordCount();
    EXPECT_GT(count, 0);
    EXPECT_EQ(count % 100, 0) << "only whole batches";
    // The daily summaries are those of the records stored.
    const auto before = store->DailySummaries(0, 1 << 20);
    ASSERT_EQ(store->RebuildDailySummaries(), THistoryStatus::Ok);
    const auto rebuilt = store->DailySummaries(0, 1 << 20);
    ASSERT_EQ(before.size(), rebuilt.size());
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(before[i].Count, rebuilt[i].Count);
    // The next batch after the newest goes in.
    int inserted = 0;
    EXPECT_EQ(store->Insert(Records(*store->NewestTime() + 300, 10, 99), &inserted), THistoryStatus::Ok);
    EXPECT_EQ(inserted, 10);
}

bool AnyAside(const TTempFolder& dir) {
    for (const auto& e : fs::directory_iterator(dir.Path()))
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            return true;
    return false;
}

TEST(HistoryCrash, AFileHeldByAnotherProcessIsReportedLocked) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    { ASSERT_TRUE(THistoryStore::OpenWriter(path)); }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(other, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE", nullptr, nullptr, nullptr),
        SQLITE_OK);
    THistoryStatus status = THistoryStatus::Ok;
    std::string error;
    EXPECT_FALSE(THistoryStore::OpenWriter(path, &status, &error));
    EXPECT_EQ(status, THistoryStatus::Locked);
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(AnyAside(dir)) << "a locked file is not damaged";
    sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(other);
}

} // namespace

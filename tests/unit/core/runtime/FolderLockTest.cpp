// The data-folder lock: one holder at a time, the holder named to whoever finds it held,
// and free again once the holder lets go.
#include "uFolderLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class FolderLockTest : public ::testing::Test {
protected:
    FolderLockTest() {
        std::random_device rd;
        do
            folder = fs::temp_directory_path() / ("brevio-lock-" + std::to_string(rd()));
        while (!fs::create_directory(folder));
    }
    ~FolderLockTest() override {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string LockFile() const { return (folder / "brevio.lock").string(); }

    fs::path folder;
    int64_t pid = -1;
    std::string error;
};

} // namespace

// flock belongs to the open file, so a second lock object in this same process stands in
// for a second program.
TEST_F(FolderLockTest, OneHolderAtATimeAndTheOtherLearnsWho) {
    // A stale id from a run that ended must not matter.
    std::ofstream(LockFile()) << "99999\n";
    TFolderLock first;
    ASSERT_EQ(first.Take(LockFile(), pid, error), TFolderLock::TResult::Taken) << error;
    EXPECT_TRUE(first.Held());

    TFolderLock second;
    EXPECT_EQ(second.Take(LockFile(), pid, error), TFolderLock::TResult::HeldByOther);
    EXPECT_EQ(pid, static_cast<int64_t>(::getpid()));
    EXPECT_FALSE(second.Held());

    first.Release();
    EXPECT_EQ(second.Take(LockFile(), pid, error), TFolderLock::TResult::Taken) << error;
    EXPECT_TRUE(fs::exists(LockFile())) << "the file stays; only the lock goes";
}

TEST_F(FolderLockTest, TheLockGoesWithItsObject) {
    {
        TFolderLock held;
        ASSERT_EQ(held.Take(LockFile(), pid, error), TFolderLock::TResult::Taken) << error;
    }
    TFolderLock next;
    EXPECT_EQ(next.Take(LockFile(), pid, error), TFolderLock::TResult::Taken) << error;
}

TEST_F(FolderLockTest, AFileThatCannotBeMadeIsAFailureWithTheReason) {
    TFolderLock lock;
    const std::string missing = (folder / "no-such-folder" / "brevio.lock").string();
    EXPECT_EQ(lock.Take(missing, pid, error), TFolderLock::TResult::Failed);
    EXPECT_NE(error.find(missing), std::string::npos) << error;
    EXPECT_FALSE(lock.Held());
}

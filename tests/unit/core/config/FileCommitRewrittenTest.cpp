// A file rewritten at every packet (data.csv): two files take turns under the name, so no
// file is made per packet, and a reader never sees part of one.
#include "ConfigTestSupport.h"
#include "uFileCommit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Content that shows whether it is whole: the number at both ends, and a length that
// follows from it.
std::string Content(int n) {
    return std::to_string(n) + "," +
           std::string(static_cast<size_t>(n % 500), static_cast<char>('a' + n % 26)) + "," +
           std::to_string(n) + "\n";
}

bool Whole(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos || comma == 0)
        return false;
    const int n = std::stoi(text.substr(0, comma));
    return text == Content(n);
}

ino_t Inode(const std::string& name) {
    struct stat st {};
    return ::stat(name.c_str(), &st) == 0 ? st.st_ino : 0;
}

} // namespace

TEST(FileCommitRewritten, TwoFilesTakeTurnsAndNoFileIsMadePerCommit) {
    TTempDir dir;
    const std::string target = dir.File("data.csv");
    std::string error;
    std::set<ino_t> inodes;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(CommitFile(target, Content(i), error, TCommitMode::Rewritten)) << error;
        ASSERT_EQ(ReadText(target), Content(i));
        if (i >= 1)
            inodes.insert(Inode(target));
    }
    // The first commit makes the file, the second its spare: from then on only those two.
    EXPECT_EQ(inodes.size(), 2u);
    EXPECT_TRUE(fs::exists(CommitSpareName(target)));
    EXPECT_EQ(CommitSpareName(target), dir.File(".data.csv.spare"));
    EXPECT_FALSE(fs::exists(CommitTempName(target)));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

    // The bits of the file stay, whichever of the two is in place.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(CommitFile(target, Content(i), error, TCommitMode::Rewritten)) << error;
        EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

// The spare is written into only while it is the file this process left there; whatever
// else is found at its name is removed, never written through.
TEST(FileCommitRewritten, NothingPutAtTheSparesNameIsWrittenThrough) {
    struct Case {
        const char* name;
        void (*plant)(const std::string& spare, const std::string& victim);
    } cases[] = {
        {"a symbolic link",
         [](const std::string& spare, const std::string& victim) {
             fs::remove(spare);
             fs::create_symlink(victim, spare);
         }},
        {"a second name of another file",
         [](const std::string& spare, const std::string& victim) {
             fs::remove(spare);
             fs::create_hard_link(victim, spare);
         }},
        {"the spare itself given a second name",
         [](const std::string& spare, const std::string& victim) {
             fs::remove(victim);
             fs::create_hard_link(spare, victim);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const std::string target = dir.File("data.csv");
        const std::string victim = dir.File("victim.txt");
        WriteText(victim, "precious");
        std::string error;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(CommitFile(target, Content(i), error, TCommitMode::Rewritten)) << error;
        c.plant(CommitSpareName(target), victim);
        const std::string before = ReadText(victim);
        ASSERT_TRUE(CommitFile(target, Content(7), error, TCommitMode::Rewritten)) << error;
        EXPECT_EQ(ReadText(target), Content(7));
        EXPECT_EQ(ReadText(victim), before);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    }
}

// The two files stay open from one commit to the next; whatever happened to either name in
// between (removed, replaced, a folder that went away and came back), the next commit
// leaves the whole new content under the name, and from then on two files take turns again.
TEST(FileCommitRewritten, EitherNameChangedBetweenCommitsIsFollowed) {
    struct Case {
        const char* name;
        void (*change)(const std::string& target, const std::string& spare, const std::string& folder);
    } cases[] = {
        {"the spare removed",
         [](const std::string&, const std::string& spare, const std::string&) { fs::remove(spare); }},
        {"the spare replaced by another file",
         [](const std::string&, const std::string& spare, const std::string&) {
             fs::remove(spare);
             WriteText(spare, "someone else's");
         }},
        {"the file removed",
         [](const std::string& target, const std::string&, const std::string&) { fs::remove(target); }},
        {"the file replaced by a copy",
         [](const std::string& target, const std::string&, const std::string&) {
             WriteText(target + ".copy", "a copy");
             fs::rename(target + ".copy", target);
         }},
        {"the folder removed and made again",
         [](const std::string&, const std::string&, const std::string& folder) {
             fs::remove_all(folder);
             fs::create_directory(folder);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TTempDir dir;
        const std::string target = dir.File("data.csv");
        const std::string spare = CommitSpareName(target);
        std::string error;
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(CommitFile(target, Content(i), error, TCommitMode::Rewritten)) << error;
        c.change(target, spare, dir.Path());
        std::set<ino_t> inodes;
        for (int i = 10; i < 16; ++i) {
            ASSERT_TRUE(CommitFile(target, Content(i), error, TCommitMode::Rewritten)) << error;
            ASSERT_EQ(ReadText(target), Content(i));
            if (i >= 12)
                inodes.insert(Inode(target));
        }
        EXPECT_EQ(inodes.size(), 2u);
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);
    }
}

// A reader opening the file at random moments, while it is rewritten as fast as this
// machine can, reads whole contents only. Each file is written again two commits after it
// was replaced, so a read is judged when it ended before that commit began (a reader
// slower than two packet periods is promised nothing, and a line is read in one call).
TEST(FileCommitRewritten, AReaderAtRandomMomentsNeverReadsAPartialFile) {
    TTempDir dir;
    const std::string target = dir.File("data.csv");
    std::string error;
    ASSERT_TRUE(CommitFile(target, Content(0), error, TCommitMode::Rewritten)) << error;
    std::atomic<int> started{1}, done{1};
    std::atomic<bool> stop{false};
    std::atomic<int> judged{0}, partial{0};
    std::string firstPartial;

    std::thread reader([&] {
        std::mt19937 random(12345);
        while (!stop.load()) {
            for (int spin = static_cast<int>(random() % 2000); spin > 0; --spin)
                std::atomic_signal_fence(std::memory_order_seq_cst);
            const int d0 = done.load();
            std::ifstream in(target, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            if (started.load() >= d0 + 2)
                continue; // the file read may have been written again meanwhile
            ++judged;
            if (!Whole(text.str()) && partial++ == 0)
                firstPartial = text.str();
        }
    });
    // Enough judged reads, on a slow machine or a fast one; a bound on the commits keeps
    // the test finite either way.
    int n = 1;
    for (; n < 400000 && (judged.load() < 3000 || n < 3000); ++n) {
        ++started;
        ASSERT_TRUE(CommitFile(target, Content(n), error, TCommitMode::Rewritten)) << error;
        ++done;
    }
    stop = true;
    reader.join();
    EXPECT_GE(judged.load(), 100) << n << " commits";
    EXPECT_EQ(partial.load(), 0) << "first partial read: '" << firstPartial << "'";
}

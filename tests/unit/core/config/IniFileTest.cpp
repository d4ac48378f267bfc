/*
 * Exercises the INI reader and writer and the file commit beneath it. Text enters TIniFile through
 * SetText or a file name, is looked up without regard to case, edited in memory, and leaves
 * through Text or UpdateFile. CommitFile puts new content in place by way of a temporary name
 * beside the target, and its tests look at what is left on disk afterwards: contents, permission
 * bits, links and leftovers. Most parsing tests need no disk; the others work in a temporary
 * folder of their own.
 */
#include "ConfigTestSupport.h"
#include "uFileCommit.h"
#include "uIniFile.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

TEST(IniFile, IntegerSyntax) {
    // A sign may stand before decimal or hex digits, and hex starts with "0x" or "$". Decimals
    // must fit a signed 32-bit number, so 2147483648 is refused. Hex may use all 32 bits and is
    // taken as a bit pattern: "$FFFFFFFF" gives -1, while "$100000000" needs a 33rd bit and fails.
    // "-$10" is minus 16. Trailing text makes the whole value invalid instead of being cut off.
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    } cases[] = {
        {"42", true, 42},
        {"  -17 ", true, -17},
        {"+8", true, 8},
        {"0x1F", true, 31},
        {"0X1f", true, 31},
        {"$ff", true, 255},
        {"$FFFFFFFF", true, -1},
        {"-$10", true, -16},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, INT32_MIN},
        {"2147483648", false, 0},
        {"$100000000", false, 0},
        {"", false, 0},
        {"   ", false, 0},
        {"12abc", false, 0},
        {"1.5", false, 0},
        {"0x", false, 0},
        {"$", false, 0},
        {"-", false, 0},
        {"true", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // Starts from a number that no row expects, so a parse that reports success without
        // storing a result is noticed.
        int32_t v = 12345;
        EXPECT_EQ(TIniFile::TryParseInteger(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

TEST(IniFile, ReadsCaseInsensitivelyWithDefaultsAndEmptyStrings) {
    TIniFile ini;
    // Lines end in CR LF here; neither the CR nor the blanks before it may become part of a value.
    ini.SetText(
        "[Section]\r\nKey = value with blanks  \r\nEmpty=\r\nNum=$10\r\nBad=x1\r\nFlag=2\r\nOff=0\r\n");
    EXPECT_EQ(ini.ReadString("SECTION", "key", "d"), "value with blanks");
    EXPECT_EQ(ini.ReadString("section", "EMPTY", "d"), ""); // present and empty is not the default
    EXPECT_EQ(ini.ReadString("section", "missing", "d"), "d");
    EXPECT_EQ(ini.ReadString("other", "key", "d"), "d");
    EXPECT_EQ(ini.ReadInteger("Section", "Num", 7), 16);
    // A value that is no integer gives the default, just as a missing key does; so does an empty
    // one.
    EXPECT_EQ(ini.ReadInteger("Section", "Bad", 7), 7);
    EXPECT_EQ(ini.ReadInteger("Section", "Empty", 7), 7);
    // Any integer but 0 counts as true, hence "2". Text that is no integer gives the default,
    // shown below with true.
    EXPECT_TRUE(ini.ReadBool("Section", "Flag", false));
    EXPECT_FALSE(ini.ReadBool("Section", "Off", true));
    EXPECT_TRUE(ini.ReadBool("Section", "Bad", true));
    // A value of the wrong type is still a proper line, so "Bad=x1" is not counted as damage.
    EXPECT_EQ(ini.IgnoredLines(), 0u);
}

TEST(IniFile, DamagedLinesAreSkippedAndCounted) {
    TIniFile ini;
    // Seven lines count as ignored: the orphan, the two junk lines, the duplicate "K", the broken
    // header, "lost=1" after it, and the line of binary bytes. The comment line does not count.
    ini.SetText("orphan=1\n" // before any section
                "[A]\n"
                "no equals sign here\n" // junk
                "=no key\n"             // junk
                "k=first\n"
                "K=second\n" // duplicate key: first wins
                "[broken\n"  // header without bracket
                "lost=1\n"   // belongs to no section
                "[a]\n"      // same section again: merged
                "m=2\n"
                "; a comment\n"
                "\x01\x02\xff\n");
    EXPECT_EQ(ini.ReadString("A", "k", ""), "first");
    EXPECT_EQ(ini.ReadString("A", "m", ""), "2");
    // A broken header ends the section before it. Otherwise "lost" would slip into A, although it
    // was written under some other heading.
    EXPECT_FALSE(ini.ValueExists("A", "lost"));
    // The merged section is listed once, under the spelling seen first.
    EXPECT_EQ(ini.Sections(), std::vector<std::string>{"A"});
    EXPECT_EQ(ini.IgnoredLines(), 7u);
}

TEST(IniFile, ANulReadsAsTheBlankItIsWrittenAs) {
    // Otherwise a value would change between one save and the next load.
    TIniFile ini;
    // The length is given because the constructor would otherwise stop at the first NUL. The text
    // is 21 bytes: 6 for the header line, 8 for "ComPort=", 6 for the value with its two NULs, and
    // 1 for the line end. The inner NUL becomes a blank; the last one does too and is then trimmed
    // as a trailing blank.
    ini.SetText(std::string("[COM]\nComPort=CO\0M1\0\n", 21));
    EXPECT_EQ(ini.ReadString("COM", "ComPort", ""), "CO M1");
    ini.WriteString("COM", "ComPort", ini.ReadString("COM", "ComPort", ""));
    TIniFile again;
    again.SetText(ini.Text());
    EXPECT_EQ(again.ReadString("COM", "ComPort", ""), "CO M1");
}

TEST(IniFile, WritesInPlaceAppendsNewKeysAndKeepsComments) {
    TIniFile ini;
    ini.SetText("; head\n[One]\nA=1\nB=2\n; tail of one\n[Two]\nC=3\n");
    ini.WriteInteger("one", "b", 20); // in place, the stored name's case kept
    ini.WriteString("One", "New", "x");
    ini.WriteBool("Three", "D", true);
    // CR and LF each turn into a blank, hence two between the words. Kept as they are, they would
    // split the value and make "line2" a damaged line on the next load.
    ini.WriteString("Two", "Multi", "line1\r\nline2");
    // A new key goes after the last key of its section, ahead of the closing comment; a section
    // not yet there is added at the end of the text.
    EXPECT_EQ(ini.Text(), "; head\n[One]\nA=1\nB=20\nNew=x\n; tail of one\n[Two]\nC=3\nMulti=line1  line2\n"
                          "[Three]\nD=1\n");
    ini.DeleteKey("One", "A");
    ini.EraseSection("two");
    EXPECT_EQ(ini.Text(), "; head\n[One]\nB=20\nNew=x\n; tail of one\n[Three]\nD=1\n");
    // Lines above this key were removed, so the lookup must still find its new position.
    EXPECT_EQ(ini.ReadString("One", "New", ""), "x");
}

TEST(IniFile, KeysAddedAheadOfTrailingCommentsStayFindable) {
    TIniFile ini;
    ini.SetText("[S]\nA=1\n; note\n\n; more\n");
    // Each insertion moves the lines below it. "C" must land after the "B" just added, and the
    // later writes to "b" and "A" must hit the existing lines instead of adding second ones.
    ini.WriteString("S", "B", "2");
    ini.WriteString("S", "C", "3");
    ini.WriteString("S", "", "lost"); // an empty name is no key
    ini.WriteString("s", "b", "20");
    ini.WriteString("S", "A", "10");
    EXPECT_EQ(ini.Text(), "[S]\nA=10\nB=20\nC=3\n; note\n\n; more\n");
    EXPECT_EQ(ini.ReadSection("S"), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(ini.ReadString("S", "C", ""), "3");
}

TEST(IniFile, LoadReportsMissingUnreadableAndTooLarge) {
    TTempDir dir;
    TIniFile missing(dir.File("none.ini"));
    EXPECT_EQ(missing.LoadResult(), TIniFile::TLoadResult::Missing);

    // A folder under the file's name exists but cannot be read as a file, which must be told apart
    // from a missing file.
    fs::create_directory(dir.File("folder.ini"));
    TIniFile folder(dir.File("folder.ini"));
    EXPECT_EQ(folder.LoadResult(), TIniFile::TLoadResult::Unreadable);
    EXPECT_FALSE(folder.LoadError().empty());

    const std::string big = dir.File("big.ini");
    // Stretched to one byte over the limit. The start is still a valid section, so the check below
    // shows that nothing of a file that is too large is taken in, not even its beginning.
    fs::resize_file(WriteText(big, "[A]\nk=1\n"), TIniFile::kMaxFileSize + 1);
    TIniFile large(big);
    EXPECT_EQ(large.LoadResult(), TIniFile::TLoadResult::TooLarge);
    EXPECT_FALSE(large.SectionExists("A"));

    // Exactly at the limit, and with entries far apart, the file is read whole.
    const std::string full = dir.File("full.ini");
    std::string text = "[A]\nfirst=1\n; " + std::string(40000, 'x') + "\n[B]\nlast=2\n";
    // The 3 stands for the "; " before the filler and the line end after it, so the text comes out
    // at exactly the limit.
    text += "; " + std::string(TIniFile::kMaxFileSize - text.size() - 3, 'y') + "\n";
    ASSERT_EQ(text.size(), TIniFile::kMaxFileSize);
    TIniFile atLimit(WriteText(full, text));
    EXPECT_EQ(atLimit.LoadResult(), TIniFile::TLoadResult::Ok);
    EXPECT_EQ(atLimit.ReadInteger("A", "first", 0), 1);
    EXPECT_EQ(atLimit.ReadInteger("B", "last", 0), 2);
}

// Whoever can write to the folder could plant a link at the temporary name; the
// commit must replace the target and leave the link's destination alone, also when
// the destination does not exist yet (the commit would otherwise create it).
TEST(IniFile, CommitNeverWritesThroughALinkAtTheTemporaryName) {
    for (TCommitMode mode : {TCommitMode::Durable, TCommitMode::Atomic}) {
        for (bool victimExists : {true, false}) {
            SCOPED_TRACE(std::string(mode == TCommitMode::Durable ? "durable" : "atomic") +
                         (victimExists ? ", existing victim" : ", dangling link"));
            TTempDir dir;
            const std::string target = dir.File("data.csv");
            const std::string victim = dir.File("victim.txt");
            WriteText(target, "old");
            if (victimExists)
                WriteText(victim, "precious");
            // The temporary name is already taken by a link to the victim. Opening it for writing
            // in the ordinary way would follow the link.
            fs::create_symlink(victim, CommitTempName(target));

            std::string error;
            ASSERT_TRUE(CommitFile(target, "new content", error, mode)) << error;
            EXPECT_EQ(ReadText(target), "new content");
            // Renaming the planted link over the target would also show the right content if the
            // victim had been overwritten, so the target itself must not be a link.
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
            // symlink_status looks at the link itself. A plain exists would follow a dangling link
            // and report nothing there, hiding a leftover.
            EXPECT_FALSE(fs::exists(fs::symlink_status(CommitTempName(target))));
            if (victimExists)
                EXPECT_EQ(ReadText(victim), "precious");
            else
                EXPECT_FALSE(fs::exists(victim));
        }
    }
}

// Replacing an existing file, again and again (data.csv every packet): the file
// keeps its permission bits, a link keeps pointing at the replaced file, no
// temporary file stays behind, and a directory in the target's place is refused and
// left alone whatever way the names are put in place.
TEST(IniFile, CommitReplacesInPlaceKeepsBitsAndLinksAndRefusesADirectory) {
    for (TCommitMode mode : {TCommitMode::Durable, TCommitMode::Atomic}) {
        SCOPED_TRACE(mode == TCommitMode::Durable ? "durable" : "atomic");
        TTempDir dir;
        const std::string real = dir.File("real.csv");
        const std::string link = dir.File("data.csv");
        WriteText(real, "old");
        fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // A relative link, which resolves against the folder it lies in and not the working
        // folder.
        fs::create_symlink("real.csv", link);
        std::string error;
        // From the second round on, the file being replaced is one the commit itself put there, so
        // the permission bits have to be carried over each time.
        for (int i = 0; i < 3; ++i) {
            const std::string content = "line " + std::to_string(i);
            ASSERT_TRUE(CommitFile(link, content, error, mode)) << error;
            EXPECT_EQ(ReadText(real), content);
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(link)));
        EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        // The temporary name is looked for beside the real file, since that is what gets replaced
        // when the target is a link.
        EXPECT_FALSE(fs::exists(fs::symlink_status(CommitTempName(real))));
        // Just the real file and the link: this also catches leftovers under a name other than
        // CommitTempName's.
        EXPECT_EQ(std::distance(fs::directory_iterator(dir.Path()), fs::directory_iterator()), 2);

        const std::string folder = dir.File("folder.csv");
        fs::create_directory(folder);
        // With a file inside, the test can tell a folder left alone from one that was removed and
        // made again.
        WriteText(folder + "/inside", "kept");
        EXPECT_FALSE(CommitFile(folder, "text", error, mode));
        EXPECT_EQ(ReadText(folder + "/inside"), "kept");
        EXPECT_FALSE(fs::exists(fs::symlink_status(CommitTempName(folder))));

        // A plain file (no link in the way) keeps its bits too.
        const std::string plain = dir.File("plain.csv");
        WriteText(plain, "old");
        fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
        ASSERT_TRUE(CommitFile(plain, "new", error, mode)) << error;
        EXPECT_EQ(ReadText(plain), "new");
        EXPECT_EQ(fs::status(plain).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
}

TEST(IniFile, UpdateFileReplacesWholeAndIgnoresLeftoverTemp) {
    TTempDir dir;
    const std::string name = dir.File("x.ini");
    WriteText(name, "[A]\nk=old\n");
    // Stands for a save that broke off midway. The load must take the old but whole file, and the
    // next save must get past the leftover and clear it away.
    WriteText(CommitTempName(name), "[A]\nk=half written by a crash");

    TIniFile ini(name);
    EXPECT_EQ(ini.ReadString("A", "k", ""), "old");
    ini.WriteString("A", "k", "new");
    std::string error;
    ASSERT_TRUE(ini.UpdateFile(error)) << error;
    EXPECT_EQ(ReadText(name), "[A]\nk=new\n");
    EXPECT_FALSE(fs::exists(CommitTempName(name)));

    // A file that cannot be replaced is left as it was.
    TIniFile nowhere(dir.File("no/such/folder/x.ini"));
    // A file that is missing can still be edited in memory; the failure shows only on saving,
    // because UpdateFile does not create the folders on the way.
    nowhere.WriteString("A", "k", "v");
    EXPECT_FALSE(nowhere.UpdateFile(error));
    EXPECT_FALSE(error.empty());
}

/*
 * Checks the parsing of server lines, server-list files, login answers and the time factor without
 * opening a connection. ReadServerList yields whole lines and SplitServerLine takes one apart, so
 * a malformed line survives the reading and shows only when it is split. The file test needs the
 * temporary working directory; the others pass their input directly.
 */
#include "SkerraServers.h"
#include "SenderTestSupport.h"
#include "SkerraRun.h"

#include "BrevioServices.h"

namespace {

struct TLineCase {
    std::string Line;
    std::string Host;
    int Port;
};

TEST(SkerraServerLine, SplitsHostAndPort) {
    const TLineCase cases[] = {
        {"cwop.aprs.net,14580", "cwop.aprs.net", 14580},
        {"cwop.aprs.net 14580", "cwop.aprs.net", 14580}, // a blank separates too
        {"  10.0.0.7\t,  23 ", "10.0.0.7", 23},          // blanks and tabs around items
        {"host,14580,ignored,more", "host", 14580},      // further items are ignored
        {"\"my host\",23", "my host", 23},               // quotes keep blanks
        {"\"a,\"\"b\"\",c\",+7", "a,\"b\",c", 7},        // quoted comma and doubled quote
        {"host", "host", -1},                            // no port
        {"host,", "host", -1},                           // empty port item
        {"host,,14580", "host", -1},                     // the second item is empty
        {"host,abc", "host", -1},                        // not an integer
        {"host,14580x", "host", -1},                     // trailing text
        {"host,0x17", "host", -1},                       // only decimal
        {"host,99999999999", "host", -1},                // does not fit an integer
        {"host,-5", "host", -5},                         // negative stays negative
        {",14580", "", 14580},                           // empty host
        {"   ", "", -1},                                 // a line of blanks
    };
    for (const auto& c : cases) {
        TServerAddress address = SplitServerLine(c.Line);
        EXPECT_EQ(address.Host, c.Host) << "line: " << c.Line;
        EXPECT_EQ(address.Port, c.Port) << "line: " << c.Line;
    }
}

class SkerraServerFile : public TWorkDirTest {};

TEST_F(SkerraServerFile, ReadsLinesOfEveryEndingAndDropsEmptyOnes) {
    struct TCase {
        std::string Content;
        std::vector<std::string> Lines;
    };
    // CR LF may count as one ending or two with the same result, because empty lines are dropped.
    // The byte-order mark is a literal of its own: a hex escape takes every hex digit that
    // follows, so the "a" of "a,1" would otherwise join \xBF.
    const TCase cases[] = {
        {"a,1\r\nb,2\r\n", {"a,1", "b,2"}},
        {"a,1\nb,2", {"a,1", "b,2"}},
        {"a,1\rb,2\r", {"a,1", "b,2"}},
        {"\r\n\r\na,1\n\n\rb,2\r\n\r\n", {"a,1", "b,2"}},
        {"a,1\r\n  \r\nb,2", {"a,1", "  ", "b,2"}}, // blanks only: kept, it is a (bad) server
        {"\xEF\xBB\xBF"
         "a,1\r\n",
         {"a,1"}}, // byte-order mark at the start
        {"", {}},
        {"\r\n\n\r", {}},
    };
    for (const auto& c : cases) {
        WriteFileText("list.txt", c.Content);
        EXPECT_EQ(ReadServerList("list.txt"), c.Lines) << "content: " << c.Content;
    }
    // A list that cannot be read looks the same as an empty one, and the run meets both with the
    // built-in servers.
    EXPECT_TRUE(ReadServerList("missing.txt").empty());
    std::filesystem::create_directory("folder");
    EXPECT_TRUE(ReadServerList("folder").empty());
}

TEST(SkerraServerLine, BuiltInListIsPrimaryOn14580ThenFallbackOn23) {
    auto list = BuiltInServerList();
    ASSERT_EQ(list.size(), 2u);
    TServerAddress first = SplitServerLine(list[0]);
    TServerAddress second = SplitServerLine(list[1]);
    EXPECT_EQ(first.Host, SKERRA_SERVER_PRIMARY);
    EXPECT_EQ(first.Port, 14580);
    EXPECT_EQ(second.Host, SKERRA_SERVER_FALLBACK);
    EXPECT_EQ(second.Port, 23);
}

TEST(SkerraLogin, StatusWordIsReadAsAWordOfItsOwn) {
    struct TCase {
        std::string Answer;
        bool Unverified;
    };
    // False does not mean verified: an empty answer and "verifiedx" give it too. The status counts
    // in its place after the callsign, on a logresp line that need not come first.
    const TCase cases[] = {
        {"# logresp N0CALL verified, server T2TEST\r\n", false},
        {"# logresp N0CALL unverified, server T2TEST\r\n", true},
        {"# logresp N0CALL unverified\r\n", true},
        {"# aprsc 2.1.10\r\n# logresp CW0001 unverified, server CWOP-1\r\n", true},
        {"# logresp N0CALL verified, server unverified\r\n", false}, // the server's name is no status
        {"# logresp N0CALL verifiedx, server X\r\n", false},
        {"# logresponse N0CALL unverified, server X\r\n", false},
        {"# note: unverified users cannot post\r\n", false}, // not a login answer
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LoginUnverified(c.Answer), c.Unverified) << "answer: " << c.Answer;
}

TEST(SkerraLogin, LinesAndMask) {
    EXPECT_EQ(LoginLine("N0CALL", "12345"), "user N0CALL pass 12345 vers brevio 1.2.3\r\n");
    std::string masked = MaskedLoginLine("N0CALL", "12345");
    EXPECT_EQ(masked.find("12345"), std::string::npos);
    EXPECT_EQ(masked, "user N0CALL pass ***** vers brevio 1.2.3\r\n");
    // The mask also covers -1, the passcode with which a run accepts an unverified login.
    EXPECT_EQ(MaskedLoginLine("N0CALL", "-1").find("-1"), std::string::npos);
}

TEST(SkerraTimeScale, OnlyShortensAndFallsBackToNormal) {
    struct TCase {
        const char* Text;
        double Scale;
    };
    // A factor above 0 and up to 1 is kept, but raised to 0.001 if smaller, as "1e-9" is. "2"
    // would lengthen the waits and gives 1, as does text that is not wholly a number, such as
    // "0.1x".
    const TCase cases[] = {
        {nullptr, 1.0}, {"", 1.0},    {"0.1", 0.1},  {"1", 1.0},      {"0.5", 0.5}, {"2", 1.0},   {"0", 1.0},
        {"-0.5", 1.0},  {"abc", 1.0}, {"0.1x", 1.0}, {"1e-9", 0.001}, {"nan", 1.0}, {"inf", 1.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(ParseTimeScale(c.Text), c.Scale) << "text: " << (c.Text ? c.Text : "(none)");
}

} // namespace

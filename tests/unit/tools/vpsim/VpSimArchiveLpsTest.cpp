// The simulated console's archive exchange byte by byte (DMP, DMPAFT) and its
// LPS streams of LOOP2 packets.
#include "VpSimFixture.h"
#include "uVpSimArchive.h"

#include <gtest/gtest.h>

namespace {

const std::string kAck(1, '\x06');

uint16_t W(const std::string& p, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8);
}

std::string DateBlock(uint16_t date, uint16_t time) {
    std::string b;
    for (uint16_t v : {date, time}) {
        b.push_back(static_cast<char>(v & 0xFF));
        b.push_back(static_cast<char>(v >> 8));
    }
    return TNumUtils::AppendCRC(b);
}

TEST_F(VpSimTest, DmpAftAnswersTheDateBlockAndSendsAPagePerAck) {
    Wake();
    // Three days of five-minute records: 864, the newest at the last five minutes' end.
    ASSERT_EQ(console.Archive().Count(), 864);
    const std::string newest = console.Archive().Record(863);
    const std::string tenthNewest = console.Archive().Record(854);

    EXPECT_EQ(Send("DMPAFT\n"), kAck);
    std::string bad = DateBlock(W(tenthNewest, 0), W(tenthNewest, 2));
    bad[5] = static_cast<char>(bad[5] ^ 1);
    EXPECT_EQ(Send(bad), "!");

    EXPECT_EQ(Send("DMPAFT\n"), kAck);
    const std::string header = Send(DateBlock(W(tenthNewest, 0), W(tenthNewest, 2)));
    ASSERT_EQ(header.size(), 7u);
    EXPECT_EQ(header[0], '\x06');
    EXPECT_TRUE(CrcOk(header.substr(1)));
    // Records 855 to 863: pages 171 and 172, from index 0 of the first.
    EXPECT_EQ(W(header, 1), 2);
    EXPECT_EQ(W(header, 3), 0);

    const std::string first = Send(kAck);
    ASSERT_EQ(first.size(), 267u);
    EXPECT_TRUE(CrcOk(first));
    EXPECT_EQ(first[0], 0); // sequence number
    EXPECT_EQ(first.substr(1, 52), console.Archive().Record(855));
    // NAK: the same page again.
    EXPECT_EQ(Send("\x15"), first);
    const std::string second = Send(kAck);
    ASSERT_EQ(second.size(), 267u);
    EXPECT_EQ(second[0], 1);
    EXPECT_EQ(second.substr(1 + 3 * 52, 52), newest);
    EXPECT_EQ(second.substr(1 + 4 * 52, 52), std::string(52, '\xFF')); // never written
    // The download is over; the console hears commands again.
    EXPECT_EQ(Send("TEST\n"), "TEST\n\r");

    // Nothing after the newest record: no pages.
    EXPECT_EQ(Send("DMPAFT\n"), kAck);
    const std::string none = Send(DateBlock(W(newest, 0), W(newest, 2)));
    ASSERT_EQ(none.size(), 7u);
    EXPECT_EQ(W(none, 1), 0);
}

TEST_F(VpSimTest, DmpSendsAllPagesAndEscEndsIt) {
    Wake();
    EXPECT_EQ(Send("DMP\n"), kAck);
    for (int page = 0; page < 3; ++page) {
        const std::string p = Send(kAck);
        ASSERT_EQ(p.size(), 267u) << page;
        EXPECT_TRUE(CrcOk(p));
        EXPECT_EQ(p.substr(1, 52), console.Archive().Record(page * 5));
    }
    EXPECT_EQ(Send("\x1B"), "");
    EXPECT_EQ(Send("TEST\n"), "TEST\n\r");
}

struct TLpsCase {
    const char* Command;
    std::vector<int> Types; // packet types in order; empty: refused with "!"
};

class VpSimLps : public VpSimTest, public ::testing::WithParamInterface<TLpsCase> {};

TEST_P(VpSimLps, StreamsLoopAndLoop2AsAsked) {
    const TLpsCase& c = GetParam();
    Wake();
    const std::string out = Send(c.Command, 20000);
    if (c.Types.empty()) {
        EXPECT_EQ(out, "!");
        return;
    }
    ASSERT_EQ(out.substr(0, 1), "\x06");
    const std::vector<std::string> packets = Packets(out);
    ASSERT_EQ(packets.size(), c.Types.size());
    const TVpSimWeatherState& s = console.Weather().State();
    for (size_t i = 0; i < packets.size(); ++i) {
        const std::string& p = packets[i];
        EXPECT_TRUE(CrcOk(p)) << i;
        EXPECT_EQ(p[4], c.Types[i]) << i;
        EXPECT_EQ(p.substr(95, 2), "\n\r");
        if (c.Types[i] != 1)
            continue;
        // LOOP2: the ten-minute average in tenths beside the whole-mph one; dew point; sums; pressures.
        EXPECT_NEAR(W(p, 18) / 10.0, static_cast<uint8_t>(p[15]), 1.0) << i;
        // The ten-minute gust in whole mph (not tenths), at least the ten-minute average.
        EXPECT_NEAR(W(p, 22), s.Gust10MinMph, 0.5) << i;
        EXPECT_GE(W(p, 22) * 10 + 5, W(p, 18)) << i;
        EXPECT_NEAR(static_cast<int16_t>(W(p, 30)), s.DewPointF, 2.0) << i;
        EXPECT_LE(W(p, 52), W(p, 54)); // 15 minutes within the hour
        EXPECT_LE(W(p, 54), W(p, 58)); // the hour within the day
        EXPECT_EQ(static_cast<uint8_t>(p[60]), 2);
        EXPECT_LT(W(p, 67), W(p, 7));       // station pressure below sea level above sea level
        EXPECT_NEAR(W(p, 69), W(p, 7), 60); // the altimeter setting near the sea-level reading
    }
}

INSTANTIATE_TEST_SUITE_P(Masks, VpSimLps,
                         ::testing::Values(TLpsCase{"LPS 2 3\n", {1, 1, 1}},
                                           TLpsCase{"LPS 3 4\n", {0, 1, 0, 1}}, TLpsCase{"LPS 1 2\n", {0, 0}},
                                           TLpsCase{"LPS 4 2\n", {}}, TLpsCase{"LPS 2\n", {}}));

} // namespace

// Each fault the simulated console shows on demand.
#include "VpSimFixture.h"

#include <gtest/gtest.h>

namespace {
const std::string kVerReply = "\n\rOK\n\rMay  1 2012\n\r";
}

TEST_F(VpSimTest, SilentConsoleAnswersNothingAndStreamsNothing) {
    console.Faults().Silent = true;
    EXPECT_EQ(Send("\n"), "");
    EXPECT_EQ(Send("VER\n"), "");
    // Twelve seconds would hold a whole five-packet stream, whose last packet is due after eight,
    // so an empty result means that nothing was streamed rather than that it was cut short.
    EXPECT_EQ(Send("LOOP 5\n", 12000), "");
    console.Faults().Silent = false;
    EXPECT_EQ(Send("\n"), "\n\r");
}

TEST_F(VpSimTest, LateRepliesLeaveLateAndInOrder) {
    Wake();
    console.Faults().LateMs = 700;
    // The first wait ends 20 ms before the 700 ms delay is up and the next 40 ms step passes it,
    // so the pair brackets the delay without depending on the timer's exact tick.
    EXPECT_EQ(Send("VER\n", 680), "");
    clock.Advance(40);
    EXPECT_EQ(out, kVerReply);
    // A stream's ACK and first packet are late; the packets keep their beat after that.
    Send("LOOP 2\n", 680);
    EXPECT_EQ(out, "");
    clock.Advance(40);
    EXPECT_EQ(Packets(out).size(), 1u);
    EXPECT_EQ(out[0], '\x06');
    clock.Advance(2000);
    EXPECT_EQ(Packets(out).size(), 2u);
}

TEST_F(VpSimTest, CrcFaultBreaksTheShareOfBlocksAsked) {
    Wake();
    console.Faults().CrcRate = 1.0;
    auto packets = Packets(Send("LOOP 3\n", 5000));
    ASSERT_EQ(packets.size(), 3u);
    for (const auto& p : packets)
        EXPECT_FALSE(CrcOk(p));
    Wake();
    const std::string time = Send("GETTIME\n");
    ASSERT_EQ(time.size(), 9u);
    // The check starts at the second byte because the ACK in front is not covered by the CRC; the
    // eight bytes are the six of the time and the two of the CRC.
    EXPECT_FALSE(TNumUtils::CheckCRC(time, 2, 8));
    // Text replies have no CRC and stay as they are.
    EXPECT_EQ(Send("VER\n"), kVerReply);

    console.Faults().CrcRate = 0.25;
    console.Options().LoopIntervalMs = 100;
    packets = Packets(Send("LOOP 400\n", 41000));
    ASSERT_EQ(packets.size(), 400u);
    int bad = 0;
    for (const auto& p : packets)
        bad += !CrcOk(p);
    // A quarter of 400 packets is 100. With independent draws the standard deviation is about 9,
    // so limits 40 away on either side leave ample room for chance.
    EXPECT_GT(bad, 60);
    EXPECT_LT(bad, 140);
    // The counter runs over the whole test: the 3 packets of the first stream, 1 GETTIME block,
    // and the bad ones of the long stream. VER adds nothing.
    EXPECT_EQ(console.Stats().CorruptedCrcs, static_cast<uint64_t>(bad) + 3 + 1);
}

TEST_F(VpSimTest, GarbageComesBeforeTheReplyAndLooksLikeNoReply) {
    Wake();
    console.Faults().GarbageRate = 1.0;
    for (int i = 0; i < 20; ++i) {
        const std::string reply = Send("VER\n");
        ASSERT_GT(reply.size(), kVerReply.size());
        EXPECT_LE(reply.size(), kVerReply.size() + 8);
        EXPECT_EQ(reply.substr(reply.size() - kVerReply.size()), kVerReply);
        const std::string noise = reply.substr(0, reply.size() - kVerReply.size());
        // Noise must not contain a line end, an ACK, a refusal or the L that opens a packet, or a
        // reader could take it for the start of a reply. The explicit length of 5 covers the whole
        // set.
        EXPECT_EQ(noise.find_first_of(std::string("\n\r\x06!L", 5)), std::string::npos);
    }
    const auto packets = Packets(Send("LOOP 3\n", 5000));
    ASSERT_EQ(packets.size(), 3u);
    for (const auto& p : packets)
        EXPECT_TRUE(CrcOk(p));
    // One ACK and three packets make 298 bytes; more than that shows that the stream got noise
    // too, although the packets stayed whole.
    EXPECT_GT(out.size(), 1 + 3 * 99u);
}

TEST_F(VpSimTest, ChunkFaultSplitsRepliesIntoSpacedPieces) {
    Wake();
    console.Faults().ChunkSize = 5;
    console.Faults().ChunkGapMs = 30;
    // 19 bytes: four pieces, 30 ms apart.
    EXPECT_EQ(Send("VER\n", 1), "\n\rOK\n");
    EXPECT_EQ(pieces.size(), 1u);
    clock.Advance(200);
    EXPECT_EQ(out, kVerReply);
    // The pieces hold 5, 5, 5 and 4 bytes. The last leaves about 90 ms after the first, well
    // within the 200 ms wait.
    ASSERT_EQ(pieces.size(), 4u);
    for (const auto& p : pieces)
        EXPECT_LE(p.size(), 5u);
    // The ACK, then the packet in twenty pieces, whole in the end.
    const auto packets = Packets(Send("LOOP 1\n", 2000));
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(CrcOk(packets[0]));
    // The ACK goes out as a piece of its own, then the 99 bytes as nineteen pieces of 5 and one of
    // 4.
    EXPECT_EQ(pieces.size(), 21u);
}

TEST_F(VpSimTest, RejectFaultAnswersTheNamedCommandsWithBang) {
    Wake();
    console.Faults().Reject = {"BARDATA", "LOOP"};
    EXPECT_EQ(Send("BARDATA\n"), "!");
    EXPECT_EQ(Send("LOOP 10\n", 5000), "!");
    EXPECT_EQ(Send("VER\n"), kVerReply);
    console.Faults().Reject = {"*"};
    EXPECT_EQ(Send("VER\n"), "!");
    EXPECT_EQ(Send("\n"), "\n\r") << "the wake-up is never refused";
    // BARDATA, LOOP and the VER refused through the "*" entry; the line end is not counted.
    EXPECT_EQ(console.Stats().Rejected, 3u);
}

TEST_F(VpSimTest, DropFaultAsksToCloseTheLinkAfterNPacketsOnEveryLink) {
    Wake();
    console.Faults().DropAfter = 3;
    const auto packets = Packets(Send("LOOP 150\n", 20000));
    EXPECT_EQ(packets.size(), 3u);
    EXPECT_EQ(drops, 1);
    EXPECT_FALSE(console.Streaming());
    // The front end closes the link; the next link is served and dropped again after three.
    console.Disconnected();
    console.Connected();
    Wake();
    EXPECT_EQ(Packets(Send("LOOP 2\n", 5000)).size(), 2u);
    EXPECT_EQ(drops, 1);
    Wake();
    // The count belongs to the link, not to the stream: the two packets of the stream before plus
    // this one make three, and the drop follows.
    EXPECT_EQ(Packets(Send("LOOP 5\n", 10000)).size(), 1u);
    EXPECT_EQ(drops, 2);
}

TEST_F(VpSimTest, StopFaultEndsEveryStreamSilentlyAfterNPackets) {
    Wake();
    console.Faults().StopAfter = 4;
    EXPECT_EQ(Packets(Send("LOOP 10\n", 30000)).size(), 4u);
    EXPECT_FALSE(console.Streaming());
    // The console still answers, and the next stream stops the same way.
    EXPECT_EQ(Send("\n"), "\n\r");
    EXPECT_EQ(Packets(Send("LOOP 10\n", 30000)).size(), 4u);
    EXPECT_EQ(Packets(Send("LOOP 3\n", 30000)).size(), 3u) << "a shorter stream ends on its own";
    // Unlike the drop count, this one starts again with each stream. Only the two LOOP 10 streams
    // were cut at four; the LOOP 3 stream never reached the limit and is not counted.
    EXPECT_EQ(console.Stats().StreamsStopped, 2u);
}

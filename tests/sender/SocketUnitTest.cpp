#include "SocketUnit.h"
#include "FakeAprsServer.h"
#include "SocketPlatform.h"

#include <gtest/gtest.h>

namespace {

// Waits for the bytes themselves: reads whatever has arrived and, while the text
// holds fewer than `bytes` bytes and the connection is up, blocks until more arrive.
// The limit only ends a test whose bytes never come.
std::string ReceiveAtLeast(TClientSocket& socket, size_t bytes) {
    constexpr int LimitMs = 5000;
    std::string all;
    while (socket.Connected) {
        std::string part;
        socket.ReceiveText(part);
        all += part;
        if (all.size() >= bytes || !socket.Connected)
            break;
        short revents = 0;
        if (SocketOs::PollOne(socket.Handle, POLLIN, LimitMs, revents) <= 0)
            break;
    }
    return all;
}

TEST(TClientSocket, FailedConnectsLeaveItDisconnected) {
    TClientSocket socket;
    socket.Connect("127.0.0.1", ClosedLoopbackPort());
    EXPECT_FALSE(socket.Connected);
    socket.Connect("", 14580);
    EXPECT_FALSE(socket.Connected);
    // A port beyond 16 bits must not wrap round onto some other port.
    TFakeAprsServer server({.Greeting = "# hello there\r\n"});
    socket.Connect("127.0.0.1", server.Port() + 65536);
    EXPECT_FALSE(socket.Connected);
    EXPECT_EQ(server.Connections(), 0);
    // Receiving and sending on a closed object fail quietly.
    std::string text = "stale";
    socket.ReceiveText(text);
    EXPECT_EQ(text, "");
    EXPECT_EQ(socket.SendText("x"), -1);
    socket.Close();
    socket.Close();
    EXPECT_FALSE(socket.Connected);
}

TEST(TClientSocket, TalksToAPeerFoundByName) {
    TFakeAprsServer server({.Greeting = "# greeting 123\r\n", .Answer = "# answer\r\n"});
    TClientSocket socket;
    socket.Connect("localhost", server.Port());
    ASSERT_TRUE(socket.Connected);
    EXPECT_EQ(socket.HostName, "localhost");
    EXPECT_EQ(ReceiveAtLeast(socket, 16), "# greeting 123\r\n");
    EXPECT_EQ(socket.SendText(""), 0);
    EXPECT_EQ(socket.SendText("login\r\n"), 7);
    EXPECT_EQ(ReceiveAtLeast(socket, 10), "# answer\r\n");
    socket.Close();
    EXPECT_FALSE(socket.Connected);
    EXPECT_EQ(server.Received(), "login\r\n");
}

TEST(TClientSocket, SilentPeerGivesEmptyTextAndStaysUsable) {
    TFakeAprsServer server({.Answer = "# answer\r\n"});
    TClientSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.Connected);
    std::string text = "stale";
    socket.ReceiveText(text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(socket.Connected);
    EXPECT_EQ(socket.SendText("login\n"), 6);
    EXPECT_EQ(ReceiveAtLeast(socket, 10), "# answer\r\n");
}

TEST(TClientSocket, PeerEndingTheConnectionClosesOurSide) {
    TFakeAprsServer server({.CloseAtOnce = true});
    TClientSocket socket;
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.Connected);
    EXPECT_EQ(ReceiveAtLeast(socket, 1), "");
    EXPECT_FALSE(socket.Connected);
    EXPECT_EQ(socket.SendText("late\r\n"), -1);
}

TEST(TClientSocket, CloseGivesUpOnAPeerThatNeverEnds) {
    TFakeAprsServer server({.Greeting = "# greeting 123\r\n", .HoldOpen = true});
    TClientSocket socket;
    socket.SetCloseLimitMs(50);
    socket.Connect("127.0.0.1", server.Port());
    ASSERT_TRUE(socket.Connected);
    socket.Close();
    EXPECT_FALSE(socket.Connected);
    // The object can be used again at once.
    TFakeAprsServer other({});
    socket.Connect("127.0.0.1", other.Port());
    EXPECT_TRUE(socket.Connected);
}

} // namespace

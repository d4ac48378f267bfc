// The TCP transport over a real loopback connection to a QTcpServer that the
// test drives: how bytes arrive (joined, split, early), a write the far end
// never takes, a refused connection and a far end that closes.
#include "IntegrationSupport.h"
#include "uCommQtSocket.h"
#include "uDiagnostic.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>

namespace {

std::string LoopPacket(char fill) {
    std::string p = "LOO" + std::string(92, fill) + "\n\r" + "cc";
    return p;
}

// Runs the event loop for a while (real time, short).
void Pump(int ms) {
    WaitFor([] { return false; }, ms);
}

struct TRead {
    std::string Data;
    std::string Error;
};

class CommQtSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
        comm = std::make_unique<TCommQtSocket>("127.0.0.1", server.serverPort());
        comm->OnConnect = TCommStatusEvent([this](TComm*, const std::string& e) { connects.push_back(e); });
        comm->OnDisconnect =
            TCommStatusEvent([this](TComm*, const std::string& e) { disconnects.push_back(e); });
        comm->OnRead =
            TCommReadEvent([this](TComm*, const std::string& d, const std::string& e, bool& keep, uint32_t&) {
                reads.push_back({d, e});
                keep = static_cast<int>(reads.size()) < keepFor;
            });
        comm->OnWrite = TCommStatusEvent([this](TComm*, const std::string& e) { writes.push_back(e); });
    }
    void TearDown() override { comm.reset(); }

    // Opens the link and takes the far end's socket.
    void Open() {
        comm->Connect();
        ASSERT_TRUE(WaitFor([&] { return !connects.empty() && server.hasPendingConnections(); }, 3000));
        ASSERT_EQ(connects[0], "");
        ASSERT_TRUE(comm->IsConnected());
        peer.reset(server.nextPendingConnection());
        peer->setParent(nullptr);
    }
    void Send(const std::string& bytes) {
        peer->write(bytes.data(), static_cast<qint64>(bytes.size()));
        peer->flush();
    }

    QTcpServer server;
    std::unique_ptr<QTcpSocket> peer;
    std::unique_ptr<TCommQtSocket> comm;
    std::vector<std::string> connects, disconnects, writes;
    std::vector<TRead> reads;
    int keepFor = 0;
};

TEST_F(CommQtSocketTest, TwoPacketsInOneChunkAreTwoReadEvents) {
    Open();
    keepFor = 2;
    comm->AddPktDef("LOO", "", 99);
    comm->ReadString(3000);
    Send("\x06" + LoopPacket('a') + LoopPacket('b'));
    ASSERT_TRUE(WaitFor([&] { return reads.size() == 2; }, 3000));
    EXPECT_EQ(reads[0].Data, LoopPacket('a'));
    EXPECT_EQ(reads[1].Data, LoopPacket('b'));
    EXPECT_EQ(reads[1].Error, "");
}

TEST_F(CommQtSocketTest, PacketSplitAcrossManyChunks) {
    Open();
    comm->AddPktDef("LOO", "", 99);
    comm->ReadString(5000);
    const std::string packet = LoopPacket('s');
    for (size_t pos = 0; pos < packet.size(); pos += 9) {
        Send(packet.substr(pos, 9));
        Pump(5); // let each piece travel on its own
    }
    ASSERT_TRUE(WaitFor([&] { return !reads.empty(); }, 3000));
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Data, packet);
    EXPECT_EQ(reads[0].Error, "");
}

TEST_F(CommQtSocketTest, ReplyAlreadyWaitingIsMatchedWhenTheReadStarts) {
    Open();
    Send("\n\r");
    Pump(200); // the bytes arrive while nobody reads
    comm->AddPktDef("\n\r", "", 2);
    comm->ReadString(5000);
    // Matched within the call, not after the next arrival or the time-out.
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].Data, "\n\r");
    EXPECT_EQ(reads[0].Error, "");
}

// A far end that talks unasked fills no more than the bound: the bytes are taken
// from the socket and all but the first few KB dropped. A waiting read still gets
// what arrived before it, in order, ahead of what comes later.
TEST_F(CommQtSocketTest, UnaskedBytesAreBoundedAndAWaitingReadTakesThemFirst) {
    Open();
    Send(std::string(20000, 'x'));
    ASSERT_TRUE(WaitFor([&] { return comm->RxBuffer.size() >= kCommMaxUnreadBytes; }, 3000));
    Pump(200);
    EXPECT_EQ(comm->RxBuffer, std::string(kCommMaxUnreadBytes, 'x'));
    EXPECT_EQ(peer->bytesToWrite(), 0);

    comm->ClearBuffers();
    Send("hello");
    ASSERT_TRUE(WaitFor([&] { return comm->RxBuffer == "hello"; }, 3000));
    Send(" world");
    std::string text;
    EXPECT_TRUE(comm->ReadStringWait(text, 11, 3000));
    EXPECT_EQ(text, "hello world");
    EXPECT_EQ(comm->RxBuffer, "");
}

TEST_F(CommQtSocketTest, WriteTheFarEndNeverTakesTimesOut) {
    Open();
    // The far end takes nothing: a bounded read buffer stops its socket reading from
    // the kernel once full, however fast this machine drains loopback, so the kernel
    // buffers fill and the rest stays with the writer.
    peer->setReadBufferSize(4096);
    peer->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    comm->WriteString(std::string(64 * 1024 * 1024, 'x'), 300);
    ASSERT_TRUE(WaitFor([&] { return !writes.empty(); }, 5000));
    EXPECT_EQ(writes[0], "Timed out");
    // Closing does not wait for the bytes still held.
    comm->Disconnect();
    EXPECT_FALSE(comm->IsConnected());
    ASSERT_EQ(disconnects.size(), 1u);
    EXPECT_EQ(writes.size(), 1u);
}

TEST_F(CommQtSocketTest, RefusedConnectionReportsTheError) {
    const quint16 port = server.serverPort();
    server.close();
    TCommQtSocket refused("127.0.0.1", port);
    std::vector<std::string> results;
    refused.OnConnect = TCommStatusEvent([&](TComm*, const std::string& e) { results.push_back(e); });
    refused.Connect();
    ASSERT_TRUE(WaitFor([&] { return !results.empty(); }, 5000));
    EXPECT_NE(results[0], "");
    EXPECT_FALSE(refused.IsConnected());
    refused.ReadString(100);
    EXPECT_FALSE(refused.Reading()); // precondition 1: nothing starts on a closed link
}

TEST_F(CommQtSocketTest, FarEndThatClosesIsADisconnectInGoodOrder) {
    Open();
    comm->AddPktDef("LOO", "", 99);
    comm->ReadString(400);
    peer->close();
    ASSERT_TRUE(WaitFor([&] { return !disconnects.empty(); }, 3000));
    EXPECT_EQ(disconnects[0], "");
    EXPECT_FALSE(comm->IsConnected());
    // The read under way ends by its time-out, once.
    ASSERT_TRUE(WaitFor([&] { return !reads.empty(); }, 3000));
    EXPECT_EQ(reads[0].Error, "Timed out");
    Pump(100);
    EXPECT_EQ(reads.size(), 1u);
    // Closing a closed link reports at once.
    comm->Disconnect();
    EXPECT_EQ(disconnects.size(), 2u);
}

TEST_F(CommQtSocketTest, ConnectOnAnOpenLinkAndASecondReadChangeNothing) {
    Open();
    comm->Connect();
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1], "");
    EXPECT_FALSE(server.hasPendingConnections()); // no second connection was made
    comm->AddPktDef("!", "", 1);
    comm->ReadString(3000);
    comm->ReadString(10); // reported as precondition 2 and ignored
    Pump(100);
    EXPECT_TRUE(reads.empty());
    Send("!");
    ASSERT_TRUE(WaitFor([&] { return !reads.empty(); }, 3000));
    EXPECT_EQ(reads[0].Data, "!");
}

} // namespace

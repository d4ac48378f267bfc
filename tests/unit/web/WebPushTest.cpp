// The web server's push channel (/api/live): each packet to every client, the
// newest message only for a client too slow to take them, the answer to the newest
// ping only for one that never reads, and the limit on push clients beside plain HTTP.
#include "WebServerFixture.h"

#include <gtest/gtest.h>

namespace {
using namespace webtest;

class WebPushTest : public WebServerTest {};

TEST_F(WebPushTest, PushClientsGetEachPacketAndOnlyLivePushes) {
    Stream(1);
    QWebSocket client;
    std::vector<QJsonObject> got;
    QObject::connect(&client, &QWebSocket::textMessageReceived,
                     [&](const QString& m) { got.push_back(QJsonDocument::fromJson(m.toUtf8()).object()); });
    int pongs = 0;
    QObject::connect(&client, &QWebSocket::pong, [&] { ++pongs; });
    client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
    ASSERT_TRUE(PumpUntil([&] { return got.size() == 1; })) << "the current values at once";
    for (int i = 0; i < 3; ++i) {
        // The WebSocket layer's own frames (a pong here) and the messages share the
        // connection without cutting into each other.
        client.ping();
        const int before = packets;
        ASSERT_TRUE(clock.AdvanceUntil([&] { return packets > before; }, 10000, 100));
        ASSERT_TRUE(PumpUntil([&] { return got.size() == static_cast<size_t>(2 + i); }));
        EXPECT_EQ(got.back().value("time_ms").toInteger(), WebJson::UnixMs(shell->CurLoop()->Time));
    }
    ASSERT_TRUE(PumpUntil([&] { return pongs == 3; }));
    QWebSocket elsewhere;
    elsewhere.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/somewhere").arg(port)));
    PumpUntil([&] { return elsewhere.state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(elsewhere.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(web->PushClients(), 1u);
    // A page that leaves closes with a close frame: answered, and the client is gone.
    client.close(QWebSocketProtocol::CloseCodeGoingAway);
    ASSERT_TRUE(PumpUntil([&] { return web->PushClients() == 0; }));
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway) << "our close echoes the page's";
}

// Decodes the unmasked text frames a server sends after its handshake reply;
// returns the last complete one.
QByteArray LastFrame(const QByteArray& data) {
    QByteArray last;
    int at = data.indexOf("\r\n\r\n");
    if (at < 0)
        return last;
    at += 4;
    while (at + 2 <= data.size()) {
        int64_t length = static_cast<uint8_t>(data[at + 1]) & 0x7F;
        int head = 2;
        if (length == 126) {
            if (at + 4 > data.size())
                break;
            length = (static_cast<uint8_t>(data[at + 2]) << 8) | static_cast<uint8_t>(data[at + 3]);
            head = 4;
        }
        if (at + head + length > data.size())
            break;
        last = data.mid(at + head, static_cast<int>(length));
        at += head + static_cast<int>(length);
    }
    return last;
}

TEST(WebSocketTextFrame, LengthTakesOneThreeOrNineBytes) {
    const struct {
        int Size;
        QByteArray Head;
    } cases[] = {
        {0, QByteArray("\x81\x00", 2)},
        {125, QByteArray("\x81\x7D", 2)},
        {126, QByteArray("\x81\x7E\x00\x7E", 4)},
        {65535, QByteArray("\x81\x7E\xFF\xFF", 4)},
        {65536, QByteArray("\x81\x7F\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
    };
    for (const auto& c : cases) {
        const QByteArray payload(c.Size, 'v');
        const QByteArray frame = WebSocketTextFrame(payload);
        EXPECT_EQ(frame.left(c.Head.size()).toHex(), c.Head.toHex()) << c.Size;
        EXPECT_EQ(frame.mid(c.Head.size()), payload) << c.Size;
    }
}

TEST_F(WebPushTest, ASlowPushClientGetsTheNewestMessageNeverAQueue) {
    Stream(1);
    QTcpSocket slow;
    // Qt takes at most a byte and the kernel keeps a small window: the buffers on the
    // way fill up after a few messages.
    slow.setReadBufferSize(1);
    slow.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 2048);
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    slow.write("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return web->PushClients() == 1; }));
    const int64_t message = Get(port, "/api/current").Body.size();
    int64_t most = 0;
    for (int i = 0; i < 1000; ++i) {
        const int before = packets;
        ASSERT_TRUE(clock.AdvanceUntil([&] { return packets > before; }, 10000, 100));
        PumpUntil([] { return true; });
        most = std::max(most, web->PushBacklogBytes());
    }
    EXPECT_GT(most, 0) << "the client did fall behind";
    EXPECT_LE(most, 3 * message) << "at most the message in the socket and the newest one held back";
    // Now the client reads: the last message it gets is the newest packet's.
    slow.setReadBufferSize(0);
    QByteArray in;
    const QByteArray want = QByteArray::number(static_cast<qint64>(WebJson::UnixMs(shell->CurLoop()->Time)));
    PumpUntil([&] {
        in += slow.readAll();
        return LastFrame(in).contains("\"time_ms\":" + want);
    });
    EXPECT_TRUE(LastFrame(in).contains("\"time_ms\":" + want));
    EXPECT_LT(in.size(), 100 * message) << "1000 packets came, far fewer messages went";
}

TEST_F(WebPushTest, PushClientsBeyondTheirLimitAreTurnedAwayAndPlainHttpIsServedBeside) {
    Stream(1);
    web->Listener().MaxPushClients = 3;
    web->Listener().MaxConnections = 2;
    std::vector<std::unique_ptr<QWebSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<QWebSocket>());
        clients.back()->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
        // One at a time: a handshake counts against the HTTP slots only while it lasts.
        ASSERT_TRUE(PumpUntil([&] { return web->PushClients() == clients.size(); }));
    }
    // The fourth is told to try again later (close code 1013), as a browser reads it.
    QTcpSocket fourth;
    fourth.connectToHost(QHostAddress::LocalHost, port);
    fourth.write("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    QByteArray in;
    PumpUntil([&] {
        in += fourth.readAll();
        return in.contains(QByteArray("\x88", 1));
    });
    const int close = in.indexOf(QByteArray("\x88", 1));
    ASSERT_GE(close, 0) << in.toStdString();
    EXPECT_EQ(in.mid(close + 2, 2).toHex(), "03f5") << "1013";
    EXPECT_EQ(web->PushClients(), 3u);
    PumpUntil([&] { return web->Listener().HttpConnections() == 0; });
    EXPECT_EQ(web->Listener().HttpConnections(), 0);
    EXPECT_EQ(Get(port, "/healthz").Status, 200) << "the push clients leave HTTP its slots";
}

// A client frame as a browser sends it: masked.
QByteArray ClientFrame(uint8_t opcode, const QByteArray& payload) {
    QByteArray f;
    f.append(char(0x80 | opcode));
    f.append(char(0x80 | payload.size()));
    const char mask[4] = {0x11, 0x22, 0x33, 0x44};
    f.append(mask, 4);
    for (int i = 0; i < payload.size(); ++i)
        f.append(char(payload[i] ^ mask[i % 4]));
    return f;
}

TEST_F(WebPushTest, PingsOfAClientThatNeverReadsGetTheNewestPongOnly) {
    Stream(1);
    QTcpSocket slow;
    slow.setReadBufferSize(1);
    slow.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(PumpUntil([&] { return slow.state() == QAbstractSocket::ConnectedState; }));
    slow.write("GET /api/live HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return web->PushClients() == 1; }));
    // 20,000 pings of 100 bytes (2 MB), the last one marked.
    int64_t most = 0;
    for (int batch = 0; batch < 20; ++batch) {
        QByteArray pings;
        for (int i = 0; i < 1000; ++i)
            pings += ClientFrame(0x9, QByteArray(100, batch == 19 && i == 999 ? 'z' : 'p'));
        slow.write(pings);
        PumpUntil([&] { return slow.bytesToWrite() == 0; }, 2000);
        most = std::max(most, web->PushBacklogBytes());
    }
    PumpUntil([] { return false; }, 200);
    most = std::max(most, web->PushBacklogBytes());
    const int64_t message = Get(port, "/api/current").Body.size();
    EXPECT_LE(most, 3 * message) << "a message in the socket, the newest one and the newest pong held back";
    // Reading now: far fewer pongs than pings, and the last one answers the last ping.
    slow.setReadBufferSize(0);
    QByteArray in;
    PumpUntil([&] {
        in += slow.readAll();
        return in.contains(QByteArray(100, 'z'));
    });
    EXPECT_TRUE(in.contains(QByteArray(1, char(0x8A)) + char(100) + QByteArray(100, 'z')))
        << in.size() << " backlog " << web->PushBacklogBytes() << " " << in.count(QByteArray(100, 'p')) << " "
        << in.count("time_ms");
    EXPECT_LT(in.count(QByteArray(1, char(0x8A)) + char(100) + QByteArray(100, 'p')), 10000);
    EXPECT_EQ(web->PushClients(), 1u);
}

} // namespace

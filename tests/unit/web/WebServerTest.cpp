// The web server against the in-process console simulator: the shell runs in
// virtual time, the clients are real loopback sockets. Checked: what each endpoint
// answers and that no secret is in any answer, the health rule as packets stop,
// GET only, the limits (request heads over 8 KiB, the 65th connection, idle
// connections, hostile request lines), and the push channel, including a client
// too slow to take its messages.
#include "ScratchDataFolder.h"
#include "VirtualTime.h"

#include "uCommVpSim.h"
#include "uLoop.h"
#include "uSettings.h"
#include "uShell.h"
#include "uVpSimConsole.h"
#include "uWebJson.h"
#include "uWebListener.h"
#include "uWebServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

QCoreApplication& App() {
    static int argc = 1;
    static char name[] = "unit_web";
    static char* argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    return app;
}

// Runs the event loop until done() or a generous safety limit (a hung server
// fails the test instead of hanging it). Only loopback I/O is waited for here;
// the shell's time moves only when the test advances the virtual clock.
bool PumpUntil(const std::function<bool()>& done, int limitMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        // Wait for the sockets, woken at least every 20 ms to look at the limit.
        QTimer::singleShot(20, [] {});
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

struct THttpReply {
    int Status = 0;
    QByteArray Head;
    QByteArray Body;
    bool Closed = false; // the server closed the connection
};

// Sends raw bytes and reads one reply (by Content-Length) or until the server closes.
THttpReply Exchange(uint16_t port, const QByteArray& raw, bool waitForClose = false) {
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    THttpReply r;
    // A refused connection may be over before it is ever seen connected.
    if (!PumpUntil([&] {
            return s.state() != QAbstractSocket::HostLookupState &&
                   s.state() != QAbstractSocket::ConnectingState;
        }))
        return r;
    if (!raw.isEmpty())
        s.write(raw);
    QByteArray in;
    auto complete = [&] {
        in += s.readAll();
        const int end = in.indexOf("\r\n\r\n");
        if (end < 0)
            return s.state() == QAbstractSocket::UnconnectedState;
        const QByteArray head = in.left(end);
        const int at = head.toLower().indexOf("content-length:");
        if (at < 0)
            return s.state() == QAbstractSocket::UnconnectedState;
        const int length = head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toInt();
        return in.size() >= end + 4 + length;
    };
    PumpUntil(complete);
    const int end = in.indexOf("\r\n\r\n");
    r.Head = end >= 0 ? in.left(end) : in;
    r.Body = end >= 0 ? in.mid(end + 4) : QByteArray();
    const QList<QByteArray> words = r.Head.split(' ');
    if (words.size() > 1)
        r.Status = words[1].toInt();
    if (waitForClose)
        PumpUntil([&] { return s.state() == QAbstractSocket::UnconnectedState; }, 1000);
    r.Closed = s.state() == QAbstractSocket::UnconnectedState;
    return r;
}

THttpReply Get(uint16_t port, const QByteArray& path) {
    return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
}

QJsonObject Json(const THttpReply& r) {
    return QJsonDocument::fromJson(r.Body).object();
}

class WebServerTest : public VirtualTimeTest {
protected:
    WebServerTest() {
        App();
        // Secrets the server must never give away.
        TSettings::Instance().WunderPassword = "wu-Secret-4471";
        TSettings::Instance().AprsPasscode = "28731";
        console.Options().LoopIntervalMs = 2000;
        console.Archive().Clear();
        TCommVpSim::InstallFactory(console);
        shell = std::make_unique<TShell>();
        shell->OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) { ++packets; });
        web = std::make_unique<TWebServer>(*shell);
        EXPECT_TRUE(web->Start("127.0.0.1", 0)) << log.Dump();
        port = web->Port();
    }
    ~WebServerTest() override {
        web.reset();
        shell.reset();
        QCoreApplication::processEvents();
        TCommFactory::Set(nullptr);
    }
    void Stream(int count) {
        shell->FormCreate();
        ASSERT_TRUE(clock.AdvanceUntil([&] { return packets >= count; }, 120000, 100)) << log.Dump();
    }

    TScratchDataFolder folder{"brevio-web"};
    const fs::path& dir = folder.Path();
    TVpSimConsole console;
    std::unique_ptr<TShell> shell;
    std::unique_ptr<TWebServer> web;
    uint16_t port = 0;
    int packets = 0;
};

TEST_F(WebServerTest, EveryEndpointAnswersFromTheShellAndNoneGivesAwayASecret) {
    Stream(3);
    struct TCase {
        const char* Path;
        int Status;
        const char* Type;
    };
    for (const TCase& c :
         {TCase{"/", 200, "text/html"}, TCase{"/app.js", 200, "text/javascript"},
          TCase{"/uPlot.iife.min.js", 200, "text/javascript"}, TCase{"/api/current", 200, "application/json"},
          TCase{"/api/stats", 200, "application/json"}, TCase{"/api/history", 200, "application/json"},
          TCase{"/api/history?fields=temp_out,rain&step=600", 200, "application/json"},
          TCase{"/api/history?fields=password", 400, "application/json"},
          TCase{"/api/history?from=yesterday", 400, "application/json"},
          TCase{"/healthz", 200, "application/json"}, TCase{"/api/live", 426, "application/json"},
          TCase{"/Tolvane.ini", 404, "application/json"}, TCase{"/../Tolvane.ini", 404, ""}}) {
        SCOPED_TRACE(c.Path);
        const THttpReply r = Get(port, c.Path);
        EXPECT_EQ(r.Status, c.Status) << r.Head.toStdString();
        EXPECT_TRUE(r.Head.contains(QByteArray("Content-Type: ") + c.Type)) << r.Head.toStdString();
        for (const char* secret : {"wu-Secret-4471", "28731"})
            EXPECT_FALSE(r.Body.contains(secret)) << secret;
    }
    const QJsonObject current = Json(Get(port, "/api/current"));
    const QJsonObject temp = current.value("values").toObject().value("temp_out").toObject();
    EXPECT_NEAR(temp.value("value").toDouble(), shell->CurLoop()->Sensors.TempOut, 0.051);
    EXPECT_EQ(temp.value("unit").toString(), "°F");
    EXPECT_EQ(current.value("time_ms").toInteger(), WebJson::UnixMs(shell->CurLoop()->Time));
    EXPECT_FALSE(current.value("station").toObject().value("model").isNull());
    EXPECT_FALSE(Json(Get(port, "/api/stats")).value("values").toObject().isEmpty());
}

TEST_F(WebServerTest, HealthFollowsThePackets) {
    THttpReply r = Get(port, "/healthz");
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(Json(r).value("reason").toString(), "no packet received yet");
    EXPECT_EQ(Get(port, "/api/current").Status, 503);
    Stream(2);
    EXPECT_EQ(Get(port, "/healthz").Status, 200);
    console.Faults().Silent = true;
    clock.Advance(60000);
    EXPECT_EQ(Get(port, "/healthz").Status, 200) << "a minute old is still healthy";
    clock.Advance(3000);
    r = Get(port, "/healthz");
    EXPECT_EQ(r.Status, 503);
    EXPECT_TRUE(Json(r).value("reason").toString().startsWith("last packet 6")) << r.Body.toStdString();
}

TEST_F(WebServerTest, OnlyGetIsServed) {
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        const THttpReply r =
            Exchange(port, QByteArray(method) + " /api/current HTTP/1.1\r\nHost: x\r\n"
                                                "Content-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.Status, 405);
        EXPECT_TRUE(r.Head.contains("Allow: GET"));
    }
}

TEST_F(WebServerTest, RequestHeadsOver8KiBAreRefusedAndTheServerServesOn) {
    auto head = [](int size) {
        QByteArray h = "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: ";
        h += QByteArray(size - h.size() - 4, 'a');
        return h + "\r\n\r\n";
    };
    EXPECT_EQ(Exchange(port, head(8192)).Status, 503) << "8 KiB exactly is served (unhealthy: no packets)";
    for (int size : {8193, 64 * 1024, 1024 * 1024}) {
        SCOPED_TRACE(size);
        const THttpReply r = Exchange(port, head(size), true);
        EXPECT_EQ(r.Status, 431);
        EXPECT_TRUE(r.Closed);
    }
    EXPECT_EQ(web->Listener().Oversized(), 3);
    EXPECT_EQ(Get(port, "/healthz").Status, 503);
}

TEST_F(WebServerTest, MalformedRequestsAreSurvived) {
    for (const QByteArray& raw :
         {QByteArray("GARBAGE\r\n\r\n"), QByteArray("GET\r\n\r\n"), QByteArray("GET / HTTP/9.9\r\n\r\n"),
          QByteArray("\x00\x01\x02\xff\r\n\r\n", 8), QByteArray("GET /api/current HTTP/1.1\r\nHost\r\n\r\n"),
          QByteArray("GET /%%%/ HTTP/1.1\r\nHost: x\r\n\r\n"),
          QByteArray("GET /api/history?from=1&to=999999999999999999999 HTTP/1.1\r\nHost: x\r\n\r\n")}) {
        SCOPED_TRACE(raw.toStdString());
        const THttpReply r = Exchange(port, raw);
        EXPECT_TRUE(r.Closed || r.Status > 0) << "answered or closed, not left hanging";
    }
    EXPECT_EQ(Get(port, "/healthz").Status, 503);
}

TEST_F(WebServerTest, The65thConnectionIsRefusedAndRoomComesBackAsConnectionsClose) {
    std::vector<std::unique_ptr<QTcpSocket>> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(std::make_unique<QTcpSocket>());
        open.back()->connectToHost(QHostAddress::LocalHost, port);
    }
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().OpenConnections() == 64; }));
    // The refusal comes before any request (one sent would race the close).
    THttpReply r = Exchange(port, {});
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(r.Body, "too many connections\n");
    EXPECT_EQ(web->Listener().Refused(), 1);
    open.pop_back();
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().OpenConnections() == 63; }));
    r = Get(port, "/healthz");
    EXPECT_EQ(Json(r).value("status").toString(), "stale") << "served again";
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "further ones are refused"), 1);
}

TEST_F(WebServerTest, IdleConnectionsAreClosedAfter30sButPushClientsStay) {
    Stream(1);
    QTcpSocket idle;
    idle.connectToHost(QHostAddress::LocalHost, port);
    QTcpSocket busy;
    busy.connectToHost(QHostAddress::LocalHost, port);
    QWebSocket push;
    push.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
    ASSERT_TRUE(PumpUntil([&] { return web->PushClients() == 1 && web->Listener().OpenConnections() == 3; }));
    // A byte a second keeps no connection open: only whole requests count.
    for (int i = 0; i < 20; ++i) {
        idle.write("G");
        clock.Advance(1000);
        PumpUntil([] { return true; });
    }
    busy.write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return busy.bytesAvailable() > 0; }));
    clock.Advance(15000); // 35 s after the start, 15 s after busy's request
    PumpUntil([&] { return idle.state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(idle.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(busy.state(), QAbstractSocket::ConnectedState);
    clock.Advance(20000);
    PumpUntil([&] { return busy.state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(busy.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(push.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(web->PushClients(), 1u);
}

TEST_F(WebServerTest, PushClientsGetEachPacketAndOnlyLivePushes) {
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

TEST_F(WebServerTest, ASlowPushClientGetsTheNewestMessageNeverAQueue) {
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

} // namespace

TEST_F(WebServerTest, AlarmsListsTheActiveAndRecentAlarmsAndThePageHasItsBanner) {
    // A frost level above any temperature the simulator makes trips at the first packet.
    TSettings::Instance().FrostEnabled = true;
    TSettings::Instance().FrostBelow = 200;
    Stream(2);
    const THttpReply r = Get(port, "/api/alarms");
    EXPECT_EQ(r.Status, 200);
    const QJsonObject doc = Json(r);
    const QJsonArray active = doc.value("active").toArray();
    ASSERT_EQ(active.size(), 1) << r.Body.toStdString();
    const QJsonObject frost = active.at(0).toObject();
    EXPECT_EQ(frost.value("key").toString(), "Frost");
    EXPECT_TRUE(frost.value("active").toBool());
    EXPECT_EQ(frost.value("threshold").toDouble(), 200);
    EXPECT_TRUE(frost.value("text").toString().startsWith("Frost: ")) << r.Body.toStdString();
    EXPECT_EQ(doc.value("recent").toArray().size(), 1);
    EXPECT_TRUE(Get(port, "/").Body.contains("alarms.js"));
    const THttpReply script = Get(port, "/alarms.js");
    EXPECT_EQ(script.Status, 200);
    EXPECT_TRUE(script.Body.contains("api/alarms"));
    TSettings::Instance().FrostEnabled = false;
    TSettings::Instance().FrostBelow = 32;
}

// The web server against the in-process console simulator: the shell runs in
// virtual time, the clients are real loopback sockets. Checked: what each endpoint
// answers and that no secret is in any answer, the health rule as packets stop,
// GET and HEAD only, the limits (request heads over 8 KiB, a full server making
// room, head and keep-alive times, hostile request lines, pipelining clients that do
// not read), Connection: close, HTTP/1.0 and encoded times, and the assets'
// compression and validators, history steps across 1970. The push channel is in
// WebPushTest.cpp.
#include "WebServerFixture.h"

#include "uHistoryKeeper.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace {
using namespace webtest;

TEST_F(WebServerTest, EveryEndpointAnswersFromTheShellAndNoneGivesAwayASecret) {
    Stream(3);
    struct TCase {
        const char* Path;
        int Status;
        const char* Type;
    };
    // The refusals differ by cause: 400 for a query that cannot be used, 426 for a plain GET on
    // the push address, 404 for a path that is not served.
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
        // These must be the same texts the constructor put into the settings, or the search proves
        // nothing.
        for (const char* secret : {"wu-Secret-4471", "28731"})
            EXPECT_FALSE(r.Body.contains(secret)) << secret;
    }
    const QJsonObject current = Json(Get(port, "/api/current"));
    const QJsonObject temp = current.value("values").toObject().value("temp_out").toObject();
    // The tolerance leaves room for rounding to one decimal: 71.25 sent as 71.3 is 0.05 off, and
    // the last 0.001 covers floating-point error.
    EXPECT_NEAR(temp.value("value").toDouble(), shell->CurLoop()->Sensors.TempOut, 0.051);
    EXPECT_EQ(temp.value("unit").toString(), "°F");
    // An exact match is possible because virtual time stands still between the request and the
    // check, so no newer packet can replace CurLoop.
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
    // From here the age of the last packet grows with the clock: about 60 s at the first check and
    // about 63 s at the second, so the limit has to lie between them.
    console.Faults().Silent = true;
    clock.Advance(60000);
    EXPECT_EQ(Get(port, "/healthz").Status, 200) << "a minute old is still healthy";
    clock.Advance(3000);
    r = Get(port, "/healthz");
    EXPECT_EQ(r.Status, 503);
    // The prefix accepts an age in the sixties, as the exact figure depends on how soon after the
    // last packet the console fell silent.
    EXPECT_TRUE(Json(r).value("reason").toString().startsWith("last packet 6")) << r.Body.toStdString();
}

TEST_F(WebServerTest, OnlyGetIsServed) {
    for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
        SCOPED_TRACE(method);
        // There is no packet yet, so a GET of this path would give 503; the 405 shows that the
        // method is judged before the data.
        const THttpReply r =
            Exchange(port, QByteArray(method) + " /api/current HTTP/1.1\r\nHost: x\r\n"
                                                "Content-Length: 0\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(r.Status, 405);
        EXPECT_TRUE(r.Head.contains("Allow: GET"));
    }
}

TEST_F(WebServerTest, RequestHeadsOver8KiBAreRefusedAndTheServerServesOn) {
    // Builds a head of exactly the given size, the closing blank line included. The fixed part is
    // 58 bytes long, so 8192 takes 8192 - 58 - 4 = 8130 bytes of padding.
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
    // One for each of the three sizes in the loop; the head of exactly 8192 bytes is not counted.
    EXPECT_EQ(web->Listener().Oversized(), 3);
    EXPECT_EQ(Get(port, "/healthz").Status, 503);
}

TEST_F(WebServerTest, MalformedRequestsAreSurvived) {
    // The binary case gives its length, 8, because the constructor would otherwise stop at the
    // leading zero byte and nothing would be sent.
    for (const QByteArray& raw :
         {QByteArray("GARBAGE\r\n\r\n"), QByteArray("GET\r\n\r\n"), QByteArray("GET / HTTP/9.9\r\n\r\n"),
          QByteArray("\x00\x01\x02\xff\r\n\r\n", 8), QByteArray("GET /api/current HTTP/1.1\r\nHost\r\n\r\n"),
          QByteArray("GET /%%%/ HTTP/1.1\r\nHost: x\r\n\r\n"),
          QByteArray("GET /api/history?from=1&to=999999999999999999999 HTTP/1.1\r\nHost: x\r\n\r\n")}) {
        SCOPED_TRACE(raw.toStdString());
        const THttpReply r = Exchange(port, raw);
        // A request left hanging runs into the time limit of Exchange with Status 0 and the
        // connection still open, which fails here.
        EXPECT_TRUE(r.Closed || r.Status > 0) << "answered or closed, not left hanging";
    }
    EXPECT_EQ(Get(port, "/healthz").Status, 503);
}

// A connection that has asked for something and read its answer (an idle keep-alive).
std::unique_ptr<QTcpSocket> KeepAlive(uint16_t port) {
    auto s = std::make_unique<QTcpSocket>();
    s->connectToHost(QHostAddress::LocalHost, port);
    s->write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    QByteArray in;
    PumpUntil([&] {
        in += s->readAll();
        return in.contains("\r\n\r\n") && in.endsWith("}");
    });
    return s;
}

// A client that pipelines requests and never reads: its answers pile up until the
// server stops reading from it.
std::unique_ptr<QTcpSocket> NeverReads(uint16_t port, int requests) {
    auto s = std::make_unique<QTcpSocket>();
    s->setReadBufferSize(1);
    s->connectToHost(QHostAddress::LocalHost, port);
    PumpUntil([&] { return s->state() == QAbstractSocket::ConnectedState; });
    QByteArray many;
    for (int i = 0; i < requests; ++i)
        many += i % 2 ? "GET /favicon.svg HTTP/1.1\r\nHost: x\r\n\r\n"
                      : "GET /app.js HTTP/1.1\r\nHost: x\r\n\r\n";
    s->write(many);
    return s;
}

TEST_F(WebServerTest, AFullServerClosesIdleThenStalledConnectionsAndRefusesOnlyWhenAllAreBusy) {
    // 63 idle keep-alives and one client stalled in its head fill the 64 slots.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 63; ++i)
        idle.push_back(KeepAlive(port));
    QTcpSocket stalled;
    stalled.connectToHost(QHostAddress::LocalHost, port);
    stalled.write("GET /heal");
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().HttpConnections() == 64; }));
    // A new viewer takes an idle keep-alive's place, not the stalled one's...
    EXPECT_EQ(Json(Get(port, "/healthz")).value("status").toString(), "stale") << "served";
    EXPECT_EQ(web->Listener().Evicted(), 1);
    EXPECT_EQ(stalled.state(), QAbstractSocket::ConnectedState);
    int closed = 0;
    PumpUntil([&] {
        closed = 0;
        for (auto& s : idle)
            closed += s->state() == QAbstractSocket::UnconnectedState;
        return closed == 1;
    });
    EXPECT_EQ(closed, 1);
    // ...and with only stalled heads left, the one stalled the longest goes.
    idle.clear();
    clock.Advance(1000); // the stalled one is now the oldest by a second
    std::vector<std::unique_ptr<QTcpSocket>> heads;
    for (int i = 0; i < 63; ++i) {
        heads.push_back(std::make_unique<QTcpSocket>());
        heads.back()->connectToHost(QHostAddress::LocalHost, port);
        heads.back()->write("GET /");
    }
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().HttpConnections() == 64; }));
    EXPECT_EQ(Json(Get(port, "/healthz")).value("status").toString(), "stale") << "served";
    PumpUntil([&] { return stalled.state() == QAbstractSocket::UnconnectedState; });
    EXPECT_EQ(stalled.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(web->Listener().Refused(), 0);
    heads.clear();
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().HttpConnections() == 0; }));

    // Only when every slot is answering someone is a new connection refused.
    web->Listener().MaxConnections = 3;
    std::vector<std::unique_ptr<QTcpSocket>> busy;
    for (int i = 0; i < 3; ++i)
        busy.push_back(NeverReads(port, 400));
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().Paused() == 3; })) << web->Listener().Paused();
    const THttpReply r = Exchange(port, {});
    EXPECT_EQ(r.Status, 503);
    EXPECT_EQ(r.Body, "too many connections\n");
    EXPECT_EQ(web->Listener().Refused(), 1);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "further ones are refused"), 1);
    busy.pop_back();
    // The server learns that a client it reads no further from went away when it
    // looks again, every 50 ms.
    ASSERT_TRUE(PumpUntil([&] {
        clock.Advance(50);
        return web->Listener().HttpConnections() == 2;
    }));
    EXPECT_EQ(Json(Get(port, "/healthz")).value("status").toString(), "stale") << "served again";
}

TEST_F(WebServerTest, AHeadGetsTenSecondsAnIdleKeepAliveThirtyAndPushClientsStay) {
    Stream(1);
    QTcpSocket slow;
    slow.connectToHost(QHostAddress::LocalHost, port);
    QTcpSocket kept;
    kept.connectToHost(QHostAddress::LocalHost, port);
    QWebSocket push;
    push.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/live").arg(port)));
    ASSERT_TRUE(PumpUntil([&] { return web->PushClients() == 1 && web->Listener().OpenConnections() == 3; }));
    kept.write("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(PumpUntil([&] { return kept.bytesAvailable() > 0; }));
    // A byte a second keeps no head alive: only whole requests count.
    for (int i = 0; i < 13 && slow.state() == QAbstractSocket::ConnectedState; ++i) {
        slow.write("G");
        clock.Advance(1000);
        PumpUntil([&] { return slow.state() == QAbstractSocket::UnconnectedState; }, 50);
    }
    EXPECT_EQ(slow.state(), QAbstractSocket::UnconnectedState) << "closed 10 to 12 s after its first byte";
    EXPECT_EQ(web->Listener().HeadTimedOut(), 1);
    clock.Advance(15000); // 28 s after the answer
    PumpUntil([] { return true; });
    EXPECT_EQ(kept.state(), QAbstractSocket::ConnectedState)
        << "a keep-alive waits 30 s for its next request";
    // Closed at the first sweep (every 2 s) after its 30 s, wherever the sweeps fall.
    for (int i = 0; i < 6 && kept.state() != QAbstractSocket::UnconnectedState; ++i) {
        clock.Advance(1000);
        PumpUntil([&] { return kept.state() == QAbstractSocket::UnconnectedState; }, 50);
    }
    EXPECT_EQ(kept.state(), QAbstractSocket::UnconnectedState);
    EXPECT_EQ(push.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(web->PushClients(), 1u);
}

TEST_F(WebServerTest, PipelinedRequestsAreAnsweredInOrderAndAClientThatDoesNotReadIsReadNoFurther) {
    const int64_t answer = Get(port, "/app.js").Body.size();
    auto client = NeverReads(port, 2000);
    ASSERT_TRUE(PumpUntil([&] { return web->Listener().Paused() == 1; }));
    QTcpSocket* server = web->Listener().Connection(QHostAddress::LocalHost, client->localPort());
    ASSERT_NE(server, nullptr);
    // However long it waits, what waits for it stays bounded: what the server holds
    // back before it stops reading, and one answer more.
    for (int i = 0; i < 20; ++i)
        PumpUntil([] { return false; }, 20);
    EXPECT_LE(server->bytesToWrite(), web->Listener().MaxWaitingBytes + answer);
    // Now it reads: every answer comes, in the order asked.
    client->setReadBufferSize(0);
    QByteArray in;
    int answers = 0;
    bool inOrder = true;
    PumpUntil(
        [&] {
            // The server looks every 50 ms whether the client has caught up.
            if (web->Listener().PausedNow() > 0)
                clock.Advance(50);
            in += client->readAll();
            for (int end; (end = in.indexOf("\r\n\r\n")) >= 0;) {
                const QByteArray head = in.left(end);
                const int at = head.indexOf("Content-Length: ") + 16;
                const int length = head.mid(at, head.indexOf("\r\n", at) - at).toInt();
                if (in.size() < end + 4 + length)
                    break;
                const bool js = head.contains("text/javascript");
                inOrder = inOrder && js == (answers % 2 == 0);
                ++answers;
                in.remove(0, end + 4 + length);
            }
            return answers == 2000;
        },
        20000);
    EXPECT_EQ(answers, 2000) << "server: paused " << web->Listener().Paused() << " avail "
                             << server->bytesAvailable() << " towrite " << server->bytesToWrite()
                             << " blocked " << server->signalsBlocked() << " client unsent "
                             << client->bytesToWrite() << " state " << server->state();
    EXPECT_TRUE(inOrder);
}

TEST_F(WebServerTest, HeadCloseAndEncodedTimesAsClientsSendThem) {
    Stream(2);
    // HEAD: the GET answer's head, no body: the next answer follows the blank line.
    QTcpSocket raw;
    raw.connectToHost(QHostAddress::LocalHost, port);
    raw.write("HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\nConnection: "
              "close\r\n\r\n");
    QByteArray both;
    PumpUntil([&] {
        both += raw.readAll();
        return raw.state() == QAbstractSocket::UnconnectedState;
    });
    const int blank = both.indexOf("\r\n\r\n");
    ASSERT_GT(blank, 0) << both.toStdString();
    EXPECT_TRUE(both.startsWith("HTTP/1.1 200")) << both.toStdString();
    EXPECT_TRUE(both.left(blank).contains("Content-Length: 25")) << "the length the GET answer has";
    EXPECT_TRUE(both.mid(blank + 4).startsWith("HTTP/1.1 200")) << both.toStdString();
    EXPECT_TRUE(both.endsWith("}"));
    THttpReply r;
    // Connection: close and HTTP/1.0 close once answered, at once.
    for (const QByteArray& raw : {QByteArray("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"),
                                  QByteArray("GET /healthz HTTP/1.0\r\n\r\n")}) {
        SCOPED_TRACE(raw.toStdString());
        r = Exchange(port, raw, true);
        EXPECT_EQ(r.Status, 200);
        EXPECT_TRUE(r.Closed) << "closed within the second the test waits, not after 30 s";
    }
    r = Exchange(port, "GET /healthz HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true);
    EXPECT_FALSE(r.Closed) << "HTTP/1.0 with keep-alive stays open";
    // Times as browsers and Python encode them, and numbers out of range.
    const struct {
        const char* Query;
        int Status;
    } cases[] = {
        {"from=2026-06-15T12%3A00%3A00%2B02%3A00&to=2026-06-15T13%3A00%3A00Z", 200},
        {"from=2026-06-15T12:00:00+02:00&to=2026-06-15T13:00:00Z", 200}, // "+" read as a blank by forms
        {"from=2026-06-15T10%3A00%3A00.500Z&to=1781528400", 200},
        {"from_ms=1781517600000&to_ms=1781521200000", 200},
        {"step=2305843009213693952", 400}, // 2^61: step * 1000 wraps to 0
        {"step=4611686018427387904", 400}, // 2^62
        {"step=-1", 400},
        {"to=9223372036854775807", 400},
        {"from=-9223372036854775808", 400},
        {"to_ms=9223372036854775807", 400},
        {"from=0&to=253402300799&step=1", 400}, // too many steps
        {"from=0&to=253402300799&step=31536000000", 200},
        {"from=10000-01-01T00:00:00Z", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Query);
        r = Get(port, QByteArray("/api/history?") + c.Query);
        EXPECT_EQ(r.Status, c.Status) << r.Body.toStdString();
    }
    const QJsonObject doc =
        Json(Get(port, "/api/history?from=2026-06-15T12%3A00%3A00%2B02%3A00&to=1781528400"));
    EXPECT_EQ(doc.value("from_ms").toInteger(), 1781517600000);
    EXPECT_EQ(doc.value("to_ms").toInteger(), 1781528400000);
}

// Hourly steps of the store's records across 1970, asked for as the page asks: each
// step starts at or before its records (20-minute records, rain 0.01 in each, so a
// step's sum counts them).
TEST_F(WebServerTest, HistoryStepsAcross1970StartAtOrBeforeTheirRecords) {
    Stream(1);
    THistoryStore* store = shell->History() ? shell->History()->Store() : nullptr;
    ASSERT_TRUE(store) << log.Dump();
    std::vector<THistoryRecord> records;
    for (int64_t t = -14400 + 1200; t <= 14400; t += 1200) { // 1969-12-31 20:20 .. 1970-01-01 04:00
        THistoryRecord r;
        r.Time = t;
        r.Interval = 20;
        r.Values.fill(kHistoryNoData);
        r.Values[static_cast<size_t>(THistoryField::Rain)] = 0.01;
        records.push_back(r);
    }
    ASSERT_EQ(store->Insert(records), THistoryStatus::Ok) << store->LastError();
    const QJsonObject doc =
        Json(Get(port, "/api/history?from=1969-12-31T20%3A00%3A00Z&to=1970-01-01T04%3A00%3A01Z&step=3600&"
                       "fields=rain"));
    const QJsonArray times = doc.value("time_ms").toArray();
    const QJsonArray rain = doc.value("values").toObject().value("rain").toArray();
    ASSERT_EQ(times.size(), 9) << QJsonDocument(doc).toJson().toStdString();
    ASSERT_EQ(rain.size(), 9);
    for (qsizetype i = 0; i < times.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(times[i].toInteger(), (-14400 + 3600 * i) * 1000);
        // Records at 20 and 40 past in the first hour, three in each after, one at 04:00.
        const double records = i == 0 ? 2 : i == 8 ? 1 : 3;
        EXPECT_NEAR(rain[i].toDouble(), 0.01 * records, 1e-9);
    }
}

TEST_F(WebServerTest, AssetsGoCompressedWithValidatorsAndAnUnchangedCopyCostsA304) {
    THttpReply r = Exchange(port, "GET /app.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, deflate, br\r\n"
                                  "Connection: close\r\n\r\n");
    const THttpReply plain = Get(port, "/app.js");
    EXPECT_EQ(r.Status, 200);
    EXPECT_TRUE(r.Head.contains("Content-Encoding: deflate"));
    EXPECT_FALSE(plain.Head.contains("Content-Encoding"));
    EXPECT_LT(r.Body.size(), plain.Body.size() / 2);
    // A zlib stream, as "deflate" means: qUncompress takes it behind its length.
    QByteArray sized(4, 0);
    const auto n = static_cast<uint32_t>(plain.Body.size());
    sized[0] = char(n >> 24), sized[1] = char(n >> 16), sized[2] = char(n >> 8), sized[3] = char(n);
    EXPECT_EQ(qUncompress(sized + r.Body), plain.Body);
    const int at = plain.Head.indexOf("ETag: ") + 6;
    const QByteArray etag = plain.Head.mid(at, plain.Head.indexOf("\r\n", at) - at);
    ASSERT_TRUE(etag.startsWith('"')) << plain.Head.toStdString();
    EXPECT_TRUE(plain.Head.contains("Last-Modified: "));
    r = Exchange(port, "GET /app.js HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag +
                           "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.Status, 304);
    EXPECT_TRUE(r.Body.isEmpty());
    r = Exchange(port, "GET /style.css HTTP/1.1\r\nHost: x\r\nIf-None-Match: " + etag +
                           "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.Status, 200) << "another file's tag is no match";
    // The deflated form has a tag of its own, and it too names a good copy.
    const THttpReply deflated =
        Exchange(port, "GET /app.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: deflate\r\n"
                       "Connection: close\r\n\r\n");
    const int dat = deflated.Head.indexOf("ETag: ") + 6;
    const QByteArray dtag = deflated.Head.mid(dat, deflated.Head.indexOf("\r\n", dat) - dat);
    EXPECT_NE(dtag, etag);
    r = Exchange(port, "GET /app.js HTTP/1.1\r\nHost: x\r\nAccept-Encoding: deflate\r\nIf-None-Match: " +
                           dtag + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(r.Status, 304);
}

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

} // namespace

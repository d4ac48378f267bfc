// The HTTP getter against a small HTTP server on 127.0.0.1 that the test scripts:
// a good reply, an error status, a server that accepts but never answers, and
// replies over the size cap (announced, and sent without an announcement).
#include "IntegrationSupport.h"
#include "VirtualTime.h"
#include "uQtHttpGet.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

// Takes one request per connection and answers it as told: Reply is written once the
// request's head has arrived; an empty Reply never answers. Keeps the connection open
// after answering unless Close is set.
class TLocalHttpServer {
public:
    TLocalHttpServer() {
        mServer.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&mServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = mServer.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, [this, s] { Read(s); });
                QObject::connect(s, &QTcpSocket::disconnected, [this] { ++Disconnects; });
            }
        });
    }
    bool Listening() const { return mServer.isListening(); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(mServer.serverPort()); }

    QByteArray Reply;
    bool Close = false;
    std::string Request; // the head of the last request
    int Disconnects = 0;

private:
    void Read(QTcpSocket* s) {
        mHead += s->readAll();
        const qsizetype end = mHead.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request = mHead.left(end).toStdString();
        mHead.clear();
        if (Reply.isEmpty())
            return;
        s->write(Reply);
        if (Close)
            s->disconnectFromHost();
    }

    QTcpServer mServer;
    QByteArray mHead;
};

struct TOutcome {
    bool Done = false;
    std::string Body;
    std::string Error;
};

class QtHttpGetTest : public ::testing::Test {
protected:
    QtHttpGetTest() {
        getter.OnDoneString = THttpGet::TReplyEvent([this](THttpGet*, const std::string& body) {
            outcome = TOutcome{true, body, std::string()};
        });
        getter.OnError = THttpGet::TReplyEvent([this](THttpGet*, const std::string& error) {
            outcome = TOutcome{false, std::string(), error};
        });
    }
    // Starts a request and waits (real time, loopback) for its end.
    bool Fetch(const std::string& url, int waitMs = 5000) {
        outcome.reset();
        getter.URL = url;
        getter.Start();
        return WaitFor([this] { return outcome.has_value(); }, waitMs);
    }
    static QByteArray Response(const char* status, const QByteArray& body, bool announceLength = true) {
        QByteArray r = QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: text/plain\r\n";
        if (announceLength)
            r += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
        else
            r += "Connection: close\r\n";
        return r + "\r\n" + body;
    }

    TLogCapture log;
    TLocalHttpServer server;
    TQtHttpGet getter;
    std::optional<TOutcome> outcome;
};

TEST_F(QtHttpGetTest, ABodyIsDeliveredWithTheRequestAsAsked) {
    ASSERT_TRUE(server.Listening());
    server.Reply = Response("200 OK", "success\n");
    getter.Agent = "Brevio/9.9";
    ASSERT_TRUE(Fetch(server.Base() + "/weatherstation/update.php?ID=X&PASSWORD=p%20w"));
    EXPECT_TRUE(outcome->Done) << outcome->Error;
    EXPECT_EQ(outcome->Body, "success\n");
    EXPECT_EQ(server.Request.rfind("GET /weatherstation/update.php?ID=X&PASSWORD=p%20w HTTP/1.1\r\n", 0), 0u)
        << server.Request;
    EXPECT_NE(server.Request.find("User-Agent: Brevio/9.9\r\n"), std::string::npos) << server.Request;
    EXPECT_FALSE(getter.Busy());
}

TEST_F(QtHttpGetTest, FailuresAreReportedWithoutTheAddress) {
    ASSERT_TRUE(server.Listening());
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort());
    closed.close(); // nothing listens there any more
    const struct {
        const char* Name;
        QByteArray Reply;
        std::string Base;
        std::string Error;
    } cases[] = {
        {"error status", Response("500 Internal Server Error", "<html>oops</html>"), server.Base(),
         "HTTP status 500"},
        {"not found", Response("404 Not Found", ""), server.Base(), "HTTP status 404"},
        {"refused", QByteArray(), refused, "connection refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        server.Reply = c.Reply;
        ASSERT_TRUE(Fetch(c.Base + "/x?PASSWORD=secret"));
        EXPECT_FALSE(outcome->Done);
        EXPECT_EQ(outcome->Error, c.Error);
        EXPECT_EQ(outcome->Error.find("secret"), std::string::npos);
    }
    // The getter is free for the next request after a failure.
    server.Reply = Response("200 OK", "ok");
    ASSERT_TRUE(Fetch(server.Base() + "/again"));
    EXPECT_EQ(outcome->Body, "ok");
}

TEST_F(QtHttpGetTest, AServerThatNeverAnswersTimesOut) {
    ASSERT_TRUE(server.Listening());
    server.Reply.clear(); // takes the request, says nothing
    getter.TimeoutMs = 300;
    ASSERT_TRUE(Fetch(server.Base() + "/silent", 10000));
    EXPECT_FALSE(outcome->Done);
    EXPECT_EQ(outcome->Error, "timed out");
    EXPECT_NE(server.Request.find("GET /silent "), std::string::npos);
}

TEST_F(QtHttpGetTest, RepliesOverTheCapAreRefused) {
    ASSERT_TRUE(server.Listening());
    getter.MaxBodyBytes = 1000;
    const QByteArray atCap(1000, 'a');
    const QByteArray overCap(1001, 'b');
    const struct {
        const char* Name;
        QByteArray Reply;
        bool Done;
    } cases[] = {
        {"exactly the cap, announced", Response("200 OK", atCap), true},
        {"exactly the cap, up to the close", Response("200 OK", atCap, false), true},
        {"one byte over, announced", Response("200 OK", overCap), false},
        {"one byte over, up to the close", Response("200 OK", overCap, false), false},
        {"an error page over the cap", Response("500 Internal Server Error", overCap), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        log.Messages.clear();
        server.Reply = c.Reply;
        server.Close = true;
        ASSERT_TRUE(Fetch(server.Base() + "/list.txt"));
        EXPECT_EQ(outcome->Done, c.Done) << outcome->Error;
        if (c.Done) {
            EXPECT_EQ(outcome->Body, atCap.toStdString());
        } else {
            EXPECT_EQ(outcome->Error, "reply larger than 1000 bytes");
            EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "HTTP reply from 127.0.0.1 abandoned"), 1)
                << log.Dump();
        }
    }
}

TEST_F(QtHttpGetTest, AHugeReplyIsAbandonedWithoutWaitingForIt) {
    ASSERT_TRUE(server.Listening());
    getter.MaxBodyBytes = 64 * 1024;
    // 50 MB announced, the first 128 KB sent, and the connection kept open: the getter
    // must end it by itself rather than wait for (or hold) the rest.
    server.Reply = "HTTP/1.1 200 OK\r\nContent-Length: 52428800\r\n\r\n" + QByteArray(128 * 1024, 'x');
    ASSERT_TRUE(Fetch(server.Base() + "/huge"));
    EXPECT_FALSE(outcome->Done);
    EXPECT_EQ(outcome->Error, "reply larger than 65536 bytes");
    EXPECT_TRUE(log.Has("announced 52428800 bytes")) << log.Dump();
    EXPECT_TRUE(WaitFor([this] { return server.Disconnects > 0; }, 5000));

    // Without an announcement, bytes that keep coming are cut off at the cap, the
    // connection still open.
    log.Messages.clear();
    server.Reply = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + QByteArray(256 * 1024, 'y');
    ASSERT_TRUE(Fetch(server.Base() + "/endless"));
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->Done);
    EXPECT_EQ(outcome->Error, "reply larger than 65536 bytes");
    EXPECT_TRUE(log.Has("sent more")) << log.Dump();
}

} // namespace

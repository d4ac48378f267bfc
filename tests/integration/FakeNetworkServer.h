// A weather network's upload endpoint on 127.0.0.1, for tests: it takes each
// HTTP request whole (head and body), keeps it decoded for the test to check,
// and answers with what Respond gives. It can also misbehave as a hostile or
// broken server does: never answer, send a huge answer, or trickle one byte at
// a time without end.
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct TNetRequest {
    std::string Method;
    std::string Path;                           // decoded
    std::string RawTarget;                      // as sent
    std::map<std::string, std::string> Params;  // decoded query parameters
    std::map<std::string, std::string> Headers; // names in lower case
    std::string Body;
};

class TFakeNetworkServer {
public:
    enum class TMode { Answer, Silent, Huge, Trickle };

    TFakeNetworkServer() {
        mServer.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0);
        QObject::connect(&mServer, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = mServer.nextPendingConnection()) {
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s, buffer] { Read(s, *buffer); });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    bool Listening() const { return mServer.isListening(); }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(mServer.serverPort()); }

    static QByteArray Response(int status, const QByteArray& body, const QByteArray& type = "text/plain") {
        QByteArray r = "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Type: " + type +
                       "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
        return r;
    }

    TMode Mode = TMode::Answer;
    std::function<QByteArray(const TNetRequest&)> Respond = [](const TNetRequest&) {
        return Response(200, "success");
    };
    std::vector<TNetRequest> Requests;
    qint64 BytesSent = 0;

private:
    void Read(QTcpSocket* s, QByteArray& buffer) {
        buffer += s->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        TNetRequest r;
        const QList<QByteArray> lines = buffer.left(end).split('\n');
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon < 0)
                continue;
            const std::string name = line.left(colon).trimmed().toLower().toStdString();
            r.Headers[name] = line.mid(colon + 1).trimmed().toStdString();
            if (name == "content-length")
                length = line.mid(colon + 1).trimmed().toLongLong();
        }
        if (buffer.size() < end + 4 + length)
            return; // the body is still coming
        const QList<QByteArray> first = lines[0].trimmed().split(' ');
        r.Method = first.value(0).toStdString();
        r.RawTarget = first.value(1).toStdString();
        const QUrl url = QUrl::fromEncoded(first.value(1));
        r.Path = url.path(QUrl::FullyDecoded).toStdString();
        for (const auto& [k, v] : QUrlQuery(url).queryItems(QUrl::FullyDecoded))
            r.Params[k.toStdString()] = v.toStdString();
        r.Body = buffer.mid(end + 4, length).toStdString();
        buffer.clear();
        Requests.push_back(r);
        switch (Mode) {
        case TMode::Answer:
            Write(s, Respond(r));
            break;
        case TMode::Silent:
            break;
        case TMode::Huge: {
            // No length announced: the client learns the size only by reading.
            Write(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
            const QByteArray chunk(64 * 1024, 'x');
            for (int i = 0; i < 64 && s->state() == QAbstractSocket::ConnectedState; ++i)
                Write(s, chunk);
            break;
        }
        case TMode::Trickle: {
            Write(s, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n");
            auto* timer = new QTimer(s);
            QObject::connect(timer, &QTimer::timeout, s, [this, s] { Write(s, "s"); });
            timer->start(50);
            break;
        }
        }
    }
    void Write(QTcpSocket* s, const QByteArray& bytes) {
        if (s->state() != QAbstractSocket::ConnectedState)
            return;
        BytesSent += s->write(bytes);
    }

    QTcpServer mServer;
};

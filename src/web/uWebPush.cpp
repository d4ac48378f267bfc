// The push channel of the web server: the WebSocket clients at /api/live, what is
// sent to them (the newest message only, and the answer to the newest ping only) and
// what they send, which is read here rather than by the WebSocket layer.
#include "uSocketSend.h"
#include "uWebListener.h"
#include "uWebServer.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>

namespace {
constexpr int kMaxPushMessageBytes = 4096; // what a page may send us; it has nothing to say

// The message inside a frame made by WebSocketTextFrame.
QByteArray WebSocketTextPayload(const QByteArray& frame) {
    const auto length = static_cast<unsigned char>(frame.at(1));
    return frame.mid(length < 126 ? 2 : length == 126 ? 4 : 10);
}
} // namespace

QByteArray WebSocketTextFrame(const QByteArray& utf8) {
    QByteArray frame;
    const qint64 n = utf8.size();
    frame.reserve(static_cast<qsizetype>(n + 10));
    frame.append(char(0x81)); // FIN, text
    if (n < 126) {
        frame.append(char(n));
    } else if (n < 65536) {
        frame.append(char(126));
        frame.append(char(n >> 8));
        frame.append(char(n & 0xFF));
    } else {
        frame.append(char(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(char((n >> shift) & 0xFF));
    }
    frame.append(utf8);
    return frame;
}

void TWebServer::AddPushClient(QWebSocket* ws) {
    ws->setParent(this);
    if (ws->requestUrl().path() != QLatin1String("/api/live")) {
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("push is at /api/live"));
        ws->deleteLater();
        return;
    }
    if (mListener && static_cast<int>(mPush.size()) >= mListener->MaxPushClients) {
        // 1013: try again later. The page does, after a while of its own choosing.
        ws->close(static_cast<QWebSocketProtocol::CloseCode>(1013), QStringLiteral("too many viewers"));
        ws->deleteLater();
        return;
    }
    ws->setMaxAllowedIncomingFrameSize(kMaxPushMessageBytes);
    ws->setMaxAllowedIncomingMessageSize(kMaxPushMessageBytes);
    connect(ws, &QWebSocket::bytesWritten, this, [this, ws] { Flush(ws); });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] { DropPushClient(ws); });
    TPushClient& client = mPush[ws];
    // The connection under the WebSocket, which our listener accepted. The
    // WebSocket layer writes whole frames into it, so whole frames of ours
    // between them keep the stream intact.
    client.Tcp = mListener ? mListener->Connection(ws->peerAddress(), ws->peerPort()) : nullptr;
    if (client.Tcp) {
        // What the page sends is read here, not by the WebSocket layer, which would
        // queue a pong for every ping of a client that never reads: the newest
        // pong waits, as the newest message does.
        QObject::disconnect(client.Tcp, &QIODevice::readyRead, nullptr, nullptr);
        connect(client.Tcp, &QIODevice::readyRead, this, [this, ws] { ReadPush(ws); });
        // The WebSocket layer tells of its own bytes only; ours are told here.
        connect(client.Tcp, &QIODevice::bytesWritten, this, [this, ws] { Flush(ws); });
    }
    // The page shows values at once, not only from the next packet on.
    if (mLastLoop)
        SendTo(ws, client, WebSocketTextFrame(CurrentBody()));
}

void TWebServer::ReadPush(QWebSocket* socket) {
    auto it = mPush.find(socket);
    if (it == mPush.end() || !it->second.Tcp)
        return;
    TPushClient& client = it->second;
    QTcpSocket& tcp = *client.Tcp;
    auto fail = [&](uint16_t code) {
        const char close[] = {char(0x88), 2, char(code >> 8), char(code & 0xFF)};
        tcp.readAll();
        tcp.write(close, sizeof close);
        tcp.disconnectFromHost();
    };
    while (tcp.state() == QAbstractSocket::ConnectedState) {
        const QByteArray head = tcp.peek(14);
        if (head.size() < 2)
            return;
        const auto b0 = static_cast<uint8_t>(head[0]);
        const auto b1 = static_cast<uint8_t>(head[1]);
        int at = 2;
        uint64_t length = b1 & 0x7F;
        if (length == 126) {
            if (head.size() < 4)
                return;
            length = (uint64_t(uint8_t(head[2])) << 8) | uint8_t(head[3]);
            at = 4;
        } else if (length == 127) {
            if (head.size() < 10)
                return;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = (length << 8) | uint8_t(head[i]);
            at = 10;
        }
        if (!(b1 & 0x80))
            return fail(1002); // a client's frames are masked
        if (length > static_cast<uint64_t>(kMaxPushMessageBytes))
            return fail(1009);
        const qint64 total = at + 4 + static_cast<qint64>(length);
        if (tcp.bytesAvailable() < total)
            return;
        const QByteArray frame = tcp.read(total);
        QByteArray payload = frame.mid(at + 4);
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ frame[at + static_cast<int>(i % 4)]);
        switch (b0 & 0x0F) {
        case 0x9: // ping: answered with the newest pong only
            if (payload.size() > 125)
                return fail(1002);
            client.PendingPong = QByteArray(1, char(0x8A)) + char(payload.size()) + payload;
            if (tcp.bytesToWrite() == 0)
                Flush(socket);
            break;
        case 0x8: // close: answered, then the connection ends
            tcp.readAll();
            tcp.write(QByteArray(1, char(0x88)) + char(std::min<qsizetype>(payload.size(), 2)) +
                      payload.left(2));
            tcp.disconnectFromHost();
            return;
        default: // the page has nothing to say; text, binary and pongs are dropped
            break;
        }
    }
}

void TWebServer::WriteFrame(TPushClient& client, const QByteArray& frame) {
    // Written now, while we are here, rather than by a second wake-up for it; what
    // the kernel does not take at once waits in the socket and goes when it can.
    const qint64 sent = SendWithoutWaiting(*client.Tcp, frame);
    if (sent >= 0 && sent < frame.size())
        client.Tcp->write(frame.constData() + sent, frame.size() - sent);
}

void TWebServer::SendTo(QWebSocket* socket, TPushClient& client, const QByteArray& frame) {
    // A client that has not taken the previous message yet gets only the newest
    // one when it is ready: one message waits at most, never a queue.
    if (socket->bytesToWrite() > 0) {
        client.Pending = frame;
        return;
    }
    client.Pending.clear();
    if (!client.Tcp) {
        socket->sendTextMessage(QString::fromUtf8(WebSocketTextPayload(frame)));
        socket->flush();
        return;
    }
    WriteFrame(client, frame);
}

void TWebServer::Flush(QWebSocket* socket) {
    if (socket->bytesToWrite() > 0)
        return;
    auto it = mPush.find(socket);
    if (it == mPush.end())
        return;
    TPushClient& client = it->second;
    if (!client.PendingPong.isEmpty() && client.Tcp) {
        WriteFrame(client, client.PendingPong);
        client.PendingPong.clear();
        if (socket->bytesToWrite() > 0)
            return;
    }
    if (client.Pending.isEmpty())
        return;
    const QByteArray frame = std::move(client.Pending);
    SendTo(socket, client, frame);
}

void TWebServer::DropPushClient(QWebSocket* socket) {
    mPush.erase(socket);
    socket->deleteLater();
}

int64_t TWebServer::PushBacklogBytes() const {
    int64_t bytes = 0;
    for (const auto& [socket, client] : mPush)
        bytes += socket->bytesToWrite() + client.Pending.size() + client.PendingPong.size();
    return bytes;
}

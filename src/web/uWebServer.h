// The built-in web server: the live page, the JSON API and the push channel, on the
// main event loop. It reads the shell as the window does: the state the shell holds,
// and each packet through the shell's loop observers. Nothing it does waits: replies
// and push messages are queued on their sockets, and a push client that cannot keep
// up gets only the newest message.
#pragma once

#include "uEvent.h"

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class IHistorySource;
class QHttpServerRequest;
class QHttpServerResponder;
class QTcpSocket;
class QWebSocket;
class TLoop;
class TShell;
class TWebHttp;
class TWebListener;
struct TWebSnapshot;

// A WebSocket text message in one final frame, as a server sends it (unmasked).
QByteArray WebSocketTextFrame(const QByteArray& utf8);

class TWebServer : public QObject {
    Q_OBJECT
public:
    static constexpr uint16_t kDefaultPort = 8088;

    explicit TWebServer(TShell& shell, QObject* parent = nullptr);
    ~TWebServer() override;
    TWebServer(const TWebServer&) = delete;
    TWebServer& operator=(const TWebServer&) = delete;

    // Listens as the [Web] settings say (nothing when WebEnabled is off); logs the
    // page's address, or why it cannot listen. Brevio runs on without the page then.
    bool StartFromSettings();
    // Listens on address:port (port 0: any free port). An address beyond loopback is
    // the owner's choice and is named in a Warning.
    bool Start(const std::string& address, uint16_t port);
    void Stop();
    // The settings changed: listen anew as they now say.
    void Restart();
    bool Listening() const;
    uint16_t Port() const;
    // "http://127.0.0.1:8088/"; empty while not listening.
    std::string Url() const;

    // Replaces the records behind /api/history; null: the shell's history store, or its
    // last 24 hours while there is no store.
    void SetHistory(IHistorySource* history);

    TWebListener& Listener() { return *mListener; }
    size_t PushClients() const { return mPush.size(); }
    // What waits for the push clients: bytes in their sockets and messages (and
    // pongs) held back.
    int64_t PushBacklogBytes() const;

    // Handles one request; the HTTP layer calls this.
    void Handle(const QHttpServerRequest& request, QHttpServerResponder& responder);

private:
    void PacketArrived(TShell* shell, const TLoop* loop);
    void NewWebSocket();
    struct TPushClient {
        // The connection under the WebSocket, written to directly: one message goes
        // to every client as the same frame, made once. Null where our listener
        // did not find it, or once it is gone; then the WebSocket sends.
        QPointer<QTcpSocket> Tcp;
        QByteArray Pending;     // the newest frame not yet sent (empty: none)
        QByteArray PendingPong; // the answer to the newest ping not yet sent
    };
    // Takes a WebSocket the HTTP layer upgraded (in uWebPush.cpp, with the rest of
    // the push channel).
    void AddPushClient(QWebSocket* socket);
    void ReadPush(QWebSocket* socket);
    void WriteFrame(TPushClient& client, const QByteArray& frame);
    void SendTo(QWebSocket* socket, TPushClient& client, const QByteArray& frame);
    void Flush(QWebSocket* socket);
    void DropPushClient(QWebSocket* socket);
    TWebSnapshot Snapshot() const;
    int64_t AgeSeconds() const; // of the newest packet; -1 before the first
    QByteArray CurrentBody() const;
    void ServeHistory(const QHttpServerRequest& request, QHttpServerResponder& responder);
    void ServeAsset(const QString& path, QHttpServerResponder& responder);
    QJsonObject ApiFields() const;

    TShell& mShell;
    std::unique_ptr<IHistorySource> mTrendSource;
    std::unique_ptr<IHistorySource> mStoreSource;
    IHistorySource* mHistory = nullptr;
    std::unique_ptr<TWebHttp> mHttp;
    TWebListener* mListener = nullptr; // owned by mHttp once bound
    QHostAddress mAddress;
    std::unordered_map<QWebSocket*, TPushClient> mPush;
    // The newest packet and when it came: the shell drops its copies when it rebuilds
    // the station after a lost link, but the page and the health check still want
    // the last values and their age.
    std::unique_ptr<TLoop> mLastLoop;
    uint32_t mLastPacketTick = 0;
    uint64_t mPackets = 0;
    // The /api/current body, made again only when something in it changed (a packet,
    // the age in seconds, a lamp, the station): a page polls far more often.
    mutable std::string mCurrentKey;
    mutable QByteArray mCurrentBody;
};

// The web server's listening socket, where the connection limits are kept: at most
// MaxConnections HTTP connections open at once and MaxPushClients push clients besides
// (one more is answered 503 and closed), at most
// MaxHeaderBytes in a request line and its headers (more is answered 431 and the
// connection closed), and a connection that has not completed a request for IdleMs
// is closed. Push clients are exempt from the idle rule once upgraded.
//
// The header limit is counted on the raw bytes before the HTTP library sees them:
// the bytes since the end of the previous request head ("\r\n\r\n"). That is no
// HTTP parsing, only a count to a blank line, and it stops a client from making the
// library collect a megabyte of headers.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>

#include <cstdint>

class QTcpSocket;
struct TSharedTimerListener;

class TWebListener : public QTcpServer {
    Q_OBJECT
public:
    explicit TWebListener(QObject* parent = nullptr);
    ~TWebListener() override;

    int MaxConnections = 64;  // HTTP connections
    int MaxPushClients = 256; // upgraded connections, counted apart: a page stays open for days
    int MaxHeaderBytes = 8 * 1024;
    uint32_t IdleMs = 30000;

    // Connections open now (push clients included), and the HTTP ones among them.
    int OpenConnections() const { return static_cast<int>(mConnections.size()); }
    int HttpConnections() const;
    // Connections refused or cut since the start (over the limit, oversized heads, idle).
    int64_t Refused() const { return mRefused; }
    int64_t Oversized() const { return mOversized; }
    int64_t IdleClosed() const { return mIdleClosed; }

    // The open connection from that peer address and port; null when there is none.
    QTcpSocket* Connection(const QHostAddress& peer, quint16 peerPort) const;

    // Closes the connections that have been idle too long; runs every few seconds
    // while any connection is open.
    void Sweep();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct TConnection {
        uint32_t LastRequestTick = 0; // connect, or the end of the last request head
        int HeadBytes = 0;            // since then
        uint32_t Tail = 0;            // the last four bytes seen, to find "\r\n\r\n"
        bool Closing = false;
        QMetaObject::Connection Reader; // ours; the library cuts it when it hands the socket to WebSockets
    };
    friend class TConnectionGuard;
    void ReadyRead(QTcpSocket* socket);
    void Forget(QTcpSocket* socket);
    void Refuse(qintptr descriptor);
    void UpdateSweep();
    void SweepTimer(void* sender);

    QHash<QTcpSocket*, TConnection> mConnections;
    TSharedTimerListener* mSweep = nullptr;
    int64_t mRefused = 0;
    int64_t mOversized = 0;
    int64_t mIdleClosed = 0;
    uint32_t mLastRefusalLog = 0;
    bool mRefusalLogged = false;
};

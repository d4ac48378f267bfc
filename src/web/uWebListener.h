// The web server's listening socket, where the connection limits are kept: at most
// MaxConnections HTTP connections open at once and MaxPushClients push clients besides
// (the push limit is kept where the upgrade is taken), at most MaxHeaderBytes in a
// request line and its headers (more is answered 431 and the connection closed).
//
// Time limits: a request head must be complete HeadMs after its first byte (or
// after the connect, for the first), and a keep-alive connection waiting for its
// next request is closed after IdleMs. When the HTTP slots are full, a new
// connection takes the place of an idle keep-alive first, then of the connection
// that has been sending an unfinished head the longest (a quarter of a second at
// least: younger ones wait with the new one in the kernel's queue); only when every
// slot is answering a request is it answered 503. So slow or stalled clients cannot
// shut out a viewer or a health check, and a burst of clients waits its turn.
//
// A client that sends requests without reading the answers (pipelining) is read no
// further while more than MaxWaitingBytes of answers wait for it; the kernel's
// buffers then hold its requests back, and reading goes on as it takes its answers.
// Requests are answered one after the other, in order.
//
// The header limit is counted on the raw bytes before the HTTP library sees them:
// the bytes since the end of the previous request head ("\r\n\r\n"). That is no
// HTTP parsing, only a count to a blank line (and a look at the end of the request
// line for "HTTP/1.0"), and it stops a client from making the library collect a
// megabyte of headers.
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>

#include <cstdint>
#include <deque>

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
    uint32_t HeadMs = 10000;
    uint32_t IdleMs = 30000;
    int64_t MaxWaitingBytes = 512 * 1024;

    // The HTTP library has bound us: from now on each connection it takes is watched
    // after the library has read from it too.
    void Bound();

    // Connections open now (push clients included), and the HTTP ones among them.
    int OpenConnections() const { return static_cast<int>(mConnections.size()); }
    int HttpConnections() const;
    // Connections refused or cut since the start (over the limit, oversized heads, idle).
    int64_t Refused() const { return mRefused; }
    int64_t Oversized() const { return mOversized; }
    int64_t IdleClosed() const { return mIdleClosed; }
    int64_t HeadTimedOut() const { return mHeadTimedOut; }
    int64_t Evicted() const { return mEvicted; }
    int64_t Paused() const { return mPausedTotal; }
    // Connections read no further now, until their clients take their answers.
    int PausedNow() const;

    // The open connection from that peer address and port; null when there is none.
    QTcpSocket* Connection(const QHostAddress& peer, quint16 peerPort) const;

    // For the request the library hands over now: whether its request line said
    // HTTP/1.0.
    bool TakeRequest(QTcpSocket* socket);
    // The connection is closing (asked to, too large, timed out): no more answers.
    bool Closing(QTcpSocket* socket) const;
    // An answer has been written: the connection closes once it is sent.
    void CloseAfterAnswer(QTcpSocket* socket);
    // An answer has been written on a connection that stays open: a client whose
    // answers pile up is read no further until it takes them.
    void Answered(QTcpSocket* socket);

    // Closes the connections whose head or idle time ran out; runs every few
    // seconds while any connection is open.
    void Sweep();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    struct TConnection {
        uint32_t LastRequestTick = 0; // connect, or the end of the last request head
        uint32_t HeadStartTick = 0;   // the first byte of the head under way (or the connect)
        int HeadBytes = 0;            // since the end of the last head
        int64_t Requests = 0;         // complete heads seen
        uint32_t Tail = 0;            // the last four bytes seen, to find "\r\n\r\n"
        uint64_t LineTail = 0;        // the request line's last eight bytes
        bool InRequestLine = true;
        bool Closing = false;
        bool Paused = false;
        qint64 Scanned = 0;             // bytes in the socket's buffer already counted
        std::deque<bool> Http10;        // per complete head not yet handed over
        QMetaObject::Connection Reader; // ours; the library cuts it when it hands the socket to WebSockets
    };
    friend class TConnectionGuard;
    void ReadyRead(QTcpSocket* socket);
    void AfterRead(QTcpSocket* socket);
    void WatchAfterLibrary();
    bool Scan(TConnection& c, const char* data, qint64 size, bool count);
    bool HeadWaiting(QTcpSocket* socket, const TConnection& c) const;
    enum class TEviction { Closed, Wait, NoneToClose };
    // Makes room for a new connection: closes the idle keep-alive idle the longest,
    // else the connection stalled in its head the longest. Wait: only connections
    // too young to call stalled are there.
    TEviction Evict();
    bool Full() const;
    void AcceptTimer(void* sender);
    void Pause(QTcpSocket* socket, TConnection& c);
    void Resume();
    void Forget(QTcpSocket* socket);
    void Refuse(qintptr descriptor);
    void UpdateSweep();
    void SweepTimer(void* sender);
    void ResumeTimer(void* sender);

    QHash<QTcpSocket*, TConnection> mConnections;
    QList<QTcpSocket*> mAwaitingLibrary;
    TSharedTimerListener* mSweep = nullptr;
    TSharedTimerListener* mResume = nullptr;
    TSharedTimerListener* mAccept = nullptr;
    int64_t mRefused = 0;
    int64_t mOversized = 0;
    int64_t mIdleClosed = 0;
    int64_t mHeadTimedOut = 0;
    int64_t mEvicted = 0;
    int64_t mPausedTotal = 0;
    uint32_t mLastRefusalLog = 0;
    bool mRefusalLogged = false;
    bool mBound = false;
};

#include "uWebListener.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uSharedTimer.h"
#include "uSocketSend.h"

#include <QPointer>
#include <QTcpSocket>
#include <QtGlobal>

#include <cstdio>

namespace {
constexpr uint32_t kSweepMs = 5000;
constexpr uint32_t kHeadEnd = 0x0D0A0D0A; // "\r\n\r\n"
constexpr int kSendBufferBytes = 64 * 1024;
// Refusals come in floods; one log line a minute is enough to tell the owner.
constexpr uint32_t kRefusalLogMs = 60000;

const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 21\r\n\r\ntoo many connections\n";
const char kTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                         "Content-Type: text/plain\r\nContent-Length: 25\r\n\r\nrequest head over 8 KiB\r\n";

uint32_t Now() {
    return TRuntime::Clock().TickCount();
}

// A client that leaves right after asking for a WebSocket (a port scan does it by the
// hundred) closes the socket while the WebSocket library's handshake reader is already
// queued for it; that reader then peeks at the closed socket and Qt prints
// "QIODevice::peek (QTcpSocket): device not open" on standard error, which under a service
// lands in the journal once per client. The queued call belongs to the library and cannot
// be withdrawn from outside it (disconnecting the socket's readers does not reach a call
// already queued), so exactly that line is dropped here; everything else Qt says passes on.
QtMessageHandler gPreviousHandler = nullptr;

void DropPeekAtClosedSocket(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message == QLatin1String("QIODevice::peek (QTcpSocket): device not open"))
        return;
    if (gPreviousHandler)
        gPreviousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void InstallPeekFilterOnce() {
    static const bool installed = [] {
        gPreviousHandler = qInstallMessageHandler(DropPeekAtClosedSocket);
        return true;
    }();
    (void)installed;
}
} // namespace

// A child of each accepted socket: it dies with the socket, wherever the socket went
// (the WebSocket layer takes over upgraded ones), and tells the listener.
class TConnectionGuard : public QObject {
public:
    TConnectionGuard(QTcpSocket* socket, TWebListener* listener)
        : QObject(socket), mSocket(socket), mListener(listener) {}
    ~TConnectionGuard() override {
        if (mListener)
            mListener->Forget(mSocket);
    }
    QTcpSocket* mSocket;
    QPointer<TWebListener> mListener;
};

TWebListener::TWebListener(QObject* parent) : QTcpServer(parent) {
    InstallPeekFilterOnce();
}

TWebListener::~TWebListener() {
    if (mSweep)
        TSharedTimer::Instance().RemoveTimer(mSweep);
    mSweep = nullptr;
    // Sockets still open belong to the HTTP library or the push clients and may outlive
    // us by a moment; their guards must not call back.
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it)
        for (QObject* child : it.key()->children())
            if (auto* guard = dynamic_cast<TConnectionGuard*>(child))
                guard->mListener = nullptr;
}

int TWebListener::HttpConnections() const {
    int n = 0;
    for (const TConnection& c : mConnections)
        if (c.Reader) // the WebSocket layer cuts our reader when it takes a socket
            ++n;
    return n;
}

void TWebListener::incomingConnection(qintptr descriptor) {
    if (HttpConnections() >= MaxConnections || OpenConnections() >= MaxConnections + MaxPushClients) {
        Refuse(descriptor);
        return;
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The kernel's share of a slow client's backlog stays small; what waits beyond it
    // is ours to bound (one message per push client).
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    TConnection c;
    c.LastRequestTick = Now();
    // Connected before the HTTP library connects its own reader, so ours sees each
    // chunk first.
    c.Reader = connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadyRead(socket); });
    mConnections.insert(socket, c);
    new TConnectionGuard(socket, this);
    addPendingConnection(socket);
    UpdateSweep();
}

QTcpSocket* TWebListener::Connection(const QHostAddress& peer, quint16 peerPort) const {
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it)
        if (it.key()->peerPort() == peerPort && it.key()->peerAddress() == peer)
            return it.key();
    return nullptr;
}

void TWebListener::Refuse(qintptr descriptor) {
    ++mRefused;
    const uint32_t now = Now();
    if (!mRefusalLogged || now - mLastRefusalLog >= kRefusalLogMs) {
        mRefusalLogged = true;
        mLastRefusalLog = now;
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning,
                                       "Web page: more than " + std::to_string(MaxConnections) +
                                           " connections at once; further ones are refused");
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->write(kBusy, sizeof kBusy - 1);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
    else
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void TWebListener::ReadyRead(QTcpSocket* socket) {
    auto it = mConnections.find(socket);
    if (it == mConnections.end())
        return;
    TConnection& c = *it;
    if (!socket->isOpen())
        return;
    if (c.Closing) {
        socket->readAll(); // nothing more reaches the library
        return;
    }
    // The library reads inside a transaction, so what it has not taken yet is what
    // arrived since the last call.
    const QByteArray chunk = socket->peek(socket->bytesAvailable());
    for (const char ch : chunk) {
        if (++c.HeadBytes > MaxHeaderBytes) {
            ++mOversized;
            c.Closing = true;
            socket->readAll();
            socket->write(kTooLarge, sizeof kTooLarge - 1);
            socket->flush();
            // Closing at once while the client still sends would reset the connection
            // and lose the answer on its way: stop sending, take and drop what comes,
            // until the client closes (or the idle sweep cuts it off).
            if (socket->bytesToWrite() > 0 || !ShutDownSending(socket->socketDescriptor()))
                socket->disconnectFromHost();
            return;
        }
        c.Tail = (c.Tail << 8) | static_cast<uint8_t>(ch);
        if (c.Tail == kHeadEnd) {
            c.HeadBytes = 0;
            c.LastRequestTick = Now();
        }
    }
}

void TWebListener::Forget(QTcpSocket* socket) {
    mConnections.remove(socket);
    UpdateSweep();
}

void TWebListener::UpdateSweep() {
    const bool wanted = !mConnections.isEmpty();
    if (wanted == (mSweep != nullptr))
        return;
    if (wanted) {
        mSweep =
            TSharedTimer::Instance().AddTimer(this, kSweepMs, false, Bind<&TWebListener::SweepTimer>(this));
    } else {
        TSharedTimer::Instance().RemoveTimer(mSweep);
        mSweep = nullptr;
    }
}

void TWebListener::SweepTimer(void*) {
    Sweep();
}

void TWebListener::Sweep() {
    const uint32_t now = Now();
    QList<QTcpSocket*> idle;
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
        // A push client: the WebSocket layer cut our reader when it took the socket.
        if (!it->Reader)
            continue;
        if (now - it->LastRequestTick >= IdleMs)
            idle.append(it.key());
    }
    for (QTcpSocket* socket : idle) {
        // A peer that does not even take the close is cut off on the next sweep.
        if (mConnections[socket].Closing) {
            socket->abort();
        } else {
            ++mIdleClosed;
            mConnections[socket].Closing = true;
            socket->disconnectFromHost();
        }
    }
}

#include "uWebListener.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uSharedTimer.h"
#include "uSocketSend.h"

#include <QPointer>
#include <QTcpSocket>

namespace {
constexpr uint32_t kSweepMs = 2000;
constexpr uint32_t kResumeMs = 50;
// A connection this young without a whole request is not taken for a stalled one:
// in a burst, its request may still be on its way.
constexpr uint32_t kEvictGraceMs = 250;
constexpr uint32_t kHeadEnd = 0x0D0A0D0A;           // "\r\n\r\n"
constexpr uint64_t kHttp10 = 0x485454502F312E30ULL; // "HTTP/1.0"
constexpr int kSendBufferBytes = 64 * 1024;
// What Qt holds of a client's unread requests: more waits in the kernel, which
// then slows the client down.
constexpr qint64 kReadBufferBytes = 64 * 1024;
// Refusals come in floods; one log line a minute is enough to tell the owner.
constexpr uint32_t kRefusalLogMs = 60000;
constexpr size_t kMaxHeadsWaiting = 256;

const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Type: text/plain\r\n"
                     "Content-Length: 21\r\n\r\ntoo many connections\n";
const char kTooLarge[] = "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
                         "Content-Type: text/plain\r\nContent-Length: 25\r\n\r\nrequest head over 8 KiB\r\n";

uint32_t Now() {
    return TRuntime::Clock().TickCount();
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
    // A burst of clients waits in the kernel for its turn rather than being refused there.
    setListenBacklogSize(256);
}

TWebListener::~TWebListener() {
    if (mSweep)
        TSharedTimer::Instance().RemoveTimer(mSweep);
    if (mResume)
        TSharedTimer::Instance().RemoveTimer(mResume);
    if (mAccept)
        TSharedTimer::Instance().RemoveTimer(mAccept);
    mAccept = nullptr;
    mSweep = nullptr;
    mResume = nullptr;
    // Sockets still open belong to the HTTP library or the push clients and may outlive
    // us by a moment; their guards must not call back.
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
        it.key()->blockSignals(false);
        for (QObject* child : it.key()->children())
            if (auto* guard = dynamic_cast<TConnectionGuard*>(child))
                guard->mListener = nullptr;
    }
}

void TWebListener::Bound() {
    if (mBound)
        return;
    mBound = true;
    // Connected after the library's own handler, so this runs once the library has
    // connected its reader to each new socket.
    connect(this, &QTcpServer::pendingConnectionAvailable, this, &TWebListener::WatchAfterLibrary);
}

void TWebListener::WatchAfterLibrary() {
    const QList<QTcpSocket*> sockets = std::move(mAwaitingLibrary);
    mAwaitingLibrary.clear();
    for (QTcpSocket* socket : sockets)
        if (mConnections.contains(socket))
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { AfterRead(socket); });
}

int TWebListener::HttpConnections() const {
    int n = 0;
    for (const TConnection& c : mConnections)
        if (c.Reader) // the WebSocket layer cuts our reader when it takes a socket
            ++n;
    return n;
}

int TWebListener::PausedNow() const {
    int n = 0;
    for (const TConnection& c : mConnections)
        n += c.Paused ? 1 : 0;
    return n;
}

bool TWebListener::Full() const {
    return HttpConnections() >= MaxConnections || OpenConnections() >= MaxConnections + MaxPushClients;
}

void TWebListener::incomingConnection(qintptr descriptor) {
    if (Full()) {
        const TEviction e = Evict();
        if (e == TEviction::NoneToClose) {
            Refuse(descriptor);
            return;
        }
        if (e == TEviction::Wait) {
            // Every slot is a connection just made whose request is surely on its way:
            // this one is let in beyond the limit, and the next wait in the kernel's
            // queue until a slot is free.
            pauseAccepting();
            if (!mAccept)
                mAccept = TSharedTimer::Instance().AddTimer(this, kResumeMs, false,
                                                            Bind<&TWebListener::AcceptTimer>(this));
        }
    }
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // The kernel's share of a slow client's backlog stays small; what waits beyond it
    // is ours to bound (one message per push client).
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, kSendBufferBytes);
    socket->setReadBufferSize(kReadBufferBytes);
    TConnection c;
    c.LastRequestTick = Now();
    c.HeadStartTick = c.LastRequestTick;
    // Connected before the HTTP library connects its own reader, so ours sees each
    // chunk first.
    c.Reader = connect(socket, &QTcpSocket::readyRead, this, [this, socket] { ReadyRead(socket); });
    mConnections.insert(socket, c);
    new TConnectionGuard(socket, this);
    if (mBound)
        mAwaitingLibrary.append(socket);
    addPendingConnection(socket);
    UpdateSweep();
}

QTcpSocket* TWebListener::Connection(const QHostAddress& peer, quint16 peerPort) const {
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it)
        if (it.key()->peerPort() == peerPort && it.key()->peerAddress() == peer)
            return it.key();
    return nullptr;
}

bool TWebListener::HeadWaiting(QTcpSocket* socket, const TConnection& c) const {
    // What the kernel holds that we have not seen: a complete head there is a
    // request on its way, not a stalled client.
    char data[4096];
    const qint64 n = PeekWithoutWaiting(socket->socketDescriptor(), data, sizeof data);
    if (n <= 0)
        return false;
    TConnection copy = c;
    copy.Http10.clear();
    return const_cast<TWebListener*>(this)->Scan(copy, data, n, false);
}

void TWebListener::AcceptTimer(void*) {
    if (Full() && Evict() == TEviction::Wait)
        return;
    resumeAccepting();
    TSharedTimer::Instance().RemoveTimer(mAccept);
    mAccept = nullptr;
}

TWebListener::TEviction TWebListener::Evict() {
    QTcpSocket* idle = nullptr;
    bool young = false;
    QTcpSocket* slow = nullptr;
    uint32_t idleSince = 0;
    uint32_t slowSince = 0;
    const uint32_t now = Now();
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
        const TConnection& c = *it;
        QTcpSocket* socket = it.key();
        // Push clients, connections on their way out, and those being answered stay.
        if (!c.Reader || c.Closing || c.Paused || socket->bytesToWrite() > 0 || !c.Http10.empty() ||
            socket->bytesAvailable() > c.Scanned)
            continue;
        if (c.HeadBytes == 0 && c.Requests > 0) {
            if ((!idle || now - c.LastRequestTick > idleSince) && !HeadWaiting(socket, c)) {
                idle = socket;
                idleSince = now - c.LastRequestTick;
            }
        } else if (now - c.HeadStartTick < kEvictGraceMs) {
            young = true; // its request may be in the network still
        } else if ((!slow || now - c.HeadStartTick > slowSince) && !HeadWaiting(socket, c)) {
            slow = socket;
            slowSince = now - c.HeadStartTick;
        }
    }
    QTcpSocket* victim = idle ? idle : slow;
    if (!victim)
        return young ? TEviction::Wait : TEviction::NoneToClose;
    ++mEvicted;
    mConnections.remove(victim);
    victim->disconnect(this);
    if (idle)
        victim->disconnectFromHost(); // a keep-alive the browser opens anew when it needs one
    else
        victim->abort();
    UpdateSweep();
    return TEviction::Closed;
}

void TWebListener::Refuse(qintptr descriptor) {
    ++mRefused;
    const uint32_t now = Now();
    if (!mRefusalLogged || now - mLastRefusalLog >= kRefusalLogMs) {
        mRefusalLogged = true;
        mLastRefusalLog = now;
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning,
                                       "Web page: more than " + std::to_string(MaxConnections) +
                                           " connections at once, all busy; further ones are refused");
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

bool TWebListener::Scan(TConnection& c, const char* data, qint64 size, bool count) {
    bool complete = false;
    for (qint64 i = 0; i < size; ++i) {
        const char ch = data[i];
        if (++c.HeadBytes > MaxHeaderBytes)
            return complete;
        if (c.HeadBytes == 1 && count)
            c.HeadStartTick = Now();
        if (c.InRequestLine) {
            // Blank lines before a request line are no request.
            if (ch == '\n')
                c.InRequestLine = c.LineTail == 0;
            else if (ch != '\r')
                c.LineTail = (c.LineTail << 8) | static_cast<uint8_t>(ch);
        }
        c.Tail = (c.Tail << 8) | static_cast<uint8_t>(ch);
        if (c.Tail == kHeadEnd) {
            c.HeadBytes = 0;
            if (!c.InRequestLine) {
                complete = true;
                if (count) {
                    ++c.Requests;
                    c.LastRequestTick = Now();
                    if (c.Http10.size() < kMaxHeadsWaiting)
                        c.Http10.push_back(c.LineTail == kHttp10);
                }
            }
            c.LineTail = 0;
            c.InRequestLine = true;
        }
    }
    return complete;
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
        c.Scanned = 0;
        return;
    }
    // What the library has not taken yet; the part of it counted before (after the
    // library's last read) is not counted again.
    const QByteArray chunk = socket->peek(socket->bytesAvailable());
    const qint64 from = std::min<qint64>(c.Scanned, chunk.size());
    Scan(c, chunk.constData() + from, chunk.size() - from, true);
    c.Scanned = chunk.size();
    if (c.HeadBytes > MaxHeaderBytes) {
        ++mOversized;
        c.Closing = true;
        socket->readAll();
        c.Scanned = 0;
        socket->write(kTooLarge, sizeof kTooLarge - 1);
        socket->flush();
        // Closing at once while the client still sends would reset the connection
        // and lose the answer on its way: stop sending, take and drop what comes,
        // until the client closes (or the sweep cuts it off).
        if (socket->bytesToWrite() > 0 || !ShutDownSending(socket->socketDescriptor()))
            socket->disconnectFromHost();
    }
}

void TWebListener::AfterRead(QTcpSocket* socket) {
    auto it = mConnections.find(socket);
    if (it != mConnections.end())
        it->Scanned = socket->isOpen() ? socket->bytesAvailable() : 0;
}

bool TWebListener::TakeRequest(QTcpSocket* socket) {
    auto it = mConnections.find(socket);
    if (it == mConnections.end() || it->Http10.empty())
        return false;
    const bool http10 = it->Http10.front();
    it->Http10.pop_front();
    return http10;
}

bool TWebListener::Closing(QTcpSocket* socket) const {
    auto it = mConnections.find(socket);
    return it != mConnections.end() && it->Closing;
}

void TWebListener::CloseAfterAnswer(QTcpSocket* socket) {
    auto it = mConnections.find(socket);
    if (it != mConnections.end())
        it->Closing = true;
    // Sends what waits, then closes.
    socket->disconnectFromHost();
}

void TWebListener::Answered(QTcpSocket* socket) {
    auto it = mConnections.find(socket);
    if (it == mConnections.end() || it->Paused || socket->bytesToWrite() <= MaxWaitingBytes)
        return;
    Pause(socket, *it);
}

void TWebListener::Pause(QTcpSocket* socket, TConnection& c) {
    // The library reads on each readyRead; while the signals are held back it reads
    // nothing, Qt's read buffer fills, and then the kernel's. The answers go on
    // being written meanwhile.
    c.Paused = true;
    ++mPausedTotal;
    socket->blockSignals(true);
    if (!mResume)
        mResume =
            TSharedTimer::Instance().AddTimer(this, kResumeMs, false, Bind<&TWebListener::ResumeTimer>(this));
}

void TWebListener::ResumeTimer(void*) {
    Resume();
}

void TWebListener::Resume() {
    bool anyPaused = false;
    QList<QTcpSocket*> sockets = mConnections.keys();
    for (QTcpSocket* socket : sockets) {
        auto it = mConnections.find(socket);
        if (it == mConnections.end() || !it->Paused)
            continue;
        const bool gone = socket->state() != QAbstractSocket::ConnectedState;
        if (!gone && socket->bytesToWrite() > MaxWaitingBytes / 4) {
            anyPaused = true;
            continue;
        }
        it->Paused = false;
        // It took its answers: as good as a new request, and the head it was sending
        // when we stopped reading has its time again.
        it->LastRequestTick = Now();
        it->HeadStartTick = it->LastRequestTick;
        socket->blockSignals(false);
        // What was held back: the library reads the requests waiting, or learns
        // that the client went away.
        QMetaObject::invokeMethod(socket, gone ? "disconnected" : "readyRead", Qt::QueuedConnection);
    }
    if (!anyPaused && mResume) {
        TSharedTimer::Instance().RemoveTimer(mResume);
        mResume = nullptr;
    }
}

void TWebListener::Forget(QTcpSocket* socket) {
    mConnections.remove(socket);
    mAwaitingLibrary.removeAll(socket);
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
    QList<QTcpSocket*> slow;
    for (auto it = mConnections.begin(); it != mConnections.end(); ++it) {
        // A push client: the WebSocket layer cut our reader when it took the socket.
        if (!it->Reader)
            continue;
        const bool inHead = it->HeadBytes > 0 || it->Requests == 0;
        if (!it->Closing && !it->Paused && inHead && it->Http10.empty()) {
            if (now - it->HeadStartTick >= HeadMs)
                slow.append(it.key());
        } else if (now - it->LastRequestTick >= IdleMs) {
            idle.append(it.key());
        }
    }
    for (QTcpSocket* socket : slow) {
        ++mHeadTimedOut;
        mConnections[socket].Closing = true;
        socket->abort();
    }
    for (QTcpSocket* socket : idle) {
        auto it = mConnections.find(socket);
        if (it == mConnections.end())
            continue;
        // A peer that does not even take the close is cut off on the next sweep.
        if (it->Closing || it->Paused) {
            socket->blockSignals(false);
            socket->abort();
        } else {
            ++mIdleClosed;
            it->Closing = true;
            socket->disconnectFromHost();
        }
    }
}

#include "uCommQtSocket.h"

#include "uDiagnostic.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

#include <algorithm>

TCommQtSocket::TCommQtSocket(const std::string& address, int32_t port) : TCommSocket(address, port) {
    TMethodTrace trace("TCommQtSocket.Create(str,int)");
    if (port < 1)
        TDiagnostic::Instance().PreConditionFailed("TCommQtSocket.Create(str,int)", 1);
    mContext = std::make_unique<QObject>();
    mSocket = std::make_unique<QTcpSocket>();
    QObject::connect(mSocket.get(), &QTcpSocket::connected, mContext.get(), [this]() { SocketConnected(); });
    QObject::connect(mSocket.get(), &QTcpSocket::disconnected, mContext.get(),
                     [this]() { SocketDisconnected(); });
    QObject::connect(mSocket.get(), &QTcpSocket::readyRead, mContext.get(), [this]() { SocketReadyRead(); });
    QObject::connect(mSocket.get(), &QTcpSocket::bytesWritten, mContext.get(),
                     [this](qint64) { SocketBytesWritten(); });
    QObject::connect(mSocket.get(), &QTcpSocket::errorOccurred, mContext.get(),
                     [this](QAbstractSocket::SocketError e) { SocketError(static_cast<int>(e)); });
}

TCommQtSocket::~TCommQtSocket() {
    TMethodTrace trace("TCommQtSocket.Destroy");
    // Close while the socket still exists; the socket goes last.
    Disconnect();
    mContext.reset(); // no more signals into this object
    mSocket.reset();
}

bool TCommQtSocket::SocketOpen() const {
    return mSocket && mSocket->state() == QAbstractSocket::ConnectedState;
}

bool TCommQtSocket::GetIsConnected() {
    return !Disconnecting && SocketOpen();
}

void TCommQtSocket::Connect() {
    TMethodTrace trace("TCommQtSocket.Connect");
    if (SocketOpen()) {
        AfterConnect("");
        return;
    }
    if (mConnecting)
        return; // the attempt under way reports
    mCloseError.clear();
    mConnecting = true;
    // Commands are a few bytes each: send them at once.
    mSocket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    mSocket->connectToHost(QString::fromStdString(Address), static_cast<quint16>(PortNumber));
}

void TCommQtSocket::SocketConnected() {
    TMethodTrace trace("TCommQtSocket.SocketConnected");
    mConnecting = false;
    mOpen = true;
    AfterConnect("");
}

void TCommQtSocket::SocketError(int error) {
    TMethodTrace trace("TCommQtSocket.SocketError(int)");
    const auto e = static_cast<QAbstractSocket::SocketError>(error);
    const std::string text = mSocket->errorString().toStdString();
    if (mConnecting) {
        mConnecting = false;
        mSocket->abort();
        AfterConnect(text.empty() ? "?" : text);
        return;
    }
    // A close by the far end is a close in good order; any other error that
    // ends the connection is told with the disconnect. A failed send shows as a
    // write that never completes, and its time-out ends it.
    if (e != QAbstractSocket::RemoteHostClosedError)
        mCloseError = text;
}

void TCommQtSocket::SocketDisconnected() {
    TMethodTrace trace("TCommQtSocket.SocketDisconnected");
    if (!mOpen)
        return; // reported already
    mOpen = false;
    const std::string error = Disconnecting ? std::string() : mCloseError;
    mCloseError.clear();
    AfterDisconnect(error);
}

void TCommQtSocket::Disconnect() {
    TMethodTrace trace("TCommQtSocket.Disconnect");
    if (!mSocket)
        return;
    if (mConnecting) {
        // Give up an attempt that has not reported yet.
        mConnecting = false;
        mSocket->abort();
        AfterDisconnect("");
        return;
    }
    if (mSocket->state() == QAbstractSocket::UnconnectedState) {
        AfterDisconnect("");
        return;
    }
    Disconnecting = true;
    ClearIO();
    // What was not sent is dropped, so a far end that stopped reading cannot hold
    // the close up.
    mSocket->abort();
    if (mOpen) {
        mOpen = false;
        mCloseError.clear();
        AfterDisconnect("");
    }
}

void TCommQtSocket::ClearIO() {
    TMethodTrace trace("TCommQtSocket.ClearIO");
    TComm::ClearIO(); // cancels both operations and their timers, then ClearBuffers
}

void TCommQtSocket::ClearBuffers() {
    TMethodTrace trace("TCommQtSocket.ClearBuffers");
    TComm::ClearBuffers();
    // Bytes that came while nobody was reading (a late reply to an exchange
    // given up) would otherwise be taken for the next reply.
    if (SocketOpen())
        mSocket->readAll();
}

void TCommQtSocket::WriteString(const std::string& bytes, uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSocket.WriteString(str,card)");
    if (!CheckWritePre("TCommQtSocket.WriteString(str,card)"))
        return;
    BeginWrite(timeoutMs);
    if (bytes.empty()) {
        WriteFinished("");
        return;
    }
    if (mSocket->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0) {
        const std::string error = mSocket->errorString().toStdString();
        WriteFinished(error.empty() ? "?" : error);
    }
}

void TCommQtSocket::SocketBytesWritten() {
    if (Writing() && mSocket->bytesToWrite() == 0)
        WriteFinished("");
}

void TCommQtSocket::AbortWrite() {
    // QTcpSocket cannot take back bytes it holds; they still go out, and a later
    // write completes only when they and its own bytes have left.
}

void TCommQtSocket::WriteStringWait(const std::string& bytes, uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSocket.WriteStringWait(str,card)");
    if (!CheckWritePre("TCommQtSocket.WriteStringWait(str,card)"))
        return;
    if (mSocket->write(bytes.data(), static_cast<qint64>(bytes.size())) < 0)
        return;
    QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
    while (SocketOpen() && mSocket->bytesToWrite() > 0 && !deadline.hasExpired()) {
        if (!mSocket->waitForBytesWritten(static_cast<int>(std::min<qint64>(50, deadline.remainingTime()))) &&
            !SocketOpen())
            break;
    }
}

void TCommQtSocket::ReadString(uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSocket.ReadString(card)");
    if (!CheckReadPre("TCommQtSocket.ReadString(card)"))
        return;
    BeginRead(timeoutMs);
    // A reply that came before the read started is matched at once; waiting for
    // more bytes would let it time out.
    const QByteArray waiting = mSocket->readAll();
    ReadArrived(std::string_view(waiting.constData(), static_cast<size_t>(waiting.size())));
}

void TCommQtSocket::SocketReadyRead() {
    // Also outside a read the bytes are taken: they wait in the receive buffer,
    // which keeps only a bounded number of them. Left in the socket, a far end
    // that talks without being asked would grow the socket's buffer without limit.
    if (mWaitReading)
        return;
    // The bytes go into memory that is used again at every arrival rather than a new
    // array each time. A handler may run an event loop of its own (a dialog) and bring us
    // here again while the bytes before are still being read, or end this object: so the
    // memory is the thread's, one piece per level of such nesting, and nothing of this
    // object is touched after the bytes are handed on.
    thread_local std::string arrived[4];
    thread_local size_t depth = 0;
    if (depth >= std::size(arrived)) {
        const QByteArray bytes = mSocket->readAll();
        ReadArrived(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
        return;
    }
    std::string& buffer = arrived[depth];
    const qint64 available = std::max<qint64>(mSocket->bytesAvailable(), 0);
    buffer.resize(static_cast<size_t>(available));
    const qint64 got = available > 0 ? mSocket->read(buffer.data(), available) : 0;
    buffer.resize(static_cast<size_t>(std::max<qint64>(got, 0)));
    ++depth;
    ReadArrived(buffer);
    --depth;
    // A burst (an archive page, a peer that floods) does not keep its memory.
    if (buffer.capacity() > 65536)
        std::string().swap(buffer);
}

bool TCommQtSocket::ReadStringWait(std::string& text, int32_t count, uint32_t timeoutMs) {
    TMethodTrace trace("TCommQtSocket.ReadStringWait(str,int,card)");
    text.clear();
    if (!CheckReadPre("TCommQtSocket.ReadStringWait(str,int,card)"))
        return false;
    // Bytes that came before the call wait in the receive buffer; they come first.
    const size_t buffered =
        count < 0 ? RxBuffer.size() : std::min(RxBuffer.size(), static_cast<size_t>(count));
    text.assign(RxBuffer, 0, buffered);
    RxBuffer.erase(0, buffered);
    if (count < 0) {
        const QByteArray all = mSocket->readAll();
        text.append(all.constData(), static_cast<size_t>(all.size()));
        return true;
    }
    if (count == 0)
        return true;
    // While this call waits, the ready-read event must leave the bytes to it.
    mWaitReading = true;
    QDeadlineTimer deadline(static_cast<qint64>(timeoutMs));
    while (static_cast<int32_t>(text.size()) < count) {
        const QByteArray got = mSocket->read(count - static_cast<int32_t>(text.size()));
        text.append(got.constData(), static_cast<size_t>(got.size()));
        if (static_cast<int32_t>(text.size()) >= count || deadline.hasExpired() || !SocketOpen())
            break;
        mSocket->waitForReadyRead(static_cast<int>(std::min<qint64>(50, deadline.remainingTime())));
    }
    mWaitReading = false;
    return static_cast<int32_t>(text.size()) == count;
}

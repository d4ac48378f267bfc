#include "uSocketSend.h"

#include <QByteArray>
#include <QTcpSocket>

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <cerrno>
#include <sys/socket.h>
#endif

qint64 SendWithoutWaiting(QTcpSocket& socket, const QByteArray& bytes) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0 || socket.state() != QAbstractSocket::ConnectedState)
        return -1;
    qint64 sent = 0;
    while (sent < bytes.size()) {
        const char* at = bytes.constData() + sent;
        const qint64 left = bytes.size() - sent;
#if defined(Q_OS_WIN)
        // Qt's sockets are non-blocking, and Windows raises no signal for a closed peer.
        const int n = ::send(static_cast<SOCKET>(fd), at, static_cast<int>(left), 0);
        if (n == SOCKET_ERROR) {
            if (WSAGetLastError() == WSAEWOULDBLOCK)
                break;
            return sent > 0 ? sent : -1;
        }
#else
        const ssize_t n =
            ::send(static_cast<int>(fd), at, static_cast<size_t>(left), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                break; // full: the rest waits in the socket's buffer
            return sent > 0 ? sent : -1;
        }
#endif
        if (n == 0)
            break;
        sent += n;
    }
    return sent;
}

bool ShutDownSending(qintptr descriptor) {
    if (descriptor < 0)
        return false;
#if defined(Q_OS_WIN)
    return ::shutdown(static_cast<SOCKET>(descriptor), SD_SEND) == 0;
#else
    return ::shutdown(static_cast<int>(descriptor), SHUT_WR) == 0;
#endif
}

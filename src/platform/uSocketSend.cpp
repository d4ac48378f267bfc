#include "uSocketSend.h"

#include <QByteArray>
#include <QTcpSocket>

#include <algorithm>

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

qint64 PeekWithoutWaiting(qintptr descriptor, char* data, qint64 size) {
    if (descriptor < 0 || size <= 0)
        return -1;
#if defined(Q_OS_WIN)
    u_long waiting = 0;
    if (::ioctlsocket(static_cast<SOCKET>(descriptor), FIONREAD, &waiting) != 0)
        return -1;
    if (waiting == 0)
        return 0;
    const int n = ::recv(static_cast<SOCKET>(descriptor), data,
                         static_cast<int>(std::min<qint64>(size, waiting)), MSG_PEEK);
#else
    const ssize_t n =
        ::recv(static_cast<int>(descriptor), data, static_cast<size_t>(size), MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
#endif
    return n < 0 ? -1 : static_cast<qint64>(n);
}

// The operating system's side of skerra's sockets: the few calls that differ between
// Winsock and POSIX, under one set of names. The client socket uses them, and so do the
// tests' fake servers, which run on both.
#pragma once

#include "SocketUnit.h"

#include <cstddef>

#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace SocketOs {
#ifdef _WIN32
constexpr TSocketHandle NoSocket = INVALID_SOCKET;
constexpr int ShutSend = SD_SEND;
constexpr int NoSignal = 0;
using TIoLength = int;
using TPollFd = WSAPOLLFD;

inline int LastError() {
    return WSAGetLastError();
}
inline bool WouldBlock(int error) {
    return error == WSAEWOULDBLOCK;
}
inline bool Interrupted(int error) {
    return error == WSAEINTR;
}
inline bool InProgress(int error) {
    return error == WSAEWOULDBLOCK;
}
inline void CloseSocket(TSocketHandle s) {
    closesocket(s);
}
inline int PollMany(TPollFd* fds, size_t count, int timeoutMs) {
    return WSAPoll(fds, static_cast<ULONG>(count), timeoutMs);
}
inline int PollOne(TSocketHandle s, short events, int timeoutMs, short& revents) {
    WSAPOLLFD fd{s, events, 0};
    int r = WSAPoll(&fd, 1, timeoutMs);
    revents = fd.revents;
    return r;
}
inline bool SetBlocking(TSocketHandle s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    return ioctlsocket(s, FIONBIO, &mode) == 0;
}
inline bool PendingCount(TSocketHandle s, int& count) {
    u_long n = 0;
    if (ioctlsocket(s, FIONREAD, &n) != 0)
        return false;
    count = static_cast<int>(n);
    return true;
}
#else
constexpr TSocketHandle NoSocket = -1;
constexpr int ShutSend = SHUT_WR;
#ifdef MSG_NOSIGNAL
// A peer that has gone must give us an error, not a signal that ends the program.
constexpr int NoSignal = MSG_NOSIGNAL;
#else
constexpr int NoSignal = 0;
#endif
using TIoLength = size_t;
using TPollFd = pollfd;

inline int LastError() {
    return errno;
}
inline bool WouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
inline bool Interrupted(int error) {
    return error == EINTR;
}
inline bool InProgress(int error) {
    return error == EINPROGRESS;
}
inline void CloseSocket(TSocketHandle s) {
    ::close(s);
}
inline int PollMany(TPollFd* fds, size_t count, int timeoutMs) {
    return ::poll(fds, static_cast<nfds_t>(count), timeoutMs);
}
inline int PollOne(TSocketHandle s, short events, int timeoutMs, short& revents) {
    pollfd fd{s, events, 0};
    int r = ::poll(&fd, 1, timeoutMs);
    revents = fd.revents;
    return r;
}
inline bool SetBlocking(TSocketHandle s, bool blocking) {
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == 0;
}
inline bool PendingCount(TSocketHandle s, int& count) {
    int n = 0;
    if (::ioctl(s, FIONREAD, &n) != 0)
        return false;
    count = n;
    return true;
}
#endif
} // namespace SocketOs

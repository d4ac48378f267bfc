#include "SocketUnit.h"

#include "SocketPlatform.h"

#include <chrono>
#include <cstring>

namespace {

using namespace SocketOs;

#ifdef _WIN32
// The socket library is started once for the whole process, before main runs, and
// cleaned up after it ends.
struct TSocketLibrary {
    TSocketLibrary() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~TSocketLibrary() { WSACleanup(); }
} socketLibrary;
#endif

using TSteady = std::chrono::steady_clock;

// Clamped at 0 because a negative timeout makes poll wait without limit: a deadline 20 ms in the
// past gives 0, not -20. The steady clock keeps changes to the system time out of the limit.
int MsLeft(TSteady::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TSteady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads the host as a dotted IPv4 address first, then resolves it as a name and
// takes the first IPv4 address.
bool ResolveHost(const std::string& host, in_addr& address) {
    if (host.empty())
        return false;
    if (inet_pton(AF_INET, host.c_str(), &address) == 1)
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* result = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    bool found = false;
    for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family == AF_INET && ai->ai_addr != nullptr) {
            // Copied by value, since the list it points into is freed below.
            address = reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr;
            found = true;
            break;
        }
    }
    freeaddrinfo(result);
    return found;
}

} // namespace

TClientSocket::TClientSocket() : Handle(NoSocket) {}

TClientSocket::~TClientSocket() {
    Close();
}

void TClientSocket::Connect(const std::string& host, int port) {
    // Clears Connected as well, so each early return below leaves the object plainly closed. This
    // can block for up to the close limit.
    Close();
    HostName = host;
    // The port must fit the 16 bits of the address; a larger number would silently
    // reach some other port.
    if (port < 0 || port > 65535)
        return;
    in_addr address{};
    if (!ResolveHost(host, address))
        return;

    Handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (Handle == NoSocket)
        return;

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // The address structure wants network byte order: 14580 is 0x38F4 and must be stored as the
    // bytes 38 F4.
    peer.sin_port = htons(static_cast<unsigned short>(port));
    peer.sin_addr = address;

    // The connection request runs with a time limit of our own; once it is up the
    // socket is blocking again, as every other call expects.
    bool up = false;
    if (SetBlocking(Handle, false)) {
        if (::connect(Handle, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0) {
            up = true;
        } else if (InProgress(LastError())) {
            // Fixed once before the loop, so a poll interrupted by a signal resumes with the time
            // left rather than a fresh limit.
            auto deadline = TSteady::now() + std::chrono::milliseconds(mConnectLimitMs);
            for (;;) {
                short revents = 0;
                int r = PollOne(Handle, POLLOUT, MsLeft(deadline), revents);
                if (r < 0 && Interrupted(LastError()))
                    continue;
                if (r > 0) {
                    // Writable only means the attempt has finished; a refused connection wakes the
                    // poll too. SO_ERROR tells the two apart.
                    int error = 0;
                    socklen_t length = sizeof error;
                    if (::getsockopt(Handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error),
                                     &length) == 0 &&
                        error == 0)
                        up = true;
                }
                break;
            }
        }
        if (up && !SetBlocking(Handle, true))
            up = false;
    }
    if (!up) {
        // Released directly rather than through Close: with no connection up there is nothing to
        // drain.
        CloseSocket(Handle);
        Handle = NoSocket;
        return;
    }
    Connected = true;
}

void TClientSocket::Close() {
    if (Handle != NoSocket) {
        ::shutdown(Handle, ShutSend);
        // Take what the peer still sends until it ends the connection, so it sees an
        // orderly end rather than a reset; give up when it never ends.
        auto deadline = TSteady::now() + std::chrono::milliseconds(mCloseLimitMs);
        char discard[256];
        // The deadline covers the whole drain, so a peer that keeps sending cannot prolong it.
        // Each recv follows a successful poll, because the socket is blocking and a bare recv
        // could outlast the limit.
        for (;;) {
            int left = MsLeft(deadline);
            if (left <= 0)
                break;
            short revents = 0;
            int r = PollOne(Handle, POLLIN, left, revents);
            if (r < 0 && Interrupted(LastError()))
                continue;
            if (r <= 0)
                break;
            auto n = ::recv(Handle, discard, static_cast<TIoLength>(sizeof discard), 0);
            if (n < 0 && Interrupted(LastError()))
                continue;
            if (n <= 0)
                break;
        }
        CloseSocket(Handle);
        Handle = NoSocket;
    }
    Connected = false;
}

// Apart from the -1 query, size must be above 0: a zero-length recv also returns 0, which is taken
// below as the peer's end and closes the connection.
int TClientSocket::Receive(char* buffer, int size) {
    if (size == -1) {
        int count = 0;
        if (Handle == NoSocket || !PendingCount(Handle, count)) {
            Close();
            return -1;
        }
        return count;
    }
    if (Handle == NoSocket) {
        Close();
        return -1;
    }
    for (;;) {
        auto n = ::recv(Handle, buffer, static_cast<TIoLength>(size), 0);
        if (n > 0)
            return static_cast<int>(n);
        if (n == 0) {
            Close();
            return 0;
        }
        int error = LastError();
        if (Interrupted(error))
            continue;
        // The connection stays open here, so a caller that gets 0 needs Connected to tell this
        // from the peer's end.
        if (WouldBlock(error))
            return 0;
        Close();
        return -1;
    }
}

bool TClientSocket::PeerEnded() {
    if (Handle == NoSocket)
        return false;
    short revents = 0;
    // The zero timeout makes an idle connection answer false at once; going straight to recv would
    // block.
    if (PollOne(Handle, POLLIN, 0, revents) <= 0)
        return false;
    char probe;
    // Peeking leaves the byte queued for the next Receive.
    auto n = ::recv(Handle, &probe, 1, MSG_PEEK);
    if (n == 0)
        return true;
    return n < 0 && !WouldBlock(LastError()) && !Interrupted(LastError());
}

void TClientSocket::ReceiveText(std::string& text) {
    text.clear();
    int pending = Receive(nullptr, -1);
    if (pending <= 0) {
        // Nothing waiting can also mean that the peer has gone: then our side ends too.
        if (pending == 0 && PeerEnded())
            Close();
        return;
    }
    // Asking for no more than the waiting count keeps the blocking recv from stalling. The text is
    // then cut to what arrived: 120 counted but 80 read leaves 80 characters, and a failed read
    // leaves none.
    text.resize(static_cast<size_t>(pending));
    int n = Receive(text.data(), pending);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
}

int TClientSocket::Send(const char* buffer, int length) {
    if (Handle == NoSocket) {
        Close();
        return -1;
    }
    for (;;) {
        // May take only part of the data: if 200 of 300 bytes are accepted, 200 is returned and
        // the caller must send the other 100.
        auto n = ::send(Handle, buffer, static_cast<TIoLength>(length), NoSignal);
        if (n >= 0)
            return static_cast<int>(n);
        int error = LastError();
        if (Interrupted(error))
            continue;
        if (!WouldBlock(error))
            Close();
        return -1;
    }
}

// Adds no line ending or terminator; the text must already hold what the protocol needs.
int TClientSocket::SendText(const std::string& text) {
    return Send(text.data(), static_cast<int>(text.size()));
}

#include "FakeAprsServer.h"
#include "SocketPlatform.h"

#include <chrono>
#include <set>
#include <stdexcept>
#ifndef _WIN32
#include <netinet/tcp.h>
#endif

using namespace SocketOs;

namespace {

// How long the server thread blocks in one poll; it only bounds how soon it notices
// a stop or a send falling due, never how long a test waits.
constexpr int PollMs = 5;

std::atomic<int64_t> gVirtualNow{0};
std::mutex gServersLock;
std::set<TFakeAprsServer*> gServers;

TSocketHandle BindLoopback(int& port) {
    TSocketHandle s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == NoSocket)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        CloseSocket(s);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return s;
}

bool Readable(TSocketHandle s, int timeoutMs) {
    short revents = 0;
    return PollOne(s, POLLIN, timeoutMs, revents) > 0;
}

} // namespace

void VirtualSleep(int ms) {
    std::lock_guard<std::mutex> guard(gServersLock);
    // What the client sent before sleeping is taken at the moment it was sent; then
    // the clock moves on and what falls due meanwhile goes out.
    for (TFakeAprsServer* s : gServers)
        s->Settle();
    gVirtualNow += ms;
    for (TFakeAprsServer* s : gServers)
        s->Settle();
}

int64_t VirtualNowMs() {
    return gVirtualNow;
}

void ResetVirtualTime() {
    gVirtualNow = 0;
}

TFakeAprsServer::TFakeAprsServer(TFakeScript script) : mScript(std::move(script)), mConnection(NoSocket) {
    mListener = BindLoopback(mPort);
    if (::listen(mListener, 4) != 0) {
        CloseSocket(mListener);
        throw std::runtime_error("listen failed");
    }
    mThread = std::thread(&TFakeAprsServer::Serve, this);
    std::lock_guard<std::mutex> guard(gServersLock);
    gServers.insert(this);
}

TFakeAprsServer::~TFakeAprsServer() {
    {
        std::lock_guard<std::mutex> guard(gServersLock);
        gServers.erase(this);
    }
    mStop = true;
    mThread.join();
    EndConnection();
    CloseSocket(mListener);
}

int TFakeAprsServer::Connections() const {
    std::lock_guard<std::mutex> guard(mLock);
    return static_cast<int>(mReceived.size());
}

std::string TFakeAprsServer::Received(int connection) const {
    std::lock_guard<std::mutex> guard(mLock);
    return connection < static_cast<int>(mReceived.size()) ? mReceived[static_cast<size_t>(connection)]
                                                           : std::string();
}

void TFakeAprsServer::Serve() {
    while (!mStop) {
        std::vector<TPollFd> fds{{mListener, POLLIN, 0}};
        {
            std::lock_guard<std::mutex> guard(mLock);
            if (mConnection != NoSocket && !mEnded)
                fds.push_back({mConnection, POLLIN, 0});
        }
        PollMany(fds.data(), fds.size(), PollMs);
        std::lock_guard<std::mutex> guard(mLock);
        Step();
        mChanged.notify_all();
    }
}

bool TFakeAprsServer::Quiet() const {
    if (Readable(mListener, 0) && mConnection == NoSocket)
        return false; // a connection waits to be taken
    if (mConnection != NoSocket && !mEnded && Readable(mConnection, 0))
        return false; // bytes (or the client's end) wait to be read
    if (mAnswered && !mRestSent && !mScript.AnswerRest.empty() &&
        VirtualNowMs() >= mAnsweredAt + mScript.AnswerRestDelayMs)
        return false; // the rest of the answer is due
    return true;
}

void TFakeAprsServer::Settle() {
    // On loopback a byte sent, or a connection made, is waiting at our end as soon as
    // the client's call returns; the state is read under the lock the server thread
    // works under, so quiet here means nothing before this call is left undone.
    std::unique_lock<std::mutex> guard(mLock);
    mChanged.wait(guard, [&] { return mStop || Quiet(); });
}

void TFakeAprsServer::EndConnection() {
    if (mConnection != NoSocket)
        CloseSocket(mConnection);
    mConnection = NoSocket;
    mEnded = false;
}

void TFakeAprsServer::Step() {
    if (mConnection != NoSocket && mEnded && !mScript.HoldOpen)
        EndConnection();
    if (mConnection == NoSocket && Readable(mListener, 0)) {
        mConnection = ::accept(mListener, nullptr, nullptr);
        if (mConnection == NoSocket)
            return;
        // Every piece leaves at once: the kernel would otherwise hold a second small
        // piece until the client acknowledged the first, in real time.
        const int on = 1;
        ::setsockopt(mConnection, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
        // A flood sends only what the connection takes without waiting.
        if (mScript.Flood)
            SetBlocking(mConnection, false);
        mReceived.emplace_back();
        mEnded = false;
        mAnswered = false;
        mRestSent = false;
        if (mScript.CloseAtOnce) {
            EndConnection();
            return;
        }
        if (!mScript.Greeting.empty())
            ::send(mConnection, mScript.Greeting.data(), static_cast<TIoLength>(mScript.Greeting.size()),
                   NoSignal);
    }
    if (mConnection == NoSocket)
        return;
    while (!mEnded && Readable(mConnection, 0)) {
        char buffer[512];
        auto n = ::recv(mConnection, buffer, static_cast<TIoLength>(sizeof buffer), 0);
        if (n <= 0) {
            mEnded = true;
            break;
        }
        mReceived.back().append(buffer, static_cast<size_t>(n));
    }
    if (!mAnswered && !mScript.Answer.empty() && mReceived.back().find('\n') != std::string::npos) {
        mAnswered = true;
        mAnsweredAt = VirtualNowMs();
        ::send(mConnection, mScript.Answer.data(), static_cast<TIoLength>(mScript.Answer.size()), NoSignal);
    }
    if (mAnswered && !mRestSent && !mScript.AnswerRest.empty() &&
        VirtualNowMs() >= mAnsweredAt + mScript.AnswerRestDelayMs) {
        mRestSent = true;
        ::send(mConnection, mScript.AnswerRest.data(), static_cast<TIoLength>(mScript.AnswerRest.size()),
               NoSignal);
    }
    // A server that follows its answer with an endless line: as much as the client takes.
    if (mAnswered && mScript.Flood && !mEnded) {
        const std::string flood(4096, 'x');
        for (int i = 0; i < 64; ++i)
            if (::send(mConnection, flood.data(), static_cast<TIoLength>(flood.size()), NoSignal) <= 0)
                break;
    }
    if (mEnded && !mScript.HoldOpen)
        EndConnection();
}

int ClosedLoopbackPort() {
    int port = 0;
    TSocketHandle s = BindLoopback(port);
    CloseSocket(s);
    return port;
}

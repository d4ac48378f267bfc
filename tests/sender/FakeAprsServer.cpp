#include "FakeAprsServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int PollMs = 10;

int BindLoopback(int& port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(s);
        throw std::runtime_error("bind failed");
    }
    port = ntohs(address.sin_port);
    return s;
}

bool Readable(int s) {
    pollfd fd{s, POLLIN, 0};
    return ::poll(&fd, 1, PollMs) > 0;
}

} // namespace

TFakeAprsServer::TFakeAprsServer(TFakeScript script) : mScript(std::move(script)) {
    mListener = BindLoopback(mPort);
    if (::listen(mListener, 4) != 0) {
        ::close(mListener);
        throw std::runtime_error("listen failed");
    }
    mThread = std::thread(&TFakeAprsServer::Serve, this);
}

TFakeAprsServer::~TFakeAprsServer() {
    mStop = true;
    mThread.join();
    ::close(mListener);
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
        if (!Readable(mListener))
            continue;
        int connection = ::accept(mListener, nullptr, nullptr);
        if (connection < 0)
            continue;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mReceived.emplace_back();
        }
        Handle(connection);
        ::close(connection);
    }
}

void TFakeAprsServer::Handle(int connection) {
    if (mScript.CloseAtOnce)
        return;
    if (!mScript.Greeting.empty())
        ::send(connection, mScript.Greeting.data(), mScript.Greeting.size(), MSG_NOSIGNAL);
    bool answered = false;
    bool ended = false;
    const std::string flood(4096, 'x');
    while (!mStop) {
        // As fast as the client takes it, until its side ends.
        for (int i = 0; answered && mScript.Flood && !ended && i < 64; ++i)
            if (::send(connection, flood.data(), flood.size(), MSG_NOSIGNAL | MSG_DONTWAIT) <= 0)
                break;
        if (ended || !Readable(connection)) {
            if (ended && !mScript.HoldOpen)
                return;
            if (ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(PollMs));
            continue;
        }
        char buffer[512];
        auto n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended = true;
            continue;
        }
        std::string text;
        {
            std::lock_guard<std::mutex> guard(mLock);
            mReceived.back().append(buffer, static_cast<size_t>(n));
            text = mReceived.back();
        }
        if (!answered && !mScript.Answer.empty() && text.find('\n') != std::string::npos) {
            answered = true;
            ::send(connection, mScript.Answer.data(), mScript.Answer.size(), MSG_NOSIGNAL);
            if (!mScript.AnswerRest.empty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(mScript.AnswerRestDelayMs));
                ::send(connection, mScript.AnswerRest.data(), mScript.AnswerRest.size(), MSG_NOSIGNAL);
            }
        }
    }
}

int ClosedLoopbackPort() {
    int port = 0;
    int s = BindLoopback(port);
    ::close(s);
    return port;
}

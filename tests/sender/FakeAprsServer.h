// A scripted APRS-IS server on a loopback port, for skerra's tests. It takes one
// connection at a time, greets, answers the first line it receives (the login),
// records every byte it gets and ends the connection when the client does.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct TFakeScript {
    // Sent as soon as a connection is taken; empty: the server stays silent.
    std::string Greeting{};
    // Sent once the first line end has arrived; empty: the login is never answered.
    std::string Answer{};
    // End each connection at once, before greeting.
    bool CloseAtOnce = false;
    // Never end a connection, even after the client has ended its side.
    bool HoldOpen = false;
    // Sent this long after the answer: an answer that arrives in two pieces.
    std::string AnswerRest{};
    int AnswerRestDelayMs = 0;
    // After the answer, send bytes without a line end for as long as the client
    // stays: a server that never finishes its answer.
    bool Flood = false;
};

class TFakeAprsServer {
public:
    explicit TFakeAprsServer(TFakeScript script);
    ~TFakeAprsServer();
    TFakeAprsServer(const TFakeAprsServer&) = delete;
    TFakeAprsServer& operator=(const TFakeAprsServer&) = delete;

    int Port() const { return mPort; }
    // The server as a line of a server list.
    std::string Line() const { return "127.0.0.1," + std::to_string(mPort); }
    int Connections() const;
    // Everything received on the given connection (in order of acceptance).
    std::string Received(int connection = 0) const;

private:
    void Serve();
    void Handle(int connection);

    TFakeScript mScript;
    int mListener = -1;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    std::vector<std::string> mReceived;
    std::thread mThread;
};

// A loopback port on which nothing listens: connecting there is refused at once.
int ClosedLoopbackPort();

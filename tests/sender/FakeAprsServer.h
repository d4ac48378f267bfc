// A scripted APRS-IS server on a loopback port, for skerra's tests. It takes one
// connection at a time, greets, answers the first line it receives (the login),
// records every byte it gets and ends the connection when the client does.
//
// Time is virtual: skerra's waits are handed to VirtualSleep, which lets every fake
// server take every byte and connection that reached it (at the present virtual time),
// moves the shared virtual clock on, and waits until every server has sent what fell
// due meanwhile. A test thus
// waits for the bytes themselves, never for a fixed time, and a run that would take
// seconds of skerra's waiting takes milliseconds.
#pragma once

#include "SocketUnit.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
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
    // Sent this many virtual milliseconds after the answer: an answer in two pieces.
    std::string AnswerRest{};
    int AnswerRestDelayMs = 0;
    // After the answer, send bytes without a line end for as long as the client
    // stays: a server that never finishes its answer.
    bool Flood = false;
};

// Skerra's injected sleep: advances the virtual clock by ms, then settles every fake server.
void VirtualSleep(int ms);
int64_t VirtualNowMs();
// Sets the virtual clock back to 0 (at the start of a test).
void ResetVirtualTime();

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
    // Returns once nothing waits for this server: no connection to take, no byte to
    // read, nothing due to send at the present virtual time.
    void Settle();

private:
    void Serve();
    void Step(); // one round of work; called with mLock held
    bool Quiet() const;
    void EndConnection();

    TFakeScript mScript;
    TSocketHandle mListener;
    int mPort = 0;
    std::atomic<bool> mStop{false};
    mutable std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<std::string> mReceived;
    // The connection being served.
    TSocketHandle mConnection;
    bool mEnded = false;    // the client ended its side (kept only with HoldOpen)
    bool mAnswered = false; // the login was answered
    bool mRestSent = false;
    int64_t mAnsweredAt = 0; // virtual ms
    std::thread mThread;
};

// A loopback port on which nothing listens: connecting there is refused at once.
int ClosedLoopbackPort();

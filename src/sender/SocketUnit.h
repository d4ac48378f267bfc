// One blocking TCP client connection over IPv4, the only network object of skerra.
//
// The object is reused for every server of a run: Connect closes whatever was open
// before. No operation throws; failures show as Connected == false, as -1 or 0 from
// Receive/Send and as an empty text from ReceiveText. Any receive or send error, and
// the peer ending the connection, close our side at once so later calls find it closed.
#pragma once

#include <string>

#ifdef _WIN32
#include <winsock2.h>
using TSocketHandle = SOCKET;
#else
using TSocketHandle = int;
#endif

class TClientSocket {
public:
    // How long Close keeps draining a peer that never ends the connection.
    static constexpr int DefaultCloseLimitMs = 2000;
    // How long Connect waits for the peer to answer the connection request. The
    // platform's own limit can be two minutes, longer than the caller waits for
    // our result, which would lose the report even when the next server is up.
    static constexpr int DefaultConnectLimitMs = 20000;

    TClientSocket();
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    // Connects to host (a dotted IPv4 address or a host name) on port; afterwards
    // Connected tells whether the connection is up.
    void Connect(const std::string& host, int port);
    // Ends the sending direction, drains what the peer still sends until it ends the
    // connection (or the close limit passes), then closes. Safe on a closed object.
    void Close();
    // size == -1: the number of bytes waiting (nothing is read). Otherwise reads up
    // to size bytes and returns the count; 0 when the peer ended the connection.
    int Receive(char* buffer, int size);
    // The text becomes everything that is waiting to be read (possibly nothing).
    void ReceiveText(std::string& text);
    // One send call; the count sent or -1. Partial sends are not repeated.
    int Send(const char* buffer, int length);
    int SendText(const std::string& text);

    void SetCloseLimitMs(int ms) { mCloseLimitMs = ms; }
    void SetConnectLimitMs(int ms) { mConnectLimitMs = ms; }

    std::string HostName;
    bool Connected = false;
    TSocketHandle Handle;

private:
    // True when a read would show that the peer has ended the connection (or that
    // the connection broke), without taking any data.
    bool PeerEnded();

    int mCloseLimitMs = DefaultCloseLimitMs;
    int mConnectLimitMs = DefaultConnectLimitMs;
};

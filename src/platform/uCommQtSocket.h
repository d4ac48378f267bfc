// The TCP transport over QTcpSocket: a connection to a network data logger that
// bridges to the console. QTcpSocket is event-driven and non-blocking and
// delivers its signals on the main thread; the time-outs come from the shared
// timer. No locks, and no blocking except in WriteStringWait / ReadStringWait.
#pragma once

#include "uCommSocket.h"

#include <QObject>
#include <memory>

class QTcpSocket;

class TCommQtSocket : public TCommSocket {
public:
    TCommQtSocket(const std::string& address, int32_t port);
    ~TCommQtSocket() override;

    bool GetIsConnected() override;
    void Connect() override;
    void Disconnect() override;
    void ClearIO() override;
    void ClearBuffers() override;
    void WriteString(const std::string& bytes, uint32_t timeoutMs) override;
    void WriteStringWait(const std::string& bytes, uint32_t timeoutMs) override;
    void ReadString(uint32_t timeoutMs) override;
    bool ReadStringWait(std::string& text, int32_t count, uint32_t timeoutMs) override;

protected:
    void AbortWrite() override;

private:
    void SocketConnected();
    void SocketDisconnected();
    void SocketReadyRead();
    void SocketBytesWritten();
    void SocketError(int error);
    bool SocketOpen() const;

    std::unique_ptr<QObject> mContext; // owns the signal connections
    std::unique_ptr<QTcpSocket> mSocket;
    bool mConnecting = false;  // a connect attempt has not reported yet
    bool mOpen = false;        // the connection was reported open and not yet closed
    bool mWaitReading = false; // ReadStringWait takes the bytes itself
    std::string mCloseError;   // why the connection closed, when not in good order
};

// The serial transport over QSerialPort: a cable to the console's data logger
// or the virtual port of a USB data logger. The port is named "COMn" (where the
// platform has such names) or by its device path (/dev/ttyUSB0).
//
// The console frames its bytes 8N1: eight data bits, no parity, one stop bit,
// at the requested speed, with RTS/CTS when hardware flow control is asked for.
//
// QSerialPort delivers its signals on the thread that owns it (the main
// thread); the time-outs come from the shared timer. No locks, and no blocking
// except in WriteStringWait / ReadStringWait.
#pragma once

#include "uCommSerial.h"

#include <QObject>
#include <memory>

class QSerialPort;

class TCommQtSerial : public TCommSerial {
public:
    TCommQtSerial(int32_t portNumber, bool hardwareFlow, int32_t baudRate);
    TCommQtSerial(const std::string& portName, bool hardwareFlow, int32_t baudRate);
    ~TCommQtSerial() override;

    bool GetIsConnected() override;
    void Connect() override;
    void Disconnect() override;
    void ClearIO() override;
    void ClearBuffers() override;
    void WriteString(const std::string& bytes, uint32_t timeoutMs) override;
    void WriteStringWait(const std::string& bytes, uint32_t timeoutMs) override;
    void ReadString(uint32_t timeoutMs) override;
    bool ReadStringWait(std::string& text, int32_t count, uint32_t timeoutMs) override;

    bool HardwareFlow() const { return mHardwareFlow; }

protected:
    void AbortWrite() override;

private:
    void Setup();
    void PortReadyRead();
    void PortBytesWritten();
    void PortError(int error);
    void Purge();
    // Why open() failed, in the operating system's words.
    std::string OpenErrorText() const;

    bool mHardwareFlow;
    bool mOpen = false;                // the link was reported open and its loss not yet reported
    bool mOpening = false;             // inside open(): its error report is kept for Connect
    bool mWaitReading = false;         // ReadStringWait takes the bytes itself
    std::unique_ptr<QObject> mContext; // owns the signal connections
    std::unique_ptr<QSerialPort> mPort;
};

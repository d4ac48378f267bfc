// The owner of the console link: makes the transport (serial or TCP, through
// the transport factory), opens, closes and resets it, turns its connect and
// disconnect results into log messages and owner events, and carries the
// console's CRC operations. The console client derives from it.
#pragma once

#include "uComm.h"
#include "uCommFactory.h"
#include "uDiagnostic.h"
#include "uSharedTimer.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

class TVpComBase {
public:
    // Serial link on "COM" + port number.
    TVpComBase(int32_t portNumber, int32_t baudRate, bool hardwareFlow);
    // TCP link to a network data logger.
    TVpComBase(const std::string& address, int32_t port);
    // Either kind, from settings (a serial port may be a device path).
    explicit TVpComBase(const TCommSettings& settings);
    // A transport made by the caller (tests, tools); kind is "Serial" or "TCP/IP".
    TVpComBase(std::unique_ptr<TComm> comm, TCommKind kind);
    virtual ~TVpComBase();
    TVpComBase(const TVpComBase&) = delete;
    TVpComBase& operator=(const TVpComBase&) = delete;

    virtual void InitPort();
    virtual void Connect();
    virtual void Disconnect();
    // Closes and reopens the link without telling the owner about the steps
    // between; only a final "not connected" is reported.
    void ResetPort();
    bool GetIsConnected() const;
    bool IsConnected() const { return GetIsConnected(); }
    // Logs Name + ": " + message.
    void Notify(const std::string& message, TDiagnosticLevel level) const;

    // The console's CRC (positions 1-based).
    uint16_t GetCRC(std::string_view data, int start, int count) const;
    bool CheckCRC(std::string_view data, int start, int count) const;
    std::string AppendCRC(std::string_view data) const;
    std::string CleanupComString(std::string_view received) const;

    TComm* Comm() const { return mComm.get(); }

    std::string Name;     // prefix of the log messages ("Console" once the station owns it)
    std::string Kind;     // "Serial" (translated) or "TCP/IP"
    std::string PortName; // "COM1", "/dev/ttyUSB0" or "host:port"
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    bool Resetting = false;

protected:
    std::unique_ptr<TComm> mComm;

private:
    void Create(const TCommSettings& settings);
    void CommConnect(TComm* sender, const std::string& errorText);
    void CommDisconnect(TComm* sender, const std::string& errorText);
};

// The system beep sounded when the client gives up on the console. The program
// may replace it (the default writes BEL to standard error).
class TBeep {
public:
    using THook = std::function<void()>;
    static void Set(THook hook); // empty restores the default
    static void Sound();
};

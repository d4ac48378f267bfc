// A transport that leads straight into a simulated console in the same process.
// It behaves like a real link as seen from above: connecting and closing report
// through the usual events a moment later, written bytes reach the console after
// their transmission time, and the console's answer comes back paced, in small
// pieces, through the shared timer. Under a virtual clock an hour of LOOP
// streaming therefore runs in milliseconds with every time-out still in play.
#pragma once

#include "uComm.h"
#include "uCommFactory.h"
#include "uVpSimConsole.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

struct TCommVpSimOptions {
    uint32_t BytesPerSecond = 1920; // 19200 baud
    uint32_t ChunkBytes = 16;       // the console's answer arrives in pieces of this size
    uint32_t ConnectMs = 5;         // how long opening the link takes
};

class TCommVpSim : public TComm {
public:
    using TLinkOptions = TCommVpSimOptions;

    explicit TCommVpSim(TVpSimConsole& console);
    TCommVpSim(TVpSimConsole& console, TLinkOptions options);
    ~TCommVpSim() override;

    bool GetIsConnected() override;
    void Connect() override;
    void Disconnect() override;
    void ClearIO() override;
    void ClearBuffers() override;
    void WriteString(const std::string& bytes, uint32_t timeoutMs) override;
    void WriteStringWait(const std::string& bytes, uint32_t timeoutMs) override;
    void ReadString(uint32_t timeoutMs) override;
    bool ReadStringWait(std::string& text, int32_t count, uint32_t timeoutMs) override;

    TVpSimConsole& Console() { return mConsole; }
    TLinkOptions& LinkOptions() { return mOptions; }
    // Opening the link fails with "Connection refused" while set (a logger that is off).
    static void SetRefuseConnections(bool refuse);

    // A transport factory whose every transport, serial or TCP alike, leads into the
    // console; InstallFactory registers it for the port manager (TCommFactory::Set(nullptr)
    // undoes that). The console must outlive the transports.
    static TCommFactoryFunction Factory(TVpSimConsole& console, TLinkOptions options = TLinkOptions());
    static void InstallFactory(TVpSimConsole& console, TLinkOptions options = TLinkOptions());

private:
    struct TOutgoing {
        std::string Bytes;
        uint64_t WriteId; // the write to complete when they have left, 0 for none
        uint32_t TransmitMs;
    };

    void ConsoleOutput(const std::string& bytes);
    void ConsoleDrop();
    void ConnectTimerFired(void* sender);
    void SendTimerFired(void* sender);
    void DeliverTimerFired(void* sender);
    void ArmSend();
    void ArmDeliver();
    void CloseLink();
    void CancelTimer(TSharedTimerListener*& timer);
    uint32_t TransmitMs(size_t bytes) const;

    TVpSimConsole& mConsole;
    TLinkOptions mOptions;
    bool mConnected = false;
    bool mConnecting = false;
    bool mDropPending = false;
    uint64_t mWriteId = 0; // the write in progress, 0 when none
    uint64_t mNextWriteId = 1;
    std::deque<TOutgoing> mOutgoing; // written, on the way to the console
    std::string mIncoming;           // sent by the console, on the way here
    std::string mWaiting;            // arrived while nobody was reading
    TSharedTimerListener* mConnectTimer = nullptr;
    TSharedTimerListener* mSendTimer = nullptr;
    TSharedTimerListener* mDeliverTimer = nullptr;
    std::shared_ptr<bool> mAlive;
};

// The one object through which the program talks to the console. Callers queue
// requests (a row of the command table, argument text, retries, a handler) and
// hear the outcome through the handler. The client runs one request at a time:
// it wakes the console after a quiet minute, sends the command, waits for the
// reply the row prescribes, retries, counts consecutive failures (resetting the
// link at 4 and dropping it at 8), and runs the LOOP stream of live packets,
// cutting it short whenever another request is waiting.
#pragma once

#include "uClock.h"
#include "uVpComBase.h"
#include "uVpComTypes.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TVpClient;

struct TVpComCommandResult {
    PVpCommand Command = nullptr;
    std::string Args;
    std::string Data; // the reply as matched; all lines of a multi-line reply; one LOOP packet
    TVpComResultStatus Status = TVpComResultStatus::Finished;
};

// (Sender: the client, Result).
using TVpComDataEvent = TEvent<TVpClient*, const TVpComCommandResult&>;

struct TVpComCommandRequest {
    PVpCommand Command = nullptr;
    std::string Args; // appended to the command word; for SETTIME the block sent after the first ACK
    TVpComDataEvent OnData;
    int32_t Retries = 0; // repeats after a failed attempt; 0 becomes -1 (sent once)
    uint32_t SentTick = 0;
};

// The waiting requests, in order.
class TVpRequestQueue {
public:
    TVpRequestQueue() = default;
    ~TVpRequestQueue();
    void Add(const TVpComCommandRequest& request);
    void Insert(const TVpComCommandRequest& request, int32_t index);
    TVpComCommandRequest Extract(int32_t index);
    TVpComCommandRequest GetCommand(int32_t index) const;
    void Clear();
    int32_t Count() const { return static_cast<int32_t>(mItems.size()); }

private:
    std::vector<TVpComCommandRequest> mItems;
};

class TVpClient : public TVpComBase {
public:
    TVpClient(int32_t portNumber, int32_t baudRate, bool hardwareFlow);
    TVpClient(const std::string& address, int32_t port);
    explicit TVpClient(const TCommSettings& settings);
    TVpClient(std::unique_ptr<TComm> comm, TCommKind kind);
    ~TVpClient() override;

    void InitPort() override;
    void Connect() override;
    void Disconnect() override;
    // Delivers a result for the current request to its handler.
    virtual void NotifyHandler(const std::string& data, TVpComResultStatus status);
    // The general form; the others queue at the back.
    virtual void RequestCommand(const TVpComCommandRequest& request, bool atFront);

    void RequestCommand(PVpCommand command, int32_t retries);
    void RequestCommand(PVpCommand command, TVpComDataEvent onData, int32_t retries);
    void RequestCommand(PVpCommand command, const std::string& args, TVpComDataEvent onData, int32_t retries);
    // SETTIME with the console-time block (second, minute, hour, day, month,
    // year - 1900, then the CRC) of the given local date-time.
    void RequestSetTime(TDateTime dateTime, TVpComDataEvent onData, int32_t retries);

    // The six SETTIME bytes of a date-time (milliseconds dropped).
    static std::string EncodeSetTime(TDateTime dateTime);

    uint32_t ExtraTime = 0;
    TVpComCommandRequest Current;
    std::unique_ptr<TVpRequestQueue> Queue;
    int32_t Failures = 0;
    uint32_t LastResponseTick = 0; // 0 forces a wake-up before the next command
    int32_t LoopPacketCount = -1;  // -1 while no stream runs
    uint32_t LastPacketTick = 0;
    std::string Accumulated;
    int32_t LinesReceived = 0;

    static constexpr uint32_t kWakeUpAfterMs = 60000;
    static constexpr uint32_t kRetryDelayMs = 250;
    static constexpr uint32_t kLoopPacketTimeoutMs = 4000;

private:
    void InitClient();
    void ProcessRequestQueue(bool retry);
    void SendCommand();
    void ReadResponse();
    void WriteEvent(TComm* sender, const std::string& errorText);
    void ReadEvent(TComm* sender, const std::string& data, const std::string& errorText, bool& keepReading,
                   uint32_t& timeout);
    void SetTimeReadEvent(TComm* sender, const std::string& data, const std::string& errorText,
                          bool& keepReading, uint32_t& timeout);
    void LoopReadEvent(TComm* sender, const std::string& data, const std::string& errorText,
                       bool& keepReading, uint32_t& timeout);
    void FailedAttempt(const std::string& data, const std::string& errorText);
    void CurrentRequestComplete(bool success);
    void ScheduleQueue();
    void ScheduleRetry();
    void QueueTimerFired(void* sender);
    void RetryTimerFired(void* sender);
    void CancelRetry();
    void ClearCurrent();
    static uint32_t Now();
    static int32_t ArgCount(const std::string& args);
    const char* Description() const;

    TSharedTimerListener* mRetryTimer = nullptr;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

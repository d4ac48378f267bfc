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
    std::string Block; // EEBWR: the data and its CRC, sent after the console's first ACK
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

    // EEBWR: writes `data` at `address` (the CRC is added); the handler hears
    // Finished after the console's second ACK, Rejected when it refuses the block.
    void RequestEepromWrite(uint16_t address, const std::string& data, TVpComDataEvent onData,
                            int32_t retries, bool atFront = false);

    // The six SETTIME bytes of a date-time (milliseconds dropped).
    static std::string EncodeSetTime(TDateTime dateTime);

    // DMPAFT: the console's archive records stamped after the given console-local
    // date-time (0: all of them). The handler hears MorePackets once per page
    // with that page's new records (whole 52-byte records, oldest first, Data may
    // be empty), then Finished with no data when the download is complete, or a
    // failure status; records delivered before a failure are sound. A damaged or
    // missing page is asked for again (kArchivePageAttempts in all) before the
    // download is given up with ESC.
    void RequestArchive(TDateTime sinceLocal, TVpComDataEvent onData, int32_t retries);
    // The four bytes of the DMPAFT date block (date stamp, time stamp, low byte first).
    static std::string EncodeArchiveStamp(TDateTime sinceLocal);

    static constexpr int32_t kArchiveRecordSize = 52;
    static constexpr int32_t kArchiveRecordsPerPage = 5;
    static constexpr int32_t kArchivePageSize = 267;
    static constexpr int32_t kArchiveRingPages = 512;
    static constexpr int32_t kArchivePageAttempts = 4; // the first try and three repeats
    // Progress of the download in progress: pages the console announced, pages taken.
    int32_t ArchivePages() const { return mArchivePages; }
    int32_t ArchivePagesRead() const { return mArchivePage; }

    uint32_t ExtraTime = 0;
    // The owner's setting of extra reply time for this link (TcpExtraTime, ms), or
    // -1 when the link has none. With a setting, replies that come only after their
    // time-outs while the link stays up earn one hint to raise it.
    int32_t ExtraTimeSetting = -1;
    // The hint to raise the extra time is given once per run of the program for each value
    // of the setting, not again by the client of every reconnect. Tests start afresh here.
    static void ForgetExtraTimeHintsForTests();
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
    void ArchiveReadEvent(TComm* sender, const std::string& data, const std::string& errorText,
                          bool& keepReading, uint32_t& timeout);
    // One page of a download arrived; false when the download ends with it.
    bool ArchivePage(const std::string& page, std::string& records);
    void ArchiveSend(char byte, int32_t replyLength, uint32_t& timeout);
    void ArchiveEnd(bool success, const std::string& failure);
    // The console refused the current request: logged and reported once, the same way for every command.
    void RejectCurrent(const std::string& data);
    void FailedAttempt(const std::string& data, const std::string& errorText);
    void CurrentRequestComplete(bool success);
    // Once replies were seen to come after their time-outs: the hint to raise the
    // extra reply time, once.
    void HintExtraTime();
    void ScheduleQueue();
    void ScheduleRetry();
    void QueueTimerFired(void* sender);
    void RetryTimerFired(void* sender);
    void CancelRetry();
    void ClearCurrent();
    static uint32_t Now();
    // Tick values double as "none" when 0; a real tick of 0 is taken as 1.
    static uint32_t TickStamp(uint32_t tick);
    static int32_t ArgCount(const std::string& args);
    static int32_t StreamCount(const TVpComCommandRequest& request);
    static constexpr char kConsoleNak = '!';
    const char* Description() const;

    TSharedTimerListener* mRetryTimer = nullptr;

    // The download in progress (DMPAFT).
    enum class TArchivePhase : uint8_t { Ack, Header, Page };
    TArchivePhase mArchivePhase = TArchivePhase::Ack;
    int32_t mArchivePages = 0;    // announced by the console
    int32_t mArchivePage = 0;     // pages taken so far
    int32_t mArchiveStart = 0;    // first new record in the first page
    int32_t mArchiveAttempts = 0; // of the page asked for now
    int32_t mArchiveRecords = 0;  // records delivered
    uint32_t mArchiveLast = 0;    // stamp (date << 16 | time) of the newest record taken
    uint32_t mArchiveSince = 0;
    uint32_t mArchiveFuture = 0; // a record stamped after this cannot be real
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

// Reads the console's setup and applies a checked plan of changes through the
// console client, one request at a time, each at the front of the client's
// queue so a running LOOP stream pauses for the exchange and the program's next
// LOOP request follows it. Every write is read back and compared; the log names
// each change once it is confirmed ("Console: archive interval set to 10
// minutes"). Used by vpctl and by the program's Console Setup dialog.
#pragma once

#include "uVpClient.h"
#include "uVpSetup.h"

#include <deque>
#include <functional>
#include <memory>
#include <string>

class TVpSetupSession {
public:
    // ok, or the reason it failed.
    using TDone = std::function<void(bool ok, const std::string& error)>;

    explicit TVpSetupSession(TVpClient& client);
    ~TVpSetupSession();
    TVpSetupSession(const TVpSetupSession&) = delete;
    TVpSetupSession& operator=(const TVpSetupSession&) = delete;

    // EEBRD of the setup block and the temperature logging byte.
    void Read(TDone done);
    // The plan's steps, then the read-back; Setup() is the console's setup afterwards.
    void Apply(const TVpSetupPlan& plan, TDone done);
    bool Busy() const { return !mActions.empty() || mWaiting; }
    // Ends a running exchange with a failure (the link went away): done hears why.
    void Cancel(const std::string& why);

    const TVpSetup& Setup() const { return mSetup; }
    // The changes confirmed by the last Apply, in words.
    const std::vector<std::string>& Confirmed() const { return mConfirmed; }

    static constexpr int32_t kRetries = 2;

private:
    using TReply = std::function<bool(const std::string& data, std::string& error)>;
    void Send(PVpCommand command, const std::string& args, TReply reply);
    void SendWrite(uint16_t address, const std::string& bytes);
    void Next();
    void Finish(bool ok, const std::string& error);
    void QueueRead();
    void QueueCheck(const TVpSetupPlan& plan);
    bool ReadBlock(const std::string& data, size_t count, std::string& block, std::string& error) const;

    TVpClient& mClient;
    TVpSetup mSetup;
    std::string mBlock;
    uint8_t mLogAvgTemp = 0;
    std::deque<std::function<void()>> mActions;
    bool mWaiting = false;
    TDone mDone;
    std::vector<std::string> mConfirmed;
    std::string mLoopPacket; // the packet LOOP 1 gave for the read-back
    std::string mBarData;
    std::shared_ptr<bool> mAlive = std::make_shared<bool>(true);
};

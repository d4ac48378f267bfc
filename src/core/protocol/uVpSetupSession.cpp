#include "uVpSetupSession.h"

#include "uDiagnostic.h"
#include "uNumUtils.h"
#include "uStrUtils.h"
#include "uVpSetupCommands.h"

#include <cstdlib>

namespace {
uint16_t WordAt(const std::string& p, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(p[at]) | static_cast<uint8_t>(p[at + 1]) << 8);
}

PVpCommand StepCommand(TVpSetupStep::TKind kind) {
    switch (kind) {
    case TVpSetupStep::SetPer:
        return &VpSetPerCommand;
    case TVpSetupStep::Start:
        return &VpStartCommand;
    case TVpSetupStep::Stop:
        return &VpStopCommand;
    case TVpSetupStep::Bar:
        return VpCmd(vcBar);
    case TVpSetupStep::NewSetup:
        return VpCmd(vcNewSetup);
    case TVpSetupStep::PutRain:
        return VpCmd(vcPutRain);
    case TVpSetupStep::PutEt:
        return VpCmd(vcPutEt);
    case TVpSetupStep::Lamps:
        return VpCmd(vcLamps);
    case TVpSetupStep::ClearLog:
        return VpCmd(vcClrLog);
    case TVpSetupStep::ClearHighs:
        return VpCmd(vcClrHighs);
    case TVpSetupStep::ClearLows:
        return VpCmd(vcClrLows);
    case TVpSetupStep::EepromWrite:
        break;
    }
    return VpCmd(vcEEBwr);
}
} // namespace

TVpSetupSession::TVpSetupSession(TVpClient& client) : mClient(client) {}

TVpSetupSession::~TVpSetupSession() {
    *mAlive = false;
}

void TVpSetupSession::Cancel(const std::string& why) {
    if (Busy() || mDone)
        Finish(false, why);
}

void TVpSetupSession::Send(PVpCommand command, const std::string& args, TReply reply) {
    if (!mClient.IsConnected())
        return Finish(false, "the console is not connected");
    TVpComCommandRequest r;
    r.Command = command;
    r.Args = args;
    r.Retries = kRetries;
    const auto alive = mAlive;
    r.OnData = TVpComDataEvent([this, alive, command, reply](TVpClient*, const TVpComCommandResult& result) {
        if (!*alive || !mWaiting)
            return;
        if (result.Status == TVpComResultStatus::MorePackets)
            return;
        mWaiting = false;
        const std::string name(command->Text);
        if (result.Status == TVpComResultStatus::Rejected)
            return Finish(false, "the console refused " + name +
                                     std::string(command == VpCmd(vcEEBwr) ? " (the block's CRC)" : ""));
        if (result.Status != TVpComResultStatus::Finished)
            return Finish(false, "the console did not answer " + name);
        std::string error;
        if (reply && !reply(result.Data, error))
            return Finish(false, error);
        Next();
    });
    mWaiting = true;
    mClient.RequestCommand(r, true);
}

void TVpSetupSession::SendWrite(uint16_t address, const std::string& bytes) {
    if (!mClient.IsConnected())
        return Finish(false, "the console is not connected");
    const auto alive = mAlive;
    mWaiting = true;
    mClient.RequestEepromWrite(
        address, bytes, TVpComDataEvent([this, alive](TVpClient*, const TVpComCommandResult& result) {
            if (!*alive || !mWaiting)
                return;
            mWaiting = false;
            if (result.Status == TVpComResultStatus::Rejected)
                return Finish(false, "the console refused an EEPROM block (its CRC did not match)");
            if (result.Status != TVpComResultStatus::Finished)
                return Finish(false, "the console did not answer EEBWR");
            Next();
        }),
        kRetries, true);
}

void TVpSetupSession::Next() {
    if (mActions.empty())
        return Finish(true, std::string());
    const auto action = std::move(mActions.front());
    mActions.pop_front();
    action();
}

void TVpSetupSession::Finish(bool ok, const std::string& error) {
    mActions.clear();
    mWaiting = false;
    TDone done = std::move(mDone);
    mDone = nullptr;
    if (done)
        done(ok, error);
}

bool TVpSetupSession::ReadBlock(const std::string& data, size_t count, std::string& block,
                                std::string& error) const {
    // ACK, the bytes, their CRC.
    if (data.size() != count + 3 || !TNumUtils::CheckCRC(data, 2, static_cast<int>(count + 2))) {
        error = "the console's EEPROM came damaged (its CRC does not match)";
        return false;
    }
    block = data.substr(1, count);
    return true;
}

void TVpSetupSession::QueueRead() {
    mActions.push_back([this]() {
        Send(VpCmd(vcEEBrd), Format(" %03X %03X", TVpSetup::kBlockStart, TVpSetup::kBlockSize),
             [this](const std::string& data, std::string& error) {
                 return ReadBlock(data, TVpSetup::kBlockSize, mBlock, error);
             });
    });
    mActions.push_back([this]() {
        Send(VpCmd(vcEEBrd), Format(" %03X 001", TVpSetup::kLogAvgTemp),
             [this](const std::string& data, std::string& error) {
                 std::string b;
                 if (!ReadBlock(data, 1, b, error))
                     return false;
                 mLogAvgTemp = static_cast<uint8_t>(b[0]);
                 mSetup.Decode(mBlock, mLogAvgTemp);
                 return true;
             });
    });
}

void TVpSetupSession::Read(TDone done) {
    mDone = std::move(done);
    mActions.clear();
    QueueRead();
    Next();
}

void TVpSetupSession::QueueCheck(const TVpSetupPlan& plan) {
    bool needLoop = false, needBar = false;
    for (const TVpSetupStep& s : plan.Steps) {
        needLoop = needLoop || s.Kind == TVpSetupStep::PutRain || s.Kind == TVpSetupStep::PutEt ||
                   s.Kind == TVpSetupStep::ClearLog;
        needBar = needBar || (s.Kind == TVpSetupStep::Bar && s.Value != 0);
    }
    QueueRead();
    if (needLoop)
        mActions.push_back([this]() {
            mLoopPacket.clear();
            Send(VpCmd(vcLoop), " 1", [this](const std::string& data, std::string&) {
                mLoopPacket = data;
                return true;
            });
        });
    if (needBar)
        mActions.push_back([this]() {
            Send(VpCmd(vcBarData), "", [this](const std::string& data, std::string&) {
                mBarData = data;
                return true;
            });
        });
    const TVpSetupPlan copy = plan;
    mActions.push_back([this, copy]() {
        // Every written location reads back as written, every command shows its effect.
        std::string problem;
        for (const TVpSetupStep& s : copy.Steps) {
            if (!problem.empty())
                break;
            switch (s.Kind) {
            case TVpSetupStep::EepromWrite: {
                std::string got;
                if (s.Address == TVpSetup::kLogAvgTemp)
                    got = std::string(1, static_cast<char>(mLogAvgTemp));
                else if (s.Address >= TVpSetup::kBlockStart &&
                         s.Address + s.Bytes.size() <= TVpSetup::kBlockEnd + 1u)
                    got = mBlock.substr(s.Address - TVpSetup::kBlockStart, s.Bytes.size());
                if (got != s.Bytes)
                    problem = Format("EEPROM 0x%03X reads back other than written", s.Address);
                break;
            }
            case TVpSetupStep::SetPer:
                if (mSetup.ArchiveMinutes != s.Value)
                    problem = Format("the archive interval reads back as %d minutes, not %d",
                                     mSetup.ArchiveMinutes, s.Value);
                break;
            case TVpSetupStep::Bar: {
                if (mSetup.ElevationFeet != s.Value2)
                    problem =
                        Format("the elevation reads back as %d ft, not %d", mSetup.ElevationFeet, s.Value2);
                if (s.Value == 0)
                    break;
                const size_t at = mBarData.find("BAR ");
                const long bar =
                    at == std::string::npos ? -1 : std::strtol(mBarData.c_str() + at + 4, nullptr, 10);
                // The reading moves a little between the command and the read-back.
                if (bar < 0 || std::labs(bar - s.Value) > 10)
                    problem = Format("the barometer reads back as %.3f inHg, not %.3f", bar / 1000.0,
                                     s.Value / 1000.0);
                break;
            }
            case TVpSetupStep::PutRain:
                if (mLoopPacket.size() < 99 || WordAt(mLoopPacket, 54) != s.Value)
                    problem = "the year's rain reads back other than set";
                break;
            case TVpSetupStep::PutEt:
                if (mLoopPacket.size() < 99 || WordAt(mLoopPacket, 60) != s.Value)
                    problem = "the year's ET reads back other than set";
                break;
            case TVpSetupStep::ClearLog:
                // A record may have been written since.
                if (mLoopPacket.size() < 99 || WordAt(mLoopPacket, 5) > 1)
                    problem = "the archive is not empty after CLRLOG";
                break;
            default:
                // LAMPS, START, STOP, NEWSETUP, CLRHIGHS and CLRLOWS leave nothing to read back; their
                // acknowledgement is all the console gives.
                break;
            }
        }
        if (!problem.empty())
            return Finish(false, problem);
        mConfirmed = copy.Changes;
        for (const std::string& change : copy.Changes)
            TDiagnostic::Instance().Notify(TDiagnosticLevel::Info, mClient.Name + ": " + change);
        Next();
    });
}

void TVpSetupSession::Apply(const TVpSetupPlan& plan, TDone done) {
    mDone = std::move(done);
    mActions.clear();
    mConfirmed.clear();
    for (const TVpSetupStep& s : plan.Steps) {
        if (s.Kind == TVpSetupStep::EepromWrite) {
            mActions.push_back([this, s]() { SendWrite(s.Address, s.Bytes); });
            continue;
        }
        std::string args = s.CommandText().substr(StepCommand(s.Kind)->Text.size());
        if (s.Kind != TVpSetupStep::Bar && !args.empty() && args[0] != ' ')
            args = " " + args;
        const PVpCommand command = StepCommand(s.Kind);
        mActions.push_back([this, command, args]() { Send(command, args, nullptr); });
    }
    QueueCheck(plan);
    Next();
}

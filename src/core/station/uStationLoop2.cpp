// The station's LOOP2 side: whether the console knows LPS (firmware 1.90 and
// later, asked with NVER), the fallback to LOOP when it refuses, and the LOOP2
// packets of an LPS stream, kept apart from the LOOP handling.
#include "uStation.h"

#include "uDiagnostic.h"
#include "uLoop2.h"
#include "uTimeUtils.h"
#include "uVpClient.h"
#include "uVpSetup.h"
#include "uVpSetupCommands.h"

namespace {
std::string NverText(const std::string& reply) {
    std::string t = reply.size() > 6 ? reply.substr(6) : std::string();
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}
} // namespace

void TStation::ReceiveFirmware(TVpClient* sender, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveFirmware(obj,TVpComCommandResult)");
    TVpClient* client = sender ? sender : mVpClient.get();
    const std::string name = client ? client->Name : std::string("Console");
    const bool answered = result.Status == TVpComResultStatus::Finished;
    FirmwareVersion = answered ? FirmwareHundredths(NverText(result.Data)) : -1;
    mUseLps = FirmwareHasLps(FirmwareVersion);
    if (!mUseLps)
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Info,
            name + ": " +
                (answered && FirmwareVersion > 0
                     ? "firmware " + NverText(result.Data) +
                           " has no LOOP2 (1.90 and later); LOOP packets only"
                     : std::string(
                           "the console's firmware has no LOOP2 (it gave no version); LOOP packets only")));
    if (mVpClient)
        RequestLoop();
}

bool TStation::ReceiveLoop2(const TVpComCommandResult& result) {
    if (result.Command == &VpLpsCommand && result.Status == TVpComResultStatus::Rejected) {
        // Firmware that said it knows LPS and refused it all the same: LOOP from now on, said once.
        mUseLps = false;
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Info,
                                       (mVpClient ? mVpClient->Name : std::string("Console")) +
                                           ": the console refused LOOP2 (LPS); LOOP packets only");
        if (mVpClient)
            RequestLoop();
        return true;
    }
    const bool data =
        result.Status == TVpComResultStatus::MorePackets || result.Status == TVpComResultStatus::Finished;
    if (!data || !TLoop2::IsLoop2(result.Data))
        return false;
    if (result.Status == TVpComResultStatus::Finished && mVpClient)
        ContinueStream();
    TVpClient* client = mVpClient.get();
    if (!client || !client->CheckCRC(result.Data, 1, static_cast<int>(result.Data.size()))) {
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Info,
                                       (client ? client->Name : std::string("Console")) +
                                           ": Loop2 data packet failed CRC check");
        return true;
    }
    if (!mLoop2)
        mLoop2 = std::make_unique<TLoop2>();
    mLoop2->SetData(result.Data, SetupBits.ClickSize > 0 ? SetupBits.ClickSize : 0.01f);
    mLoop2->Time = TDateTimeUtils::Instance().NowLocal();
    OnLoop2Data(this, mLoop2.get());
    return true;
}

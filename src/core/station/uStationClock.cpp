// The console's clock, checked once an hour when the owner asks for it (SyncTime):
// read, compared with the PC's and set when it is off by more than the rule allows.
#include "uStation.h"

#include "uClock.h"
#include "uDiagnostic.h"
#include "uSettings.h"
#include "uTimeUtils.h"
#include "uVpClient.h"
#include "uVpUtils.h"

#include <cmath>
#include <string>

namespace {

// The clock rule: the console is left alone within this many seconds of its target.
constexpr int64_t kClockTolerance = 20;
constexpr int64_t kClockLead = 30;

TDiagnostic& Log() {
    return TDiagnostic::Instance();
}

} // namespace

void TStation::CheckTimeTimer(TScheduler*, TDateTime) {
    TMethodTrace trace("TStation.CheckTimeTimer(obj,TDateTime)");
    if (GetConnected() && TSettings::Instance().SyncTime != 0)
        mVpClient->RequestCommand(VpCmd(vcGetTime), Bind<&TStation::ReceiveGetTime>(this), 3);
}

void TStation::ReceiveGetTime(TVpClient* sender, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveGetTime(obj, TVpComCommandResult);");
    if ((result.Status != TVpComResultStatus::MorePackets && result.Status != TVpComResultStatus::Finished) ||
        result.Data.size() != 9)
        return;
    TVpClient* client = sender ? sender : mVpClient.get();
    if (!client)
        return;
    if (!client->CheckCRC(result.Data, 2, 8)) {
        Log().Notify(TDiagnosticLevel::Info, client->Name + ": GetTime failed CRC check");
        return;
    }
    auto& dt = TDateTimeUtils::Instance();
    const TDateTime console = VpU::DecodeConsoleTime(result.Data);
    if (console == 0) {
        // A reply with a good CRC that holds no date and time: a console whose
        // clock was never set. Setting it from here on such a reading could
        // only guess; the user sets it (or the next hourly check sees a valid
        // reply).
        Log().Notify(TDiagnosticLevel::Warning,
                     client->Name +
                         ": Console time is not a valid date and time; console clock left as it is");
        return;
    }
    const int64_t d = static_cast<int64_t>(std::nearbyint((console - dt.NowLocal()) * 86400.0));
    if (d > 0)
        Log().Notify(TDiagnosticLevel::Info, "Console time is " + std::to_string(d) + " seconds ahead of PC");
    else if (d < 0)
        Log().Notify(TDiagnosticLevel::Info, "Console time is " + std::to_string(-d) + " seconds behind PC");
    else
        Log().Notify(TDiagnosticLevel::Info, "Console time exactly matches PC");

    const uint8_t sync = TSettings::Instance().SyncTime;
    const int64_t target = sync == 2 ? kClockLead : sync == 3 ? -kClockLead : 0;
    if (d >= target - kClockTolerance && d <= target + kClockTolerance)
        return;
    // A PC without a real-time clock (a Raspberry Pi) starts from a wrong time until NTP
    // has set it; the console's own clock is the better one until then.
    if (!TRuntime::Clock().Synchronised()) {
        Log().Notify(TDiagnosticLevel::Info, "PC clock is not synchronised yet; console time left as it is");
        return;
    }
    if (sync == 2)
        Log().Notify(TDiagnosticLevel::Info, "Setting console time to a little ahead of PC");
    else if (sync == 3)
        Log().Notify(TDiagnosticLevel::Info, "Setting console time to a little behind PC");
    else
        Log().Notify(TDiagnosticLevel::Info, "Setting console time to match PC");
    client->RequestSetTime(dt.NowLocal() + static_cast<double>(target) / 86400.0, TVpComDataEvent(), 3);
}

// TcpReleaseIp: a WeatherLinkIP logger serves one client at a time and sends its
// own data to the maker's web site only while no client holds it. With the
// setting on, the station closes the TCP link once a minute between two LOOP
// streams, waits kReleaseIpPauseMs, and opens it again. The owner hears nothing
// of it (no disconnect, no reconnect warning), the statistics carry on, and the
// stream picks up where it left off.
//
// The pause is 5 seconds: the logger's upload is one short HTTP exchange with
// its server, which a logger on a home line finishes in well under two seconds;
// five leave room for a slow round trip or a retry while costing only two or
// three LOOP packets a minute.
#include "uStation.h"

#include "uDiagnostic.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uVpClient.h"

#include <algorithm>

namespace {
// Once a minute; streams cut short by other requests do not bring a pause forward.
constexpr uint32_t kReleaseEveryMs = 60000;
// The console's LOOP beat.
constexpr uint32_t kPacketMs = 2000;
// How often a pause that waits for the client to finish its requests looks again.
constexpr uint32_t kIdlePollMs = 100;
} // namespace

int32_t TStation::PacketsUntilRelease() const {
    // The packets that fit before the next pause is due, so the stream ends then.
    const uint32_t now = TRuntime::Clock().TickCount();
    const uint32_t since = mReleasedTick == 0 ? kReleaseIpPauseMs : now - mReleasedTick;
    const uint32_t left = since >= kReleaseEveryMs ? 0 : kReleaseEveryMs - since;
    return static_cast<int32_t>(std::max<uint32_t>(1, (left + kPacketMs - 1) / kPacketMs));
}

void TStation::ContinueStream() {
    TMethodTrace trace("TStation.ContinueStream");
    if (!mVpClient)
        return;
    const uint32_t now = TRuntime::Clock().TickCount();
    const bool due = !IsSerial && TSettings::Instance().TcpReleaseIp && !ArchiveDownloading() &&
                     (mReleasedTick == 0 || now - mReleasedTick >= kReleaseEveryMs);
    if (!due || !mVpClient->IsConnected()) {
        RequestLoop();
        return;
    }
    // A stream cut short by other requests: they go first, the pause follows once the client is idle.
    mReleasing = true;
    ReleaseWhenIdle(nullptr);
}

void TStation::ReleaseWhenIdle(void*) {
    TMethodTrace trace("TStation.ReleaseWhenIdle");
    if (!mReleasing || !mVpClient)
        return;
    TVpClient& c = *mVpClient;
    if (!c.IsConnected()) {
        mReleasing = false;
        return;
    }
    if (c.Current.Command != nullptr || (c.Queue && c.Queue->Count() > 0)) {
        TSharedTimer::Instance().AddTimer(this, kIdlePollMs, true, Bind<&TStation::ReleaseWhenIdle>(this));
        return;
    }
    const uint32_t now = TRuntime::Clock().TickCount();
    mReleasedTick = now == 0 ? 1 : now;
    ++Releases;
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Verbose,
                                   c.Name + ": releasing the IP logger for its own upload");
    // The close is not the owner's business: Resetting keeps the client from reporting it.
    c.Resetting = true;
    c.Disconnect();
    TSharedTimer::Instance().AddTimer(this, kReleaseIpPauseMs, true,
                                      Bind<&TStation::ReleaseTimerFired>(this));
}

void TStation::ReleaseTimerFired(void*) {
    TMethodTrace trace("TStation.ReleaseTimerFired");
    if (!mReleasing || !mVpClient)
        return;
    // Connected again, the client reports it and ConnectEvent resumes the stream; a logger that does
    // not answer now is a lost link like any other and reported as one.
    mVpClient->Resetting = false;
    mVpClient->Connect();
}

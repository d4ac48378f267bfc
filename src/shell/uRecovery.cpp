#include "uRecovery.h"

#include "uDataFolder.h"

#include "BrevioVersion.h"
#include "uClock.h"
#include "uDiagnostic.h"
#include "uHelperPrograms.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uWindowsUtils.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace {
constexpr uint32_t kGuardMarginMs = 5000;

// Whole minutes since local midnight.
int64_t LocalMinuteOfDay() {
    return LocalMillisecondsOfDay() / 60000;
}
} // namespace

TConnectionRecovery::TConnectionRecovery(IShellHost& host)
    : TConnectionRecovery(host, TSettings::Instance()) {}

TConnectionRecovery::TConnectionRecovery(IShellHost& host, TSettings& settings)
    : mHost(host), mSettings(settings) {}

TConnectionRecovery::~TConnectionRecovery() {
    if (mWatchId != 0)
        TProcesses::Runner().CancelWatch(mWatchId);
    if (TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimers(this);
}

void TConnectionRecovery::RemoveTimer(TSharedTimerListener*& registration) {
    if (registration && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(registration);
    registration = nullptr;
}

// ---- WeatherLink ----

void TConnectionRecovery::RunWeatherLink(TDone onDone) {
    if (mWeatherLinkRunning) {
        if (onDone)
            mDone.push_back(std::move(onDone));
        return;
    }
    mLastWeatherLinkTick = TRuntime::Clock().TickCount();
    // A bare name is looked up like our own helpers, never in the working folder.
    const std::string program = ResolveProgramSetting(mSettings.WLLocation);
    std::error_code ec;
    if (program.empty() || !std::filesystem::is_regular_file(program, ec)) {
        LogNotify(TDiagnosticLevel::Warning, Tr("Cannot find WeatherLink application file"));
        if (onDone)
            onDone();
        return;
    }
    mWeatherLinkRunning = true;
    if (onDone)
        mDone.push_back(std::move(onDone));
    mWasConnected = false;
    mReconnectDeferred = false;
    if (StationConnected()) {
        LogNotify(TDiagnosticLevel::Info, Tr("Disconnecting so WeatherLink can be run"));
        mWasConnected = true;
        mHost.SetStationConnected(false);
    }
    if (StationConnected()) {
        // The station would not let go of the console: WeatherLink must not share it.
        EndWeatherLinkRun();
        return;
    }
    LogNotify(TDiagnosticLevel::Info, Tr("Running WeatherLink to download archive data from console"));
    mSavedCaption = mHost.View().Caption;
    mHost.View().Caption =
        TWindowsUtils::OwnProductName() + Tr(" - Waiting for WeatherLink to download archive");
    mWatchId = TWindowsUtils::RunWatched(program, {"-d"}, kWeatherLinkTimeoutMs, TShowMode::Minimized,
                                         [this](const TProcessEnd& end) { WeatherLinkEnded(end); });
    if (mWatchId == 0) {
        // Not started: the same way on as a finished run.
        WeatherLinkEnded(TProcessEnd{});
        return;
    }
    mGuard = TSharedTimer::Instance().AddTimer(this, kWeatherLinkTimeoutMs + kGuardMarginMs, true,
                                               Bind<&TConnectionRecovery::WeatherLinkGuard>(this));
}

void TConnectionRecovery::WeatherLinkGuard(void*) {
    mGuard = nullptr;
    if (mWatchId == 0)
        return;
    // The runner owes us its report by now; do not wait for it any longer.
    TProcesses::Runner().CancelWatch(mWatchId);
    WeatherLinkEnded(TProcessEnd{});
}

void TConnectionRecovery::WeatherLinkEnded(const TProcessEnd&) {
    if (!mWeatherLinkRunning || mSettle)
        return; // a late report of a wait already ended
    mWatchId = 0;
    RemoveTimer(mGuard);
    mHost.View().Caption = mSavedCaption;
    mSettle = TSharedTimer::Instance().AddTimer(this, kWeatherLinkSettleMs, true,
                                                Bind<&TConnectionRecovery::WeatherLinkSettled>(this));
}

void TConnectionRecovery::WeatherLinkSettled(void*) {
    mSettle = nullptr;
    mWeatherLinkRunning = false;
    LogNotify(TDiagnosticLevel::Info, Tr("WeatherLink finished"));
    bool reconnected = false;
    if (mWasConnected && mHost.Station() != nullptr && !mHost.StationConnected()) {
        mHost.ConnectClick();
        reconnected = true;
    }
    mWasConnected = false;
    const bool deferred = mReconnectDeferred;
    mReconnectDeferred = false;
    EndWeatherLinkRun();
    // A reconnect that fell due while WeatherLink had the console goes ahead now.
    if (deferred && !reconnected && !mWeatherLinkRunning)
        ReconnectNow();
}

void TConnectionRecovery::EndWeatherLinkRun() {
    mWeatherLinkRunning = false;
    std::vector<TDone> done;
    done.swap(mDone);
    for (TDone& d : done) {
        if (d)
            d();
    }
}

void TConnectionRecovery::WeatherLinkSchedule() {
    const int32_t frequency = mSettings.WLFrequency;
    if (frequency <= 0 || mWeatherLinkRunning)
        return;
    if (LocalMinuteOfDay() % frequency != mSettings.WLOffset)
        return;
    if (static_cast<uint32_t>(TRuntime::Clock().TickCount() - mLastWeatherLinkTick) <= kWeatherLinkGapMs)
        return;
    RunWeatherLink();
}

// ---- connection recovery ----

int32_t TConnectionRecovery::NextReconnectDelay(int32_t delay) {
    if (delay < 15)
        return delay + 5;
    if (delay < 60)
        return delay + 15;
    if (delay < 300)
        return delay + 60;
    return delay;
}

void TConnectionRecovery::StationConnectionChanged() {
    if (mHost.Station() == nullptr)
        return;
    TShellView& view = mHost.View();
    if (mHost.StationConnected()) {
        if (!mLinkUp) {
            mLinkUp = true;
            mLinkUpTick = TRuntime::Clock().TickCount();
        }
        // Up again before the announced retry: the line that announced it would otherwise
        // be the last word, and the reader would wait for a reconnect that already happened.
        if (mReconnectListener != nullptr)
            LogNotify(TDiagnosticLevel::Info,
                      Format(Tr("(Connected again %u ms after the loss, before the retry announced above)"),
                             static_cast<unsigned>(TRuntime::Clock().TickCount() - mLostTick)));
        CancelReconnect();
        view.ConnectionLamp = TLampColor::Lime;
        if (mSettings.AprsEnabled)
            view.AprsLamp = TLampColor::Green;
        view.ConnectCaption = Tr("Disconnect");
        return;
    }
    view.ConnectionLamp = TLampColor::Green;
    view.AprsLamp = TLampColor::Gray;
    view.ConnectCaption = Tr("Connect");
    const bool wasUp = mLinkUp;
    mLinkUp = false;
    if (mHost.UserDisconnect() || mWeatherLinkRunning)
        return;
    if (wasUp) {
        const uint32_t lasted = TRuntime::Clock().TickCount() - mLinkUpTick;
        mShortLinks = lasted < kShortLinkMs ? mShortLinks + 1 : 0;
        if (mShortLinks >= kShortLinksToSay && !mShortLinksSaid) {
            mShortLinksSaid = true;
            LogNotify(TDiagnosticLevel::Warning,
                      Format(Tr("The data logger closed the link %d times in a row within %d seconds of "
                                "connecting: another program is probably using the data logger (a second "
                                "Brevio, WeatherLink or another tool, on this computer or another one), and "
                                "each connect knocks the other off"),
                             mShortLinks, static_cast<int>(kShortLinkMs / 1000)));
        }
    }
    mHost.SetRecreateStation(true);
    mReconnectDelay = NextReconnectDelay(mReconnectDelay);
    if (!mUsbRestartTried && mSettings.ComUsbFix) {
        LogNotify(TDiagnosticLevel::Warning,
                  Tr("Connection interrupted, restarting the console's USB device"));
        // Started in the data folder like every helper; what it returns is not used.
        const std::string cycler = LocateHelperProgram(kUsbCyclerProgram);
        if (cycler.empty())
            LogNotify(TDiagnosticLevel::Verbose, std::string(kUsbCyclerProgram) +
                                                     " is neither beside the program nor on the search path");
        else
            TProcesses::Runner().Start(cycler, {mSettings.ComUsbDevice}, TDataFolder::DataFolder(),
                                       TShowMode::Hidden);
        mUsbRestartTried = true;
    } else if (mReconnectDelay >= 60) {
        LogNotify(
            TDiagnosticLevel::Warning,
            Format(Tr("Connection interrupted, will try to reconnect in %d minutes"), mReconnectDelay / 60));
    } else {
        LogNotify(TDiagnosticLevel::Warning,
                  Format(Tr("Connection interrupted, will try to reconnect in %d seconds"), mReconnectDelay));
    }
    if (!wasUp)
        LogNotify(TDiagnosticLevel::Info, Tr("(The link had not come up: the data logger did not accept the "
                                             "connection, so nothing was interrupted)"));
    // One pending reconnect at most: a second loss before it fired replaces it.
    CancelReconnect();
    mLostTick = TRuntime::Clock().TickCount();
    mReconnectListener =
        TSharedTimer::Instance().AddTimer(this, static_cast<uint32_t>(mReconnectDelay) * 1000u, true,
                                          Bind<&TConnectionRecovery::ReconnectTimer>(this));
}

void TConnectionRecovery::ReconnectTimer(void*) {
    mReconnectListener = nullptr; // the one-shot is spent
    ReconnectNow();
}

void TConnectionRecovery::ReconnectNow() {
    RemoveTimer(mReconnectListener);
    if (mWeatherLinkRunning) {
        mReconnectDeferred = true; // WeatherLink has the console; go ahead when it is done
        return;
    }
    if (!StationConnected()) {
        LogNotify(TDiagnosticLevel::Info, Tr("Trying to reconnect interrupted connecction"));
        mHost.ConnectClick();
    }
}

void TConnectionRecovery::CancelReconnect() {
    RemoveTimer(mReconnectListener);
}

void TConnectionRecovery::DataReceived() {
    mReconnectDelay = 0;
    mUsbRestartTried = false;
}

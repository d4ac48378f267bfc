// Keeping the console reachable and its archive current.
//
// The WeatherLink runner lends the console's data logger to Davis WeatherLink for a
// while: it disconnects, starts WeatherLink with its download switch, waits for it
// to end (at most 120 s), and reconnects. The wait does not block: the program keeps
// running, but WeatherLinkRunning stays set for the whole run so that nothing
// reconnects to the console meanwhile (a reconnect that falls due is held until the
// run is over).
//
// Connection recovery reacts to every change of the station's connection: it sets
// the lamps and the Connect caption, and after a loss the user did not ask for it
// tries again after a growing delay (5, 10, 15, 30, 45, 60, 120 ... 300 s), first
// restarting the console's USB device once when the user enabled that.
#pragma once

#include "uProcessRunner.h"
#include "uShellHost.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TSettings;
struct TSharedTimerListener;

class TConnectionRecovery {
public:
    static constexpr uint32_t kWeatherLinkTimeoutMs = 120000;
    // WeatherLink may still be letting go of the port when it ends.
    static constexpr uint32_t kWeatherLinkSettleMs = 500;
    static constexpr uint32_t kWeatherLinkGapMs = 120000;
    static constexpr const char* kUsbCyclerProgram = "Usbcycler";

    using TDone = std::function<void()>;

    explicit TConnectionRecovery(IShellHost& host);
    TConnectionRecovery(IShellHost& host, TSettings& settings);
    ~TConnectionRecovery();
    TConnectionRecovery(const TConnectionRecovery&) = delete;
    TConnectionRecovery& operator=(const TConnectionRecovery&) = delete;

    // Runs WeatherLink (see above). onDone is called once when this request is over:
    // at once when WeatherLink is not started (no program file, the station would not
    // let go), else after the run, after the reconnect. A request while a run is under
    // way starts nothing; its onDone follows that run. The owner continues a connect
    // that needed the download first (WLDownloadFirst) in onDone.
    void RunWeatherLink(TDone onDone = {});
    // From the owner's once-a-second tick: runs WeatherLink when the schedule says so.
    void WeatherLinkSchedule();

    // The station's connection-change event (also run once by the closing window).
    void StationConnectionChanged();
    // The reconnect callback: connects again unless the station is connected.
    void ReconnectNow();
    // Forgets a pending reconnect (the closing window).
    void CancelReconnect();
    // A LOOP packet arrived: the next loss starts the ladder afresh and may restart USB again.
    void DataReceived();

    uint32_t LastWeatherLinkTick() const { return mLastWeatherLinkTick; }
    bool WeatherLinkRunning() const { return mWeatherLinkRunning; }
    int32_t ReconnectDelay() const { return mReconnectDelay; }
    bool UsbRestartTried() const { return mUsbRestartTried; }
    bool ReconnectPending() const { return mReconnectListener != nullptr; }

    // One step up the reconnect ladder.
    static int32_t NextReconnectDelay(int32_t delay);

private:
    bool StationConnected() { return mHost.Station() != nullptr && mHost.StationConnected(); }
    void ReconnectTimer(void* sender);
    void WeatherLinkEnded(const TProcessEnd& end);
    void WeatherLinkGuard(void* sender);
    void WeatherLinkSettled(void* sender);
    void EndWeatherLinkRun();
    void RemoveTimer(TSharedTimerListener*& registration);

    IShellHost& mHost;
    TSettings& mSettings;

    uint32_t mLastWeatherLinkTick = 0;
    bool mWeatherLinkRunning = false;
    bool mWasConnected = false;      // the run took the station offline and gives it back
    bool mReconnectDeferred = false; // a reconnect fell due during the run
    std::string mSavedCaption;
    uint32_t mWatchId = 0;                   // the watched WeatherLink process, or 0
    TSharedTimerListener* mGuard = nullptr;  // ends the wait should the runner never report
    TSharedTimerListener* mSettle = nullptr; // the pause after WeatherLink ended
    std::vector<TDone> mDone;

    int32_t mReconnectDelay = 0;
    TSharedTimerListener* mReconnectListener = nullptr;
    bool mUsbRestartTried = false;

    // Links that the data logger closed soon after they came up: a second program on the
    // same logger takes it over at each of its connects, and each knocks the other off.
    static constexpr uint32_t kShortLinkMs = 30000;
    static constexpr int kShortLinksToSay = 3;
    bool mLinkUp = false;
    uint32_t mLinkUpTick = 0;
    int mShortLinks = 0;
    bool mShortLinksSaid = false;
    uint32_t mLostTick = 0; // when the pending reconnect was announced
};

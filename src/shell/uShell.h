// The application shell: everything the main window owns and does, except drawing.
// It owns the station, the two LOOP copies and the statistics of the last refresh,
// runs the once-a-second tick and the daily server-list download, and hands each
// concern (data files, Weather Underground, APRS/CWOP, recovery) its moment.
// A window or the headless front end attaches to its events and shows View().
#pragma once

#include "uShellHost.h"

#include "uClock.h"
#include "uEvent.h"
#include "uVpRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TAlarms;
class TAprsDispatch;
class TConsoleSetup;
class TConnectionRecovery;
class TDataFiles;
class TDbDelivery;
class TMqttPublisher;
class THistoryKeeper;
struct TArchiveSample;
class TWunderground;
class TUploaders;
class TScheduler;
class TTrendHistory;
struct TSharedTimerListener;
struct TStatsData;

// The unit settings the unit menus change.
enum class TUnitKind : uint8_t { Temp, Wind, WindDir, Barometer, Rain, RainRate, Distance };

class TShell : public IShellHost {
public:
    TShell();
    ~TShell() override; // FormDestroy

    // The window was created: register the log handler and the schedules, connect
    // when AutoConnect is set.
    void FormCreate();
    // The window is closing: cancel a pending reconnect, disconnect for good.
    void FormClose();

    // "Connect" / "Disconnect".
    void mnuConnectClick();
    // Builds the station (after a WeatherLink run when WLDownloadFirst is set), then runs then.
    void CreateStation(std::function<void()> then = {});
    // The communication settings changed (console com dialog closed with OK).
    void ComSettingsChanged();
    // The CWOP/APRS settings dialog closed (ok: with "Ok"): the dispatch fetches the
    // server list after OK and recolours the lamp; observers hear of the new colour.
    void AprsSettingsClosed(bool ok);
    // The MQTT settings dialog closed (ok: with "Ok"): the publisher reconnects or
    // republishes as the change needs.
    void MqttSettingsClosed(bool ok);
    // The alarms dialog closed with "Ok": the check starts or stops as the alarms need it,
    // MQTT adds and removes their binary sensors.
    void AlarmsSettingsClosed();

    // Unit menus.
    void mnuClickChecked(TUnitKind kind, uint8_t value);
    void mnuUSClick();
    void mnuMetricClick();
    // "Send CWOP Now", "Download CWOP Server List".
    void SendAprsNow();
    void DownloadServerListNow();

    // Station events and the tick.
    void StationLoopReceived(TStation* station, TLoop* loop);
    void StationConnectionChanged(TStation* station);
    void ShowStationModel(TStation* station);
    void ShowReception(TStation* station);
    void SecondTick(TScheduler* sender, TDateTime time);

    // IShellHost
    TStation* Station() override { return mStation.get(); }
    // Settings > Console Setup...: the console's setup read and changed through the running link.
    TConsoleSetup& ConsoleSetup() { return *mConsoleSetup; }
    bool StationConnected() override;
    const TLoop* CurLoop() const override { return mCurLoop.get(); }
    const TLoop* PriorLoop() const override { return mPriorLoop.get(); }
    uint32_t LastDataTick() const override { return mLastDataTick; }
    void ConnectClick() override { mnuConnectClick(); }
    TShellView& View() override { return mView; }
    void ShowStatusMessage(TDiagnosticLevel level, const std::string& message) override;
    std::string StationAprsString() override;
    int StationModel() override;
    std::string StationVwsAprsString() override;
    bool StationStats(TStatsData& stats) override;
    void SetStationConnected(bool connected) override;
    bool UserDisconnect() const override { return mUserDisconnect; }
    void SetRecreateStation(bool recreate) override { mRecreateStation = recreate; }
    TVersionInfo StationVersion() override;

    // The receive lamp lights for 400 ms with each packet. A front end that never
    // shows the lamp turns this off, which spares a wake-up per packet.
    bool FlashReceiveLamp = true;
    // The window fades its marks and shows the time every second. A front end that
    // has nothing to do each second turns this off; the shell then beats only while
    // a setting asks for a check each second (APRS, a timed upload or data file,
    // WeatherLink runs), and sleeps between packets otherwise.
    bool FrontEndSecondTick = true;
    // Starts or stops the once-a-second tick as the front end and the settings need it.
    void UpdateSecondTick();

    // Observers (the window or the headless front end).
    TEvent<TShell*, const TLoop*> OnLoop; // after each packet has been handled
    TEvent<TShell*> OnViewChanged;        // lamps, captions or the status message changed
    TEvent<TShell*> OnStationInfo;        // model/firmware or reception counters arrived
    TEvent<TShell*> OnReception;          // reception counters arrived (before OnStationInfo)
    TEvent<TShell*> OnSecondTick;         // first thing of the once-a-second tick
    TEvent<TShell*> OnStationRecreated;   // the station and both LOOP copies were discarded
    // Further observers of each packet besides the front end (the web server); they are
    // called after OnLoop and removed by the object they were bound to.
    void AddLoopObserver(TEvent<TShell*, const TLoop*> observer);
    void RemoveLoopObservers(const void* object);
    // Each new archive record of the console, once it is in the history store
    // (not those of the download at connect).
    TEvent<TShell*, const TArchiveSample&> OnArchiveRecord;

    const TRxCheck& PrevReception() const { return mPrevReception; }
    const TRxCheck& CurReception() const { return mCurReception; }
    // The statistics of the previous display refresh; the first packet sets them to
    // the statistics it starts with, so its refresh marks nothing.
    TStatsData& PrevStats() { return *mPrevStats; }
    // Seconds since the last packet (data age), or -1 before the first.
    int64_t DataAgeSeconds() const;

    TAprsDispatch& Aprs() { return *mAprs; }
    TConnectionRecovery& Recovery() { return *mRecovery; }
    TDataFiles& DataFiles() { return *mDataFiles; }
    TWunderground& Wunder() { return *mWunder; }
    // Every weather network (Weather Underground's driver included).
    TUploaders& Uploaders() { return *mUploaders; }
    TMqttPublisher& Mqtt() { return *mMqtt; }
    TDbDelivery& Database() { return *mDb; }
    // The alarms: their rules, what is active and recent, the test message.
    TAlarms& Alarms() { return *mAlarms; }
    // The last 24 hours for the trend charts.
    TTrendHistory& Trends() { return *mTrends; }
    // The history store ("history.sqlite" in the data folder), opened at
    // FormCreate (or with the first station); its Store() is null when history is off.
    THistoryKeeper* History() { return mHistory.get(); }

private:
    void LogStatus(TDiagnostic* sender, TDiagnosticLevel level, const std::string& message);
    void tmrReceiveLedTimer(void* sender);
    void SaveUnits();
    void ConnectStation();
    void ViewChanged();
    bool SecondTickNeeded() const;
    // Opens the history store once (the window's first start or the first station).
    void OpenHistory();
    // The receive lamp lights for 400 ms: a packet, or a page of the archive, came.
    void LightReceiveLamp();
    void StationArchiveRecord(TStation* station, const TArchiveSample& sample);
    void StationArchiveProgress(TStation* station, int32_t read, int32_t pages);

    std::unique_ptr<TStation> mStation;
    std::unique_ptr<TLoop> mCurLoop;
    std::unique_ptr<TLoop> mPriorLoop;
    std::unique_ptr<TStatsData> mPrevStats;
    TRxCheck mPrevReception;
    TRxCheck mCurReception;
    uint32_t mLastDataTick = 0;
    bool mRecreateStation = false;
    bool mUserDisconnect = false;
    bool mCreated = false;
    bool mSecondTickOn = false;
    TSharedTimerListener* mReceiveLed = nullptr;
    TShellView mView;
    std::vector<TEvent<TShell*, const TLoop*>> mLoopObservers;

    std::unique_ptr<TAprsDispatch> mAprs;
    std::unique_ptr<TConnectionRecovery> mRecovery;
    std::unique_ptr<TDataFiles> mDataFiles;
    std::unique_ptr<TWunderground> mWunder;
    std::unique_ptr<TTrendHistory> mTrends;
    std::unique_ptr<TMqttPublisher> mMqtt;
    std::unique_ptr<TDbDelivery> mDb;
    std::unique_ptr<THistoryKeeper> mHistory;
    std::unique_ptr<TConsoleSetup> mConsoleSetup;
    std::unique_ptr<TAlarms> mAlarms;
    std::unique_ptr<TUploaders> mUploaders;
};

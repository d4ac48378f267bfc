#include "uShell.h"

#include "uAlarmWiring.h"
#include "uAlarms.h"
#include "uAprsDispatch.h"
#include "uConsoleSetup.h"
#include "uDataFiles.h"
#include "uDataFolder.h"
#include "uDbDelivery.h"
#include "uHistoryKeeper.h"
#include "uHistoryRecords.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uMqttPublisher.h"
#include "uRecovery.h"
#include "uScheduler.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uStation.h"
#include "uTodayHighLows.h"
#include "uTrendHistory.h"
#include "uUploaders.h"
#include "uWDisplayUtils.h"
#include "uWunderground.h"

TShell::TShell()
    : mPrevStats(std::make_unique<TStatsData>()), mAprs(std::make_unique<TAprsDispatch>(*this)),
      mRecovery(std::make_unique<TConnectionRecovery>(*this)),
      mDataFiles(std::make_unique<TDataFiles>(*this)), mWunder(std::make_unique<TWunderground>(*this)),
      mTrends(std::make_unique<TTrendHistory>()), mMqtt(std::make_unique<TMqttPublisher>(*this)),
      mDb(std::make_unique<TDbDelivery>(TSettings::Instance())) {
    mAprs->OnWriteAprsFile = [this]() { mDataFiles->WriteAprsFile(); };
    mMqtt->OnLampChanged = [this]() { ViewChanged(); };
    mConsoleSetup = std::make_unique<TConsoleSetup>(*this);
    // The rain year begins when the console's own setup says.
    mConsoleSetup->OnSetupRead = [this](const TVpSetup& setup) {
        if (mHistory)
            mHistory->ConsoleRainSeasonStart(setup.RainSeasonStart);
    };
    mMqtt->TodayHighLows = [this](TMqttToday& today) {
        return TodayForMqtt(mHistory.get(), UnixSecondsOf(TRuntime::Clock().NowUtc()), today);
    };
    mMqtt->ConsoleLoop2 = [this]() { return mStation ? mStation->Loop2() : nullptr; };
    mAlarms = std::make_unique<TAlarms>(*this);
    WireAlarms(*this, *mAlarms);
    mUploaders = std::make_unique<TUploaders>(*this, TSettings::Instance());
    mUploaders->Attach(mWunder->Driver());
    mUploaders->OnLampChanged = [this]() { ViewChanged(); };
}

TShell::~TShell() {
    // FormDestroy: schedules and timers first, so nothing calls into a half-freed shell.
    TScheduler::Instance().RemoveSchedules(this);
    TSharedTimer::Instance().RemoveTimers(this);
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TShell::LogStatus>());
    // The station disconnects as it goes and would report that to us: unhook it first.
    if (mStation) {
        mStation->OnLoopData = {};
        mStation->OnConnectionChange = {};
        mStation->OnVersion = {};
        mStation->OnRxCheck = {};
        mStation->OnArchiveLoaded = {};
        mStation->OnArchiveRecord = {};
        mStation->OnArchiveProgress = {};
        mStation.reset();
    }
    RemoveLoopObservers(mAlarms.get());
    mMqtt->BinarySensors = {};
    mAlarms.reset();
    mMqtt.reset();
    mDb.reset();
    mUploaders.reset();
    mWunder->Driver().OnLampChanged = {};
    mWunder.reset();
    mDataFiles.reset();
    mRecovery.reset();
    mAprs.reset();
    mCurLoop.reset();
    mPriorLoop.reset();
}

void TShell::FormCreate() {
    TDiagnostic::Instance().AddListener(TDiagnostic::LevelsUpTo(6), Bind<&TShell::LogStatus>(this));
    mUserDisconnect = false;
    mRecreateStation = false;
    mAprs->Start(); // server list now and daily, minute digit, lamp gray
    mView.AprsLamp = TLampColor::Gray;
    mCreated = true;
    mMqtt->Start();
    mAlarms->Start();
    // The Trends window may read the history before any station connects.
    OpenHistory();
    mDb->Start();
    UpdateSecondTick();
    if (TSettings::Instance().AutoConnect)
        mnuConnectClick();
    ViewChanged();
}

void TShell::OpenHistory() {
    if (mHistory)
        return;
    mHistory = std::make_unique<THistoryKeeper>(TDataFolder::FilePath(THistoryStore::kFileName));
    // The broker's archive topic and the database server's copy are delivered from it.
    mMqtt->SetHistory(mHistory->Store());
    mDb->SetHistory(mHistory->Store());
    // Each packet keeps the running day's highs and lows current between archive records.
    AddLoopObserver(TEvent<TShell*, const TLoop*>(
        [keeper = mHistory.get()](TShell*, const TLoop* loop) { keeper->LoopReceived(*loop); }, nullptr,
        mHistory.get()));
    // A record broken during the day trips the "new record" alarm.
    if (THistoryRecordWatch* watch = mHistory->RecordWatch())
        watch->OnRecordBroken = TEvent<const THistoryRecordBroken&>([this](const THistoryRecordBroken& b) {
            const THistoryRecordKindInfo& info = HistoryRecordKindInfo(b.Kind);
            const std::string unit = info.Unit[0] ? std::string(" (") + info.Unit + ")" : std::string();
            mAlarms->NewRecord(std::string(b.Month ? "monthly" : "all-time") + " record, " + info.Caption +
                                   unit,
                               b.Now.Value);
        });
    // The networks that take past times catch up from it.
    mUploaders->SetHistory(mHistory->Store());
}

void TShell::FormClose() {
    mRecovery->CancelReconnect();
    mUserDisconnect = true;
    if (mStation)
        mStation->SetConnected(false);
    mRecovery->StationConnectionChanged();
    mMqtt->Stop();
    mDb->Stop();
    mAlarms->Stop();
    TDiagnostic::Instance().RemoveListenerRoutine(RoutineOf<&TShell::LogStatus>());
    ViewChanged();
}

void TShell::CreateStation(std::function<void()> then) {
    // WeatherLink gets the logger first when asked, before any station exists; the
    // station is built once the run is over (at once when nothing was run).
    auto build = [this, then]() {
        const TSettings& s = TSettings::Instance();
        if (s.ComMode == 1)
            mStation = std::make_unique<TStation>(s.ComPort, s.ComBaud);
        else
            mStation = std::make_unique<TStation>(s.TcpAddress, s.TcpPort, s.TcpExtraTime);
        mStation->OnLoopData = Bind<&TShell::StationLoopReceived>(this);
        mStation->OnConnectionChange = Bind<&TShell::StationConnectionChanged>(this);
        mStation->OnVersion = Bind<&TShell::ShowStationModel>(this);
        mStation->OnRxCheck = Bind<&TShell::ShowReception>(this);
        mStation->OnArchiveLoaded =
            TStationEvent([this](TStation* st) { mTrends->Seed(st->ArchiveHistory()); });
        mStation->Elevation = s.Elevation;
        OpenHistory();
        if (mHistory->Store())
            mStation->ArchiveStore = mHistory.get();
        mStation->OnArchiveRecord = Bind<&TShell::StationArchiveRecord>(this);
        mStation->OnArchiveProgress = Bind<&TShell::StationArchiveProgress>(this);
        if (then)
            then();
    };
    if (TSettings::Instance().WLDownloadFirst)
        mRecovery->RunWeatherLink(build);
    else
        build();
}

void TShell::mnuConnectClick() {
    if (mRecovery->WeatherLinkRunning()) {
        // WeatherLink has the logger; the run reconnects by itself when it is over.
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Info,
            "WeatherLink is running; the console is connected again when it finishes");
        return;
    }
    if (!mStation) {
        CreateStation([this]() { ConnectStation(); });
        return;
    }
    if (mStation->GetConnected()) {
        mUserDisconnect = true;
        mStation->SetConnected(false);
        return;
    }
    ConnectStation();
}

void TShell::ConnectStation() {
    if (!mStation)
        return;
    mUserDisconnect = false;
    if (mRecreateStation) {
        mRecreateStation = false;
        mStation.reset();
        mCurLoop.reset();
        mPriorLoop.reset();
        OnStationRecreated(this);
        CreateStation([this]() {
            if (mStation)
                mStation->SetConnected(true);
        });
        return;
    }
    mStation->SetConnected(true);
}

void TShell::ComSettingsChanged() {
    if (mStation)
        mRecreateStation = true;
}

void TShell::AprsSettingsClosed(bool ok) {
    mAprs->AprsSettingsClosed(ok);
    UpdateSecondTick();
    ViewChanged();
}

void TShell::MqttSettingsClosed(bool ok) {
    if (ok)
        mMqtt->SettingsChanged();
    ViewChanged();
}

void TShell::AlarmsSettingsClosed() {
    mAlarms->SettingsChanged();
    mMqtt->BinarySensorsChanged();
}

TVersionInfo TShell::StationVersion() {
    return mStation ? mStation->Version : TVersionInfo{};
}

bool TShell::StationConnected() {
    return mStation && mStation->GetConnected();
}

std::string TShell::StationAprsString() {
    return mStation ? mStation->GetAprsString() : std::string();
}

int TShell::StationModel() {
    if (!mStation || mStation->Version.Model < 0)
        return 0;
    return mStation->Version.Model;
}

std::string TShell::StationVwsAprsString() {
    return mStation ? mStation->GetVwsAprsString() : std::string();
}

bool TShell::StationStats(TStatsData& stats) {
    if (!mStation)
        return false;
    mStation->GetStats(&stats);
    return true;
}

void TShell::SetStationConnected(bool connected) {
    if (mStation)
        mStation->SetConnected(connected);
}

void TShell::StationLoopReceived(TStation*, TLoop* loop) {
    if (!loop)
        return;
    mTrends->AddLoop(*loop, loop->Time);
    mRecovery->DataReceived();
    if (!mPriorLoop)
        mPriorLoop = std::make_unique<TLoop>();
    if (mCurLoop) {
        mPriorLoop->Assign(mCurLoop.get());
    } else {
        mPriorLoop->Assign(loop);
        StationStats(*mPrevStats);
    }
    LightReceiveLamp();
    if (!mCurLoop)
        mCurLoop = std::make_unique<TLoop>();
    mCurLoop->Assign(loop);
    mLastDataTick = TRuntime::Clock().TickCount();

    const TSettings& s = TSettings::Instance();
    if (s.WunderEnabled && !s.FastLoop && s.WunderFrequency <= 2500)
        mWunder->UploadWunderground();
    if (s.WriteDataCSV && s.CsvFrequency == 0)
        mDataFiles->WriteDataCsv();
    if (s.LogBarometer)
        mDataFiles->LogBarometerLine();
    mMqtt->LoopReceived(*mCurLoop);
    UpdateSecondTick();
    OnLoop(this, mCurLoop.get());
    for (size_t i = 0; i < mLoopObservers.size(); ++i)
        mLoopObservers[i](this, mCurLoop.get());
    ViewChanged();
}

void TShell::AddLoopObserver(TEvent<TShell*, const TLoop*> observer) {
    mLoopObservers.push_back(std::move(observer));
}

void TShell::RemoveLoopObservers(const void* object) {
    std::erase_if(mLoopObservers, [object](const auto& o) { return o.Object() == object; });
}

void TShell::tmrReceiveLedTimer(void*) {
    mReceiveLed = nullptr;
    mView.ReceiveLamp = TLampColor::Green;
    ViewChanged();
}

void TShell::StationConnectionChanged(TStation*) {
    mRecovery->StationConnectionChanged();
    mConsoleSetup->StationConnectionChanged();
    ViewChanged();
}

void TShell::ShowStationModel(TStation*) {
    mMqtt->StationInfoChanged();
    OnStationInfo(this);
}

void TShell::ShowReception(TStation* station) {
    if (!station)
        return;
    mPrevReception = mCurReception;
    mCurReception = station->RxCheck;
    mAlarms->ReceptionCounters(mPrevReception, mCurReception);
    OnReception(this);
    OnStationInfo(this);
}

void TShell::SecondTick(TScheduler*, TDateTime) {
    // The window fades its marks and updates its clock before the concerns run.
    OnSecondTick(this);
    mAprs->AprsTrigger();
    const TSettings& s = TSettings::Instance();
    if (s.WunderEnabled && (s.FastLoop || s.WunderFrequency > 2500))
        mWunder->UploadWunderground();
    if (s.WriteDataCSV && s.CsvFrequency > 0)
        mDataFiles->WriteDataCsv();
    if (s.WLFrequency > 0)
        mRecovery->WeatherLinkSchedule();
    mUploaders->Tick();
    // Concerns change lamps from their own timers; the view is refreshed once a second.
    ViewChanged();
    UpdateSecondTick();
}

bool TShell::SecondTickNeeded() const {
    if (FrontEndSecondTick)
        return true;
    // What SecondTick does besides the front end's part, each only under its setting.
    const TSettings& s = TSettings::Instance();
    return s.AprsEnabled || s.AprsWriteFile ||
           (s.WunderEnabled && (s.FastLoop || s.WunderFrequency > 2500)) ||
           (s.WriteDataCSV && s.CsvFrequency > 0) || s.WLFrequency > 0 || mUploaders->AnyEnabled();
}

void TShell::UpdateSecondTick() {
    const bool wanted = mCreated && SecondTickNeeded();
    if (wanted == mSecondTickOn)
        return;
    mSecondTickOn = wanted;
    if (wanted)
        TScheduler::Instance().AddSchedule(this, 1, CatchUpOnce, 0, Bind<&TShell::SecondTick>(this));
    else
        TScheduler::Instance().RemoveSchedules(this); // the tick is the shell's only schedule
}

int64_t TShell::DataAgeSeconds() const {
    if (!mCurLoop)
        return -1;
    return static_cast<int64_t>(static_cast<uint32_t>(TRuntime::Clock().TickCount() - mLastDataTick) / 1000);
}

void TShell::LogStatus(TDiagnostic*, TDiagnosticLevel level, const std::string& message) {
    ShowStatusMessage(level, message);
}

void TShell::ShowStatusMessage(TDiagnosticLevel level, const std::string& message) {
    mView.StatusMessage = TWDisplayUtils::LongTimeStr(TRuntime::Clock().NowLocal()) + " " +
                          TDiagnostic::LevelText(level) + "- " + message;
    ViewChanged();
}

void TShell::LightReceiveLamp() {
    if (!FlashReceiveLamp)
        return;
    mView.ReceiveLamp = TLampColor::Lime;
    if (mReceiveLed)
        TSharedTimer::Instance().RemoveTimer(mReceiveLed);
    mReceiveLed = TSharedTimer::Instance().AddTimer(this, 400, true, Bind<&TShell::tmrReceiveLedTimer>(this));
}

void TShell::StationArchiveRecord(TStation*, const TArchiveSample& sample) {
    mMqtt->ArchiveRecord(sample);
    mDb->ArchiveRecord();
    mUploaders->ArchiveRecord(sample);
    mAlarms->ArchiveRecord(sample);
    OnArchiveRecord(this, sample);
}

void TShell::StationArchiveProgress(TStation*, int32_t read, int32_t pages) {
    // No LOOP packet comes while the archive is read, but the link is alive:
    // each page keeps the data age and the receive lamp as a packet would.
    mLastDataTick = TRuntime::Clock().TickCount();
    LightReceiveLamp();
    // The last page says the download is over, or its "page N of N" would stand in
    // the status bar until the next warning.
    ShowStatusMessage(TDiagnosticLevel::Info,
                      read >= pages ? "Console archive read: " + std::to_string(pages) + " pages"
                                    : "Reading the console's archive: page " + std::to_string(read) + " of " +
                                          std::to_string(pages));
}

void TShell::ViewChanged() {
    if (mUploaders)
        mView.NetworkLamps = mUploaders->Lamps();
    OnViewChanged(this);
}

void TShell::SaveUnits() {
    TSettings::Instance().Save();
    ViewChanged();
}

void TShell::mnuClickChecked(TUnitKind kind, uint8_t value) {
    TSettings& s = TSettings::Instance();
    switch (kind) {
    case TUnitKind::Temp:
        s.UnitsTemp = static_cast<TUnitsTemp>(value);
        break;
    case TUnitKind::Wind:
        s.UnitsWind = static_cast<TUnitsWind>(value);
        break;
    case TUnitKind::WindDir:
        s.UnitsWindDir = static_cast<TUnitsWindDir>(value);
        break;
    case TUnitKind::Barometer:
        s.UnitsBarometer = static_cast<TUnitsBarometer>(value);
        break;
    case TUnitKind::Rain:
        s.UnitsRain = static_cast<TUnitsRain>(value);
        break;
    case TUnitKind::RainRate:
        s.UnitsRainRate = static_cast<TUnitsRainRate>(value);
        break;
    case TUnitKind::Distance:
        s.UnitsDistance = static_cast<TUnitsDistance>(value);
        break;
    }
    SaveUnits();
}

void TShell::mnuUSClick() {
    TSettings& s = TSettings::Instance();
    s.UnitsTemp = static_cast<TUnitsTemp>(0);
    s.UnitsWind = static_cast<TUnitsWind>(0);
    s.UnitsBarometer = static_cast<TUnitsBarometer>(0);
    s.UnitsRain = static_cast<TUnitsRain>(0);
    s.UnitsRainRate = static_cast<TUnitsRainRate>(1);
    s.UnitsDistance = static_cast<TUnitsDistance>(0);
    SaveUnits();
}

void TShell::mnuMetricClick() {
    TSettings& s = TSettings::Instance();
    s.UnitsTemp = static_cast<TUnitsTemp>(1);
    s.UnitsWind = static_cast<TUnitsWind>(2);
    s.UnitsBarometer = static_cast<TUnitsBarometer>(2);
    s.UnitsRain = static_cast<TUnitsRain>(1);
    s.UnitsRainRate = static_cast<TUnitsRainRate>(3);
    s.UnitsDistance = static_cast<TUnitsDistance>(1);
    SaveUnits();
}

void TShell::SendAprsNow() {
    mAprs->SendAprsData();
}

void TShell::DownloadServerListNow() {
    mAprs->DownloadServerList();
}

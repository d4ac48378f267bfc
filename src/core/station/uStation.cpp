#include "uStation.h"

#include "uAccumulator.h"
#include "uClock.h"
#include "uDiagnostic.h"
#include "uFixedPoint.h"
#include "uLoop.h"
#include "uLoop2.h"
#include "uLoopStats.h"
#include "uScheduler.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uTimeUtils.h"
#include "uValueRanges.h"
#include "uVpClient.h"
#include "uVpSetupCommands.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cmath>
#include <exception>
#include <string>

namespace {

// A packet decoded with barometer data older than this uses the station's own.
constexpr uint32_t kBarDataMaxAgeMs = 1800000;
// BARDATA that recent still belongs to the packet that follows it at start-up.
constexpr uint32_t kBarDataFreshMs = 5000;
// The start value of BarDataTick: 45 minutes in the past, so the first packets
// before any BARDATA reply decode with the station's own data.
constexpr uint32_t kBarDataInitialAgeMs = 2700000;
// Outside temperature history: twelve hours, less the second that keeps the
// sample of exactly twelve hours ago the oldest one held.
constexpr int32_t kTemp12hWindow = 43199;
constexpr float kNoTemperature = 65535.0f;
// How often a setup-bits reply with a broken CRC is asked for again per link.
constexpr int kSetupBitsAttempts = 3;
// The console archives every 1 to 120 minutes.
constexpr TDateTime kLongestArchivePeriod = 2.0 / 24.0;

const std::string kLoopArgs = " 150";
// LOOP and LOOP2 in turn, as many packets in all as a LOOP stream.
const std::string kLpsArgs = " 3 150";
// EEPROM address 0x2B, one byte: the setup bits. Consoles document the command with a
// blank after the word ("EEBRD 2B 01"), so the arguments start with one; the client
// reads the address from the second character on either way.
const std::string kSetupBitsArgs = " 02B 001";
// EEPROM address 0x2D, one byte: the archive period in minutes.
const std::string kArchivePeriodArgs = " 02D 001";

TDiagnostic& Log() {
    return TDiagnostic::Instance();
}

uint32_t Tick() {
    return TRuntime::Clock().TickCount();
}

bool IsData(const TVpComCommandResult& result) {
    return result.Status == TVpComResultStatus::MorePackets || result.Status == TVpComResultStatus::Finished;
}

TAprsSettings AprsSettingsFromStore() {
    const TSettings& s = TSettings::Instance();
    TAprsSettings a;
    a.AprsCallsign = s.AprsCallsign;
    a.AprsPasscode = s.AprsPasscode;
    a.AprsLatDegs = s.AprsLatDegs;
    a.AprsLatMins = s.AprsLatMins;
    a.AprsLatSecs = s.AprsLatSecs;
    a.AprsLatNorth = s.AprsLatNorth;
    a.AprsLongDegs = s.AprsLongDegs;
    a.AprsLongMins = s.AprsLongMins;
    a.AprsLongSecs = s.AprsLongSecs;
    a.AprsLongWest = s.AprsLongWest;
    a.AprsWind = s.AprsWind;
    a.AprsTemperature = s.AprsTemperature;
    a.AprsLuminosity = s.AprsLuminosity;
    a.AprsRain1hr = s.AprsRain1hr;
    a.AprsRainMidnight = s.AprsRainMidnight;
    a.AprsRain24hr = s.AprsRain24hr;
    a.AprsHumidity = s.AprsHumidity;
    a.AprsPressure = s.AprsPressure;
    return a;
}

} // namespace

// ---------------------------------------------------------------------------
// Construction

TStation::TStation(const std::string& comPort, int32_t comBaud) {
    TMethodTrace trace("TStation.Create(int,int)");
    IsSerial = true;
    ComPort = comPort;
    ComBaud = comBaud;
    Init();
}

TStation::TStation(const std::string& tcpAddress, int32_t tcpPort, int32_t tcpExtraTime) {
    TMethodTrace trace("TStation.Create(str,int,int)");
    IsSerial = false;
    TcpAddress = tcpAddress;
    TcpPort = tcpPort;
    TcpExtraTime = tcpExtraTime;
    Init();
}

void TStation::Init() {
    BarDataTick = Tick() - kBarDataInitialAgeMs;
    try {
        m12HourRunningTemp = std::make_unique<TRunningAverage>(kTemp12hWindow, ToFixed(kNoTemperature));
    } catch (const std::exception&) {
        Log().Notify(TDiagnosticLevel::Error, "m12HourRunningTemp nil");
    }
    Version.Model = -1;
    SetupBits.ClockMode = 255;
    SetupBits.IsAm = 255;
    SetupBits.DateOrder = 255;
    SetupBits.CupSize = 255;
    UpdateSettings();
}

TStation::~TStation() {
    TMethodTrace trace("TStation.Destroy");
    SetConnected(false);
    // The client goes first: nothing it still has to say may reach a half-freed station.
    if (mVpClient) {
        mVpClient->OnConnect = TNotifyEvent();
        mVpClient->OnDisconnect = TNotifyEvent();
    }
    mVpClient.reset();
    mLoop.reset();
    mRunning.reset();
    m12HourRunningTemp.reset();
}

void TStation::UpdateSettings() {
    TMethodTrace trace("TStation.UpdateSettings");
}

// ---------------------------------------------------------------------------
// Statistics

std::string TStation::GetAprsString() {
    TMethodTrace trace("TStation.GetAprsString");
    return mRunning ? mRunning->GetAprsString() : std::string();
}

std::string TStation::GetVwsAprsString() {
    TMethodTrace trace("TStation.GetVwsAprsString");
    return mRunning ? mRunning->GetVwsAprsString() : std::string();
}

void TStation::GetStats(TStatsData* stats) {
    TMethodTrace trace("TStation.GetStats(PStatsData)");
    if (stats == nullptr) {
        Log().PreConditionFailed("TStation.GetStats(PStatsData)", 1);
        return;
    }
    if (mRunning) {
        mRunning->ExpireAll();
        mRunning->GetStats(*stats);
    }
}

// ---------------------------------------------------------------------------
// The link

bool TStation::GetConnected() const {
    TMethodTrace trace("TStation.GetConnected");
    return mVpClient && mVpClient->GetIsConnected();
}

void TStation::SetConnected(bool connected) {
    TMethodTrace trace("TStation.SetConnected(bool)");
    if (!connected) {
        TScheduler::Instance().RemoveSchedules(this);
        TSharedTimer::Instance().RemoveTimers(this);
        KeepPartialDownload();
        const bool paused = mReleasing;
        mReleasing = false;
        if (mVpClient) {
            mVpClient->Resetting = false;
            mVpClient->Disconnect();
        }
        // A link closed for the IP logger's pause reports no disconnect of its own.
        if (paused)
            OnConnectionChange(this);
        return;
    }

    if (!mVpClient) {
        try {
            if (IsSerial) {
                mVpClient = std::make_unique<TVpClient>(
                    TCommSettings::Serial(ComPort, ComBaud, TSettings::Instance().ComFlow));
                mVpClient->ExtraTime = 300;
            } else {
                mVpClient = std::make_unique<TVpClient>(TCommSettings::Tcp(TcpAddress, TcpPort));
                mVpClient->ExtraTime = static_cast<uint32_t>(TcpExtraTime + 300);
                mVpClient->ExtraTimeSetting = TcpExtraTime;
            }
        } catch (const std::exception&) {
            mVpClient.reset();
        }
        if (!mVpClient) {
            Log().Notify(TDiagnosticLevel::Error, "mVpClient nil");
            return;
        }
        mVpClient->Name = "Console";
        mVpClient->OnConnect = Bind<&TStation::ConnectEvent>(this);
        mVpClient->OnDisconnect = Bind<&TStation::DisconnectEvent>(this);
    }

    if (!mRunning) {
        try {
            mRunning = std::make_unique<TLoopRunning>();
            mRunning->AprsSettingsSource = AprsSettingsFromStore;
        } catch (const std::exception&) {
            mRunning.reset();
        }
        if (mRunning)
            LoadStatsFromArchive();
        else
            Log().Notify(TDiagnosticLevel::Error, "mRunning nil");
    }

    // Without a transport (none could be made for these settings) the client can
    // never report an outcome; the owner hears of the failure as a closed link
    // instead of waiting for ever.
    if (mVpClient->Comm() == nullptr) {
        DisconnectEvent(mVpClient.get());
        return;
    }
    mVpClient->Connect();
}

void TStation::ConnectEvent(void*) {
    TMethodTrace trace("TStation.ConnectEvent(obj)");
    if (!mVpClient)
        return;
    TVpClient& c = *mVpClient;
    const TSettings& settings = TSettings::Instance();
    if (mReleasing) {
        // Back from the minute's pause of the IP logger: the stream goes on as before.
        mReleasing = false;
        RequestLoop();
        return;
    }
    mSetupBitsAttempts = 0;

    c.RequestCommand(VpCmd(vcStrmOff), 3);
    c.RequestCommand(VpCmd(vcVer), Bind<&TStation::ReceiveVersion>(this), 3);
    c.RequestCommand(VpCmd(vcEEBrd), kSetupBitsArgs, Bind<&TStation::ReceiveSetupBits>(this), 3);
    if (settings.SyncTime != 0)
        c.RequestCommand(VpCmd(vcGetTime), Bind<&TStation::ReceiveGetTime>(this), 3);
    c.RequestCommand(VpCmd(vcRxCheck), Bind<&TStation::ReceiveRxCheck>(this), 3);
    c.RequestCommand(VpCmd(vcBarData), Bind<&TStation::ReceiveBarData>(this), 3);
    if (settings.FastLoop)
        c.RequestCommand(VpCmd(vcPxvFlOn), 0);
    mLastNextRecord = -1;
    mRecordsWritten = 0;
    mArchiveFetch = TArchiveFetch::None;
    mConsoleRecords.clear();
    if (ArchiveStore) {
        // The period names each record's interval and tells a gap from a late record.
        c.RequestCommand(VpCmd(vcEEBrd), kArchivePeriodArgs, Bind<&TStation::ReceiveArchivePeriod>(this), 3);
        RequestStoreFill(true);
    } else if (mSeedFromConsole) {
        // Once per station: the statistics are seeded only at the first link.
        mSeedFromConsole = false;
        mArchiveFetch = TArchiveFetch::Seed;
        mProgressDecile = 0;
        // The day and one longest archive period before it, so that the oldest
        // record shows the day-long sums as covering their whole window.
        c.RequestArchive(TDateTimeUtils::Instance().NowLocal() - 1.0 - kLongestArchivePeriod,
                         Bind<&TStation::ReceiveArchive>(this), 2);
    }

    // A connect report that repeats without a disconnect between must not
    // double the schedules.
    TScheduler& scheduler = TScheduler::Instance();
    scheduler.RemoveSchedules(this);
    scheduler.AddSchedule(this, 900, CatchUpOnce, -30, Bind<&TStation::BarTimer>(this));
    scheduler.AddSchedule(this, 120, CatchUpOnce, 10, Bind<&TStation::RxCheckTimer>(this));
    scheduler.AddSchedule(this, 3600, CatchUpOnce, -45, Bind<&TStation::CheckTimeTimer>(this));
    if (settings.BarometerUpdates > 0)
        scheduler.AddSchedule(this, settings.BarometerUpdates, CatchUpOnce, -10,
                              Bind<&TStation::BarRefreshTimer>(this));
    scheduler.AddSchedule(this, 3600, CatchUpOnce, 1, Bind<&TStation::HourlyTimer>(this));

    // With LOOP2 wanted, the stream starts once NVER has said whether the console knows LPS.
    mUseLps = false;
    if (settings.WantsLoop2())
        c.RequestCommand(&VpNverCommand, Bind<&TStation::ReceiveFirmware>(this), 3);
    else
        RequestLoop();
    OnConnectionChange(this);
}

void TStation::DisconnectEvent(void*) {
    TMethodTrace trace("TStation.DisconnectEvent(obj)");
    // The five schedules are all this station owns at the scheduler. Removing
    // them by owner rather than by routine leaves another station's alone (an
    // owner may make the new station before it frees the old one).
    TScheduler::Instance().RemoveSchedules(this);
    OnConnectionChange(this);
}

// ---------------------------------------------------------------------------
// Schedules

void TStation::BarTimer(TScheduler*, TDateTime) {
    TMethodTrace trace("TStation.BarTimer(obj,TDateTime)");
    if (GetConnected())
        mVpClient->RequestCommand(VpCmd(vcBarData), Bind<&TStation::ReceiveBarData>(this), 3);
}

void TStation::RxCheckTimer(TScheduler*, TDateTime) {
    TMethodTrace trace("TStation.RxCheckTimer(obj,TDateTime)");
    if (GetConnected())
        mVpClient->RequestCommand(VpCmd(vcRxCheck), Bind<&TStation::ReceiveRxCheck>(this), 3);
}

void TStation::BarRefreshTimer(TScheduler*, TDateTime time) {
    TMethodTrace trace("TStation.BarRefreshTimer(obj,TDateTime)");
    if (!GetConnected())
        return;
    // The quarter hours belong to BarTimer, which reads the barometer data anyway.
    const int64_t minutes = TDateTimeUtils::Instance().ToMinutes(time);
    if (minutes % 15 == 0)
        return;
    if (TSettings::Instance().UseCalOff)
        mVpClient->RequestCommand(VpCmd(vcCalOff), 3);
    else
        mVpClient->RequestCommand(VpCmd(vcBarRead), Bind<&TStation::ReceiveBarRead>(this), 3);
}

void TStation::HourlyTimer(TScheduler*, TDateTime) {
    TMethodTrace trace("TStation.HourlyTimer(obj,TDateTime)");
    if (mLoop && m12HourRunningTemp)
        m12HourRunningTemp->Add(ToFixed(mLoop->TempOut()), mLoop->Time);
}

// ---------------------------------------------------------------------------
// LOOP stream

void TStation::RequestLoop() {
    TMethodTrace trace("TStation.RequestLoop");
    if (!mVpClient) {
        Log().PreConditionFailed("TStation.RequestLoop", 1);
        return;
    }
    // Sharing an IP logger: the stream ends when the minute's pause is due.
    const bool release = !IsSerial && TSettings::Instance().TcpReleaseIp;
    const std::string packets = release ? " " + std::to_string(PacketsUntilRelease()) : std::string();
    if (mUseLps)
        mVpClient->RequestCommand(&VpLpsCommand, release ? " 3" + packets : kLpsArgs,
                                  Bind<&TStation::ReceiveLoopData>(this), 3);
    else
        mVpClient->RequestCommand(VpCmd(vcLoop), release ? packets : kLoopArgs,
                                  Bind<&TStation::ReceiveLoopData>(this), 3);
}

void TStation::ReceiveLoopData(TVpClient* sender, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveLoopData(obj,TVpComCommandResult)");
    if (ReceiveLoop2(result))
        return;
    if (!IsData(result)) {
        RequestLoop();
        return;
    }
    if (result.Status == TVpComResultStatus::Finished)
        ContinueStream();

    const std::string& data = result.Data;
    TVpClient* client = sender ? sender : mVpClient.get();
    if (!client || !client->CheckCRC(data, 1, static_cast<int>(data.size()))) {
        Log().Notify(TDiagnosticLevel::Info, (client ? client->Name : std::string("Console")) +
                                                 ": Loop data packet failed CRC check");
        return;
    }

    float prevBar = -1;
    float prevYearRain = -1;
    if (!mLoop) {
        try {
            mLoop = std::make_unique<TLoop>();
        } catch (const std::exception&) {
            Log().Notify(TDiagnosticLevel::Error, "mLoop nil");
            return;
        }
    } else {
        prevBar = mLoop->Barometer();
        prevYearRain = mLoop->RainYear();
    }

    if (Tick() - BarDataTick > kBarDataMaxAgeMs) {
        // The oldest sample of the twelve-hour window stands for the temperature
        // of twelve hours ago; samples left over from before a long break in the
        // link have left the window and must not stand for it.
        Temp12h = kNoTemperature;
        if (m12HourRunningTemp) {
            m12HourRunningTemp->Expire();
            if (m12HourRunningTemp->Count() > 0)
                Temp12h = static_cast<float>(FromFixed(m12HourRunningTemp->GetSample(0)));
        }
        mLoop->SetDataCalcBar(data, SetupBits.ClickSize, prevYearRain, Temp12h, Elevation);
    } else {
        mLoop->SetData(data, BarData, SetupBits.ClickSize, prevYearRain);
    }

    if (mRunning)
        mRunning->AddLoop(*mLoop);

    // The console moves its "next record" when it has written an archive
    // record: the moment to fetch it, whatever the console's period.
    if (ArchiveStore && mLoop->NextRecord != mLastNextRecord) {
        if (mLastNextRecord >= 0) {
            mRecordsWritten +=
                (mLoop->NextRecord - mLastNextRecord + kConsoleRingRecords) % kConsoleRingRecords;
            RequestStoreFill(false);
        }
        mLastNextRecord = mLoop->NextRecord;
    }

    if (Version.Model < 0) {
        // A console that never answered VER: the oldest firmware sends "P" as
        // its trend byte.
        Version.Model = 0;
        Version.Date = 0;
        Version.Revision = mLoop->BarTrend() == 80 ? "A" : "B";
        OnVersion(this);
    }

    const bool barChanged = std::nearbyint(mLoop->Barometer() * 1000.0) != std::nearbyint(prevBar * 1000.0);
    if (barChanged && (prevBar >= 0 || Tick() - BarDataTick > kBarDataFreshMs)) {
        Log().Notify(TDiagnosticLevel::Info, "Barometer changed, refreshing BarData");
        if (mVpClient)
            mVpClient->RequestCommand(VpCmd(vcBarData), Bind<&TStation::ReceiveBarData>(this), 3);
        // The packet is published with the new barometer data.
        return;
    }
    OnLoopData(this, mLoop.get());
}

// ---------------------------------------------------------------------------
// Other replies

void TStation::ReceiveBarRead(TVpClient*, const TVpComCommandResult&) {
    TMethodTrace trace("TStation.ReceiveBarRead(obj,TVpComCommandResponse)");
    // BARREAD only makes the console read its barometer now; the reading comes with the next packet.
}

void TStation::ReceiveRxCheck(TVpClient*, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveRxCheck(obj,TVpComCommandResponse)");
    if (!IsData(result))
        return;
    VpU::ParseRxCheck(result.Data, RxCheck);
    OnRxCheck(this);
}

void TStation::ReceiveVersion(TVpClient*, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveVersion(obj,TVpComCommandResult)");
    if (!IsData(result))
        return;
    VpU::ParseVersion(result.Data, Version);
    OnVersion(this);
}

void TStation::ReceiveBarData(TVpClient*, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveBarData(obj,TVpComCommandResult,bool)");
    if (!IsData(result))
        return;
    const TBarData reply = VpU::ParseBarData(result.Data);
    if (!InRange(RangeBarometer, reply.Bar) || !InRange(RangeElevation, reply.Elevation)) {
        // A console that has not read its barometer yet answers with zeros. Those
        // must not become the reduction data of the packets that follow (they
        // would reduce at elevation 0), nor count as a fresh reply: the last
        // valid data stays, and after half an hour without one the station's
        // own data takes over.
        Log().Notify(TDiagnosticLevel::Info, (mVpClient ? mVpClient->Name : std::string("Console")) +
                                                 ": BarData not valid, last BarData kept");
        return;
    }
    BarDataTick = Tick();
    BarData = reply;
    Log().Notify(TDiagnosticLevel::Info, "Using new BarData");
    Elevation = BarData.Elevation;
    if (mLoop) {
        mLoop->SetBarData(BarData);
        OnLoopData(this, mLoop.get());
    }
}

void TStation::ReceiveSetupBits(TVpClient* sender, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveSetupBits(obj,TVpComCommandResult,bool)");
    if (!IsData(result))
        return;
    const std::string& data = result.Data;
    TVpClient* client = sender ? sender : mVpClient.get();
    // ACK, the byte, its CRC. The byte decides the rain collector's size, so a
    // damaged one would scale every rain value for as long as the link lasts:
    // it is checked and asked for again instead.
    if (data.size() < 4 || !client || !client->CheckCRC(data, 2, 3)) {
        Log().Notify(TDiagnosticLevel::Info,
                     (client ? client->Name : std::string("Console")) + ": Setup bits failed CRC check");
        if (client && ++mSetupBitsAttempts < kSetupBitsAttempts)
            client->RequestCommand(VpCmd(vcEEBrd), kSetupBitsArgs, Bind<&TStation::ReceiveSetupBits>(this),
                                   3);
        return;
    }
    VpU::ParseSetupBits(static_cast<uint8_t>(data[1]), SetupBits);
}

// ---------------------------------------------------------------------------
// Seeding from the WeatherLink archive

void TStation::LoadStatsFromArchive() {
    TMethodTrace trace("TStation.LoadStatsFromArchive");
    auto& dt = TDateTimeUtils::Instance();
    TArchiveSeeder seeder(mRunning.get(), m12HourRunningTemp.get(), dt.NowLocal());
    // Month files only where WeatherLink keeps them: without a folder there is
    // nothing to look for and nothing to warn about.
    const std::string& folder = TSettings::Instance().WLDataLocation;
    if (!folder.empty())
        seeder.AddMonthFiles(folder);
    if (seeder.Read() == 0) {
        // Without WeatherLink files (a Linux or Raspberry Pi station, a PC without
        // WeatherLink) the console's own archive, or the history store, holds the same day.
        mSeedFromConsole = SeedFromConsole;
        return;
    }
    mArchiveHistory = seeder.TakeHistory();
    OnArchiveLoaded(this);
}

void TStation::ReceiveArchive(TVpClient*, const TVpComCommandResult& result) {
    TMethodTrace trace("TStation.ReceiveArchive(obj,TVpComCommandResult)");
    if (result.Status == TVpComResultStatus::MorePackets) {
        mConsoleRecords += result.Data;
        ArchiveProgress();
        return;
    }
    // Complete or not, what arrived is sound; a failed download costs only
    // history, never the link.
    const bool complete = result.Status == TVpComResultStatus::Finished;
    std::string records;
    records.swap(mConsoleRecords);
    const TArchiveFetch fetch = mArchiveFetch;
    mArchiveFetch = TArchiveFetch::None;
    if (fetch != TArchiveFetch::Seed) {
        StoreArchive(records, complete, fetch == TArchiveFetch::Backfill);
        return;
    }
    auto& dt = TDateTimeUtils::Instance();
    TArchiveSeeder seeder(mRunning.get(), m12HourRunningTemp.get(), dt.NowLocal());
    seeder.AddConsoleRecords(records, SetupBits.RainCollector);
    Log().Notify(TDiagnosticLevel::Info, "Reading " + std::to_string(seeder.Read()) +
                                             " console archive records into running averages");
    mArchiveHistory = seeder.TakeHistory();
    OnArchiveLoaded(this);
}

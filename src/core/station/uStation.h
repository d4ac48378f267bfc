// The one object that drives the console: it owns the console client, sends the
// start-up requests, keeps the LOOP stream running, refreshes barometer data and
// reception counters on schedule, keeps the console clock in step, seeds its
// statistics from the WeatherLink archive and publishes every packet.
#pragma once

#include "uArchiveSeed.h"
#include "uArchiveStore.h"
#include "uClock.h"
#include "uEvent.h"
#include "uVpRecords.h"
#include "uVpSetup.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TVpClient;
class TLoop;
struct TLoop2;
class TLoopRunning;
class TRunningAverage;
class TScheduler;
struct TStatsData;
struct TVpComCommandResult;

class TStation;
using TStationEvent = TEvent<TStation*>;             // Sender
using TStationLoopEvent = TEvent<TStation*, TLoop*>; // Sender, Loop (stays owned by the station)
using TStationRecordEvent = TEvent<TStation*, const TArchiveSample&>;
using TStationProgressEvent = TEvent<TStation*, int32_t, int32_t>; // Sender, pages read, pages
using TStationLoop2Event = TEvent<TStation*, const TLoop2*>;

class TStation {
public:
    // Serial link. The port is a "COMn" name or a device path such as /dev/ttyUSB0
    // (a port number cannot name a Linux device).
    TStation(const std::string& comPort, int32_t comBaud);
    // TCP/IP data logger.
    TStation(const std::string& tcpAddress, int32_t tcpPort, int32_t tcpExtraTime);
    ~TStation();
    TStation(const TStation&) = delete;
    TStation& operator=(const TStation&) = delete;

    std::string GetAprsString();
    std::string GetVwsAprsString();
    void UpdateSettings();
    // Fills stats (after expiring every accumulator); null is a failed precondition.
    void GetStats(TStatsData* stats);
    bool GetConnected() const;
    void SetConnected(bool connected);

    // Read by the owner.
    float Elevation = 0;
    bool IsSerial = false;
    std::string ComPort;
    int32_t ComBaud = 19200;
    std::string TcpAddress;
    int32_t TcpPort = 0;
    int32_t TcpExtraTime = 0;
    TVersionInfo Version;
    TSetupBits SetupBits;
    TBarData BarData;
    TRxCheck RxCheck;
    // Without month files for the last day, read the console's own archive at the
    // first link (about 8 s for a day of 5-minute records at 19200 baud). Owners that want only
    // live packets turn it off before connecting.
    bool SeedFromConsole = true;

    TStationEvent OnConnectionChange;
    TStationEvent OnVersion;
    TStationEvent OnRxCheck;
    TStationLoopEvent OnLoopData;
    // The archive records of the last 24 hours read at the first connection
    // (month files or the console's own archive) are in ArchiveHistory.
    TStationEvent OnArchiveLoaded;
    const std::vector<TArchiveSample>& ArchiveHistory() const { return mArchiveHistory; }

    // The history store, when the owner keeps one (it stays owned by the owner
    // and must outlive the link). With a store, every connect downloads the
    // console's records since the newest one kept (the whole ring into an
    // empty store), and while connected each record the console writes is
    // fetched once the LOOP packets show it; the statistics are seeded from the
    // store. Without one, only the last day is read at the first link.
    IArchiveStore* ArchiveStore = nullptr;
    // Each new record kept while connected (not those of the download at connect).
    TStationRecordEvent OnArchiveRecord;
    // A long download under way: pages read of pages announced, after each page
    // (the log hears of every tenth).
    TStationProgressEvent OnArchiveProgress;
    // The console's archive period in minutes (0 until read).
    int32_t ArchiveInterval = 0;
    // True while the console's archive is being read (no LOOP packets meanwhile).
    bool ArchiveDownloading() const { return mArchiveFetch != TArchiveFetch::None; }

    // The newest packet (null before the first); the client (null before the first connect).
    const TLoop* Loop() const { return mLoop.get(); }
    TVpClient* Client() const { return mVpClient.get(); }

    // LOOP2 (COM.LoopPackets "LOOP and LOOP2"): the console's own derived figures, from the LOOP2
    // packets of an LPS stream (null before the first). They drive nothing a LOOP packet drives.
    const TLoop2* Loop2() const { return mLoop2.get(); }
    TStationLoop2Event OnLoop2Data;
    // The console's setup as last read or changed through the program (empty until then; the shell's
    // console setup logic fills it a little after each connect).
    std::optional<TVpSetup> ConsoleSetup;
    // The console's firmware version in hundredths (190), -1 until NVER answered.
    int32_t FirmwareVersion = -1;
    // True while the stream asked for is LPS (LOOP and LOOP2 in turn).
    bool UsingLps() const { return mUseLps; }
    // TcpReleaseIp: how long the TCP link stays closed each minute, and how often that happened.
    static constexpr uint32_t kReleaseIpPauseMs = 5000;
    uint32_t Releases = 0;

private:
    // LOOP2: NVER's answer decides between LPS and LOOP; a refused LPS falls back to LOOP.
    void ReceiveFirmware(TVpClient* sender, const TVpComCommandResult& result);
    // A LOOP2 packet or LPS's refusal, handled; false for everything the LOOP handling takes.
    bool ReceiveLoop2(const TVpComCommandResult& result);
    // A stream ended: the next one, or first (TcpReleaseIp) the minute's pause of the TCP link.
    void ContinueStream();
    void ReleaseWhenIdle(void* sender);
    int32_t PacketsUntilRelease() const;
    void ReleaseTimerFired(void* sender);
    // The link is closed for the logger's own upload and opens again without a word to the owner.
    bool mReleasing = false;
    uint32_t mReleasedTick = 0;
    void Init();
    void LoadStatsFromArchive();
    void BarTimer(TScheduler* sender, TDateTime time);
    void RxCheckTimer(TScheduler* sender, TDateTime time);
    void BarRefreshTimer(TScheduler* sender, TDateTime time);
    void CheckTimeTimer(TScheduler* sender, TDateTime time);
    void HourlyTimer(TScheduler* sender, TDateTime time);
    void RequestLoop();
    void ReceiveLoopData(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveBarRead(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveRxCheck(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveVersion(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveBarData(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveSetupBits(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveGetTime(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveArchive(TVpClient* sender, const TVpComCommandResult& result);
    void ReceiveArchivePeriod(TVpClient* sender, const TVpComCommandResult& result);
    // Asks for the records after the newest stored (backfill: the download at connect).
    void RequestStoreFill(bool backfill);
    void StoreArchive(const std::string& records, bool complete, bool backfill);
    // The pages a download had read when the link closed (a stop, a SIGTERM) go to the store.
    void KeepPartialDownload();
    void ArchiveProgress();
    void ConnectEvent(void* sender);
    void DisconnectEvent(void* sender);

    std::unique_ptr<TVpClient> mVpClient;
    float Temp12h = 65535;
    std::unique_ptr<TLoop> mLoop;
    uint32_t BarDataTick = 0;
    std::unique_ptr<TLoopRunning> mRunning;
    std::unique_ptr<TRunningAverage> m12HourRunningTemp;
    int mSetupBitsAttempts = 0; // setup-bits replies with a broken CRC on this link
    // No month file held the last day: the console's own archive is read once, at the first link.
    bool mSeedFromConsole = false;
    std::string mConsoleRecords; // downloaded so far
    std::vector<TArchiveSample> mArchiveHistory;
    enum class TArchiveFetch : uint8_t { None, Seed, Backfill, Live };
    TArchiveFetch mArchiveFetch = TArchiveFetch::None;
    int32_t mLastNextRecord = -1; // the LOOP packets' "next record" last seen
    int32_t mProgressDecile = 0;
    // After the console's clock was set back: the next fetch starts this far
    // back, and that fetch does not look for the same again.
    std::optional<TDateTime> mRefetchFrom;
    bool mRefetching = false;
    // Records the console wrote (by the LOOP's "next record") not yet asked
    // for, and those the running fetch should bring.
    static constexpr int32_t kConsoleRingRecords = 2560;
    int32_t mRecordsWritten = 0;
    int32_t mRecordsExpected = 0;
    std::unique_ptr<TLoop2> mLoop2;
    bool mUseLps = false;
};

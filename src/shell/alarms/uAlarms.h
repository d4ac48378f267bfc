// The alarms concern: watches each packet and, every ten seconds, what the shell knows
// about the link, the history store, the disk and the uploads; runs every alarm's rule
// and, when one trips or clears, writes the log line (a Warning on trip, which the
// window shows in its status bar; Info on clear), keeps the list of active and recent
// alarms for the web page, tells its observers (MQTT, the window's tray) and starts the
// alarm's e-mail and program.
//
// Thresholds are in the user's units: readings are converted before they are compared.
// Time is the millisecond tick of the clock seam, so the rules run in virtual time.
#pragma once

#include "uAlarmReception.h"
#include "uAlarmRules.h"
#include "uClock.h"
#include "uEvent.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class IShellHost;
class TAlarmActions;
class TLoop;
class TSettings;
struct TArchiveSample;
struct TRxCheck;
struct TSharedTimerListener;

struct TAlarmEvent {
    TAlarmId Id = TAlarmId::DataStopped;
    bool Active = false; // tripped (true) or cleared
    double Value = 0;    // in the user's units
    double Threshold = 0;
    TDateTime Utc = 0;
    bool Test = false;  // the test button's message
    std::string Detail; // what a new record is of; which uploads are failing
};

class TAlarms {
public:
    static constexpr uint32_t kCheckIntervalMs = 10000;
    static constexpr size_t kRecentKept = 50;
    // The barometer change is measured over this span.
    static constexpr int64_t kBaroSpanMs = 3 * 3600 * 1000;
    // A reading this much older than the span is no reading of three hours ago.
    static constexpr int64_t kBaroGapMs = 30 * 60 * 1000;

    explicit TAlarms(IShellHost& host);
    TAlarms(IShellHost& host, TSettings& settings);
    ~TAlarms();
    TAlarms(const TAlarms&) = delete;
    TAlarms& operator=(const TAlarms&) = delete;

    // Starts and stops the ten-second check. It runs only while an alarm is switched on,
    // so that a headless brevio without alarms still sleeps from packet to packet.
    void Start();
    void Stop();
    // The alarm settings changed (the dialog closed with "Ok").
    void SettingsChanged() { UpdateTimer(); }
    // A LOOP packet arrived.
    void LoopReceived(const TLoop& loop);
    // What the check timer runs: data age, reception, history, disk, uploads.
    void Check();
    // The reception alarm's two sources (uAlarmReception.h): new RXCHECK counters, and
    // each new archive record with its wind samples.
    void ReceptionCounters(const TRxCheck& prev, const TRxCheck& cur);
    void ArchiveRecord(const TArchiveSample& sample);
    TReceptionWatch::TSource ReceptionSource() { return mReception.Source(NowMs()); }
    // The hook for record detection in the history: a new record of what (for example
    // "highest outside temperature") with its value in the user's units. The alarm
    // trips at once and clears at the next check, so each record is told once.
    void NewRecord(const std::string& what, double value);
    // The test button: one message through the log, the window, the e-mail and the
    // program as they are set up now, whichever alarm chooses them; no state changes.
    void SendTest();

    // What the shell tells the checks; unset probes leave their alarms alone.
    std::function<bool()> HistoryFailing;              // store off or its last write failed
    std::function<std::optional<double>()> DiskFreeMb; // free space where the data folder is
    std::function<int()> WindChannel;                  // the anemometer's transmitter ID (unset: 1)
    // Failed tries in a row of each uploader an upload alarm watches, by the name its
    // text gives it (empty for the one uploader of an alarm of its own). The alarm takes
    // the most of them and names the uploaders at or past its threshold; none: no tries.
    using TTryCounts = std::vector<std::pair<std::string, int>>;
    std::function<TTryCounts(TAlarmId)> UploadFailures;

    // Observers of each trip and clear (after the log line), removed by their object.
    void AddObserver(TEvent<const TAlarmEvent&> observer);
    void RemoveObservers(const void* object);

    bool Active(TAlarmId id) const { return mStates[static_cast<size_t>(id)].Active(); }
    // The trip of each active alarm, in table order.
    std::vector<TAlarmEvent> ActiveAlarms() const;
    // The latest trips and clears, oldest first.
    const std::deque<TAlarmEvent>& Recent() const { return mRecent; }

    // "Frost: 31.5 °F (at or below 32 °F)"; a clear says "cleared".
    std::string Describe(const TAlarmEvent& e) const;
    // A value of the alarm in the user's units with the unit: "31.5 °F".
    std::string ValueText(TAlarmId id, double value) const;
    // The station as messages name it: the CWOP callsign, else the Weather Underground
    // id, else "Brevio".
    std::string StationName() const;

    TAlarmActions& Actions() { return *mActions; }

private:
    void CheckTimer(void* sender);
    void UpdateTimer();
    void Evaluate(TAlarmId id, std::optional<double> value, const std::string& detail = {});
    void Dispatch(const TAlarmEvent& e);
    int64_t NowMs();
    std::optional<double> BaroChange(double baro, int64_t now, bool rising);

    IShellHost& mHost;
    TSettings& mSettings;
    std::unique_ptr<TAlarmActions> mActions;
    std::array<TAlarmState, kAlarmCount> mStates{};
    std::array<TAlarmEvent, kAlarmCount> mTrips{};
    std::deque<TAlarmEvent> mRecent;
    std::vector<TEvent<const TAlarmEvent&>> mObservers;
    TSharedTimerListener* mTimer = nullptr;
    bool mRunning = false;

    // A 64-bit millisecond clock made of the 32-bit tick's differences.
    bool mClockStarted = false;
    uint32_t mLastTick = 0;
    int64_t mNowMs = 0;

    bool mHaveData = false;
    int64_t mLastPacketMs = 0;
    float mLastRainDay = -1;
    // Barometer readings of the last three hours (time, value in the user's unit).
    std::deque<std::pair<int64_t, double>> mBaro;
    TReceptionWatch mReception;
};

// Publishes the station to an MQTT broker: the live values as one JSON state message
// at the set interval, each new console archive record, its availability (with the
// broker keeping "offline" as the last will), and one Home Assistant discovery
// configuration per sensor, so Home Assistant finds the sensors by itself.
//
// The connection is the publisher's to keep: a broker that cannot be reached or is
// lost is tried again after 5 s, 10 s, 20 s ... up to a minute (a broker restarted by
// an update is back within minutes, and the owner wants the data back soon after);
// refused credentials or a failed TLS handshake are logged once as an Error and
// retried every 5 minutes.
//
// Two availability topics: <base>/availability follows the broker link (the last will
// says "offline"), <base>/console says "offline" once no packet has come for
// kConsoleSilentMs and "online" with the next one. Discovery asks Home Assistant for
// both, so a silent console shows as unavailable rather than its last values as current.
//
// What discovery announced (prefix, node id, entities) is kept in a small file beside
// the settings, so configurations that no longer apply are cleared at the next
// connect even when the change was made while Brevio was stopped, and the node id
// (and with it every entity id) stays the same once announced.
// Nothing is queued while disconnected (the next state message is current anyway),
// and while the broker does not take what was sent, new state messages are dropped,
// so a stuck broker cannot make Brevio grow. The password is never logged.
#pragma once

#include "uMqttClient.h"
#include "uMqttMessages.h"
#include "uShellHost.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TDeliveryCursor;
class THistoryStore;
class TLoop;
class TSettings;
struct TArchiveSample;
struct TLoop2;
struct TSharedTimerListener;

class TMqttPublisher {
public:
    static constexpr uint32_t kFirstRetryMs = 5000;
    static constexpr uint32_t kLongestRetryMs = 60000;
    // A refusal will not change by itself: no point in asking often.
    static constexpr uint32_t kRefusedRetryMs = 300000;
    // No packet for this long: the console counts as silent (as /healthz says).
    static constexpr uint32_t kConsoleSilentMs = 60000;
    static constexpr uint32_t kConsoleCheckMs = 5000;
    // Connections lost this soon after being accepted, this many times in a row: the
    // broker is giving the client id to another client each time.
    static constexpr uint32_t kShortConnectionMs = 30000;
    static constexpr int kShortConnectionsForTakeOver = 3;
    // The file beside the settings that remembers what discovery announced.
    static constexpr const char* kDiscoveryFileName = "mqtt-discovery.ini";
    // A broker that takes the connection but never answers it counts as unreachable.
    static constexpr uint32_t kConnectTimeoutMs = 30000;
    // More unsent messages than a full discovery round (every sensor, the optional ones,
    // the alarms) means the broker is not reading; about 100 KB at the most.
    static constexpr size_t kMaxPending = 200;

    using TClientFactory = std::function<std::unique_ptr<IMqttClient>()>;

    explicit TMqttPublisher(IShellHost& host);
    TMqttPublisher(IShellHost& host, TSettings& settings, TClientFactory factory);
    ~TMqttPublisher();
    TMqttPublisher(const TMqttPublisher&) = delete;
    TMqttPublisher& operator=(const TMqttPublisher&) = delete;

    // The window was created: connects when MqttEnabled.
    void Start();
    // Clean stop (the window closes): "offline", then a clean disconnect.
    void Stop();
    // The MQTT settings changed (the dialog closed with OK): reconnects when the
    // connection changed, publishes or removes discovery configurations as asked.
    void SettingsChanged();
    // A LOOP packet arrived (the owner's newest copy is this one).
    void LoopReceived(const TLoop& loop);
    // A new console archive record is in the history store.
    void ArchiveRecord(const TArchiveSample& sample);
    // The history store <base>/archive is delivered from (null: history is off, and each
    // record is published once as it comes). With a store, the archive topic is a
    // delivery: QoS 1, the newest record the broker acknowledged is remembered in the
    // store, and after a broker outage or a restart every record since then goes out
    // again, oldest first, before new ones, with at most kArchiveInFlight unacknowledged.
    // A first start delivers from the newest stored record on, not the whole history.
    void SetHistory(THistoryStore* store);
    // The delivery's cursor: the newest record time (Unix seconds) acknowledged; none
    // without a store or before the first connect.
    std::optional<int64_t> ArchiveCursor() const { return mArchiveAcked; }
    // The console's model or firmware became known: the device block changes.
    void StationInfoChanged();

    bool Connected() const { return mConnected; }
    bool Running() const { return mRunning; }
    // The wait before the next attempt after a failure.
    uint32_t NextRetryMs() const { return mNextRetryMs; }
    // State messages not sent because there was no connection or the broker lagged.
    uint64_t DroppedStates() const { return mDroppedStates; }
    // What <base>/console says now.
    bool ConsoleOnline() const { return mConsoleOnline; }
    // The client id used when MqttClientId is empty.
    std::string DefaultClientId() const;

    static constexpr size_t kArchiveInFlight = 10;
    static constexpr size_t kArchiveBatch = 100; // records read from the store at a time

    // The silence after which the console counts as gone; tests against a real broker
    // shorten it (set before Start).
    uint32_t ConsoleSilentMs = kConsoleSilentMs;

    // Called when the lamp colour changed (the owner refreshes its view).
    std::function<void()> OnLampChanged;
    // Today's highs and lows for the state message (the shell's history); false or
    // unset: none.
    std::function<bool(TMqttToday&)> TodayHighLows;

    // The console's newest LOOP2 packet (null before the first; unset: none). Its figures are
    // sent and announced only while COM.LoopPackets asks for LOOP2; announced once, they stay
    // announced across restarts and reconnects until LOOP2 is turned off, so Home Assistant
    // does not lose and find them again while a new link waits for its first LOOP2 packet.
    std::function<const TLoop2*()> ConsoleLoop2;

    // Failed connection attempts since the last success (the alarms count them).
    uint32_t FailedAttempts() const { return mFailedAttempts; }
    // The binary sensors (the alarms) published with their retained states at each
    // connect, and with discovery configurations while discovery is on.
    std::function<std::vector<mqtt::TMqttBinarySensor>()> BinarySensors;
    // One binary sensor's state changed.
    void BinarySensorChanged(const mqtt::TMqttBinarySensor& sensor);
    // Sensors were switched on or off: each is published again, or removed.
    void BinarySensorsChanged();

private:
    // Retained messages must arrive: QoS 1. State messages are replaced by the next one: QoS 0.
    static constexpr int kQosKeep = 1;
    static constexpr int kQosState = 0;

    void Connect();
    void Disconnect(bool clean);
    void ClientConnected(IMqttClient* sender);
    void ClientLost(IMqttClient* sender, TMqttFailure failure, const std::string& text);
    void ClientMessage(IMqttClient* sender, const std::string& topic, const std::string& payload);
    void ArchiveDelivered(IMqttClient* sender, int messageId);
    void StartArchiveDelivery();
    void PumpArchive();
    void SaveArchiveCursor(bool force);
    std::string ArchiveCursorName() const;
    void ConsoleCheck(void* sender);
    bool ConsoleLive() const;
    void PublishConsole();
    void LoadAnnounced();
    void SaveAnnounced();
    // Makes the broker's retained configurations what the settings ask for: clears
    // what was announced and no longer applies, announces the rest.
    void Reconcile();
    std::string DiscoveryFile() const;
    // The LOOP2 packet to send (null: none, or LOOP2 is off).
    const TLoop2* Loop2Packet() const;
    // Whether the broker holds (or this run announced) any of the LOOP2 figures.
    bool Loop2Announced() const;
    // Whether the LOOP2 figures belong in the state message and discovery now.
    bool Loop2Wanted() const;
    void RetryTimer(void* sender);
    void ConnectTimeout(void* sender);
    void ScheduleRetry(uint32_t delayMs);
    void CancelTimers();
    void SetLamp(TLampColor color);
    void PublishState(const TLoop& loop);
    // With removals, also takes away the sensors that were switched off.
    void PublishBinarySensors(bool removals);
    bool Publish(const std::string& topic, const std::string& payload, int qos, bool retain);
    TMqttOptions OptionsFromSettings() const;
    std::string BrokerName() const;

    IShellHost& mHost;
    TSettings& mSettings;
    TClientFactory mFactory;
    std::unique_ptr<IMqttClient> mClient;
    bool mRunning = false;
    bool mConnected = false;
    bool mFailing = false; // the last attempt or connection failed
    bool mErrorLogged = false;
    bool mLagLogged = false;
    bool mTakenOverLogged = false;
    uint32_t mConnectedTick = 0;
    int mShortConnections = 0;
    bool mStateSent = false;
    uint32_t mLastStateTick = 0;
    uint32_t mNextRetryMs = kFirstRetryMs;
    uint64_t mDroppedStates = 0;
    uint32_t mFailedAttempts = 0;
    TSharedTimerListener* mRetry = nullptr;
    TSharedTimerListener* mTimeout = nullptr;
    TSharedTimerListener* mConsoleTimer = nullptr;
    uint32_t mLastLoopTick = 0;
    bool mSeenLoop = false;
    bool mConsoleOnline = false;

    // What the connection and the discovery configurations were made from, to tell
    // what a settings change touches.
    TMqttOptions mOptions;
    std::string mBaseTopic;
    std::string mPrefix;
    bool mDiscovery = false;
    uint8_t mUnits = 0;
    // What the broker holds of discovery, as the file beside the settings says: its
    // prefix, the node id and "component/field" of each configuration.
    bool mAnnouncedLoaded = false;
    bool mAnnouncedKnown = false; // the file (or this run) says what the broker holds
    std::string mAnnouncedPrefix, mNode;
    std::vector<std::string> mAnnounced;

    // The archive delivery.
    THistoryStore* mHistory = nullptr;
    std::unique_ptr<TDeliveryCursor> mCursor;
    std::optional<int64_t> mArchiveAcked;     // every record up to this time is acknowledged
    int64_t mArchiveSaved = 0;                // what the store's cursor says
    int64_t mArchiveRead = 0;                 // the newest record read from the store this connection
    std::deque<TArchiveSample> mArchiveQueue; // read, not yet sent
    std::map<int, int64_t> mInFlight;         // message id -> record time
    std::map<int64_t, int> mInFlightTimes;    // record time -> how many unacknowledged
    int64_t mArchiveSentNewest = 0;
    int mUnsavedAcks = 0;
    static constexpr int kAcksPerSave = 20;
};

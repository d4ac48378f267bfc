// Publishes the station to an MQTT broker: the live values as one JSON state message
// at the set interval, each new console archive record, its availability (with the
// broker keeping "offline" as the last will), and one Home Assistant discovery
// configuration per sensor, so Home Assistant finds the sensors by itself.
//
// The connection is the publisher's to keep: a broker that cannot be reached or is
// lost is tried again after 5 s, 10 s, 20 s ... up to 5 minutes; refused credentials
// or a failed TLS handshake are logged once as an Error and retried every 5 minutes.
// Nothing is queued while disconnected (the next state message is current anyway),
// and while the broker does not take what was sent, new state messages are dropped,
// so a stuck broker cannot make Brevio grow. The password is never logged.
#pragma once

#include "uMqttClient.h"
#include "uMqttMessages.h"
#include "uShellHost.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TLoop;
class TSettings;
struct TArchiveSample;
struct TSharedTimerListener;

class TMqttPublisher {
public:
    static constexpr uint32_t kFirstRetryMs = 5000;
    static constexpr uint32_t kLongestRetryMs = 300000;
    // A broker that takes the connection but never answers it counts as unreachable.
    static constexpr uint32_t kConnectTimeoutMs = 30000;
    // More unsent messages than a full discovery round means the broker is not reading.
    static constexpr size_t kMaxPending = 64;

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
    // The console's model or firmware became known: the device block changes.
    void StationInfoChanged();

    bool Connected() const { return mConnected; }
    bool Running() const { return mRunning; }
    // The wait before the next attempt after a failure.
    uint32_t NextRetryMs() const { return mNextRetryMs; }
    // State messages not sent because there was no connection or the broker lagged.
    uint64_t DroppedStates() const { return mDroppedStates; }

    // Called when the lamp colour changed (the owner refreshes its view).
    std::function<void()> OnLampChanged;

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
    void Connect();
    void Disconnect(bool clean);
    void ClientConnected(IMqttClient* sender);
    void ClientLost(IMqttClient* sender, TMqttFailure failure, const std::string& text);
    void RetryTimer(void* sender);
    void ConnectTimeout(void* sender);
    void ScheduleRetry(uint32_t delayMs);
    void CancelTimers();
    void SetLamp(TLampColor color);
    void PublishState(const TLoop& loop);
    void PublishDiscovery();
    void RemoveDiscovery(const std::string& prefix, const std::string& baseTopic);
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
    bool mStateSent = false;
    uint32_t mLastStateTick = 0;
    uint32_t mNextRetryMs = kFirstRetryMs;
    uint64_t mDroppedStates = 0;
    uint32_t mFailedAttempts = 0;
    TSharedTimerListener* mRetry = nullptr;
    TSharedTimerListener* mTimeout = nullptr;

    // What the connection and the discovery configurations were made from, to tell
    // what a settings change touches.
    TMqttOptions mOptions;
    std::string mBaseTopic;
    std::string mPrefix;
    bool mDiscovery = false;
    uint8_t mUnits = 0;
    // Discovery was turned off while disconnected: its configurations go at the next connect.
    bool mRemovePending = false;
    std::string mRemovePrefix, mRemoveBase;
};

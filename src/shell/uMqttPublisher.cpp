#include "uMqttPublisher.h"

#include "uArchiveSeed.h"
#include "uClock.h"
#include "uDiagnostic.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uMqttMessages.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uVpRecords.h"

#include <algorithm>

namespace {

// Retained messages must arrive: QoS 1. State messages are replaced by the next one: QoS 0.
constexpr int kQosKeep = 1;
constexpr int kQosState = 0;

bool SameConnection(const TMqttOptions& a, const TMqttOptions& b) {
    return a.Host == b.Host && a.Port == b.Port && a.Tls == b.Tls && a.CaFile == b.CaFile &&
           a.User == b.User && a.Password == b.Password && a.ClientId == b.ClientId &&
           a.WillTopic == b.WillTopic;
}

std::string Seconds(uint32_t ms) {
    return ms >= 60000 && ms % 60000 == 0 ? std::to_string(ms / 60000) + " min"
                                          : std::to_string(ms / 1000) + " s";
}

} // namespace

TMqttPublisher::TMqttPublisher(IShellHost& host)
    : TMqttPublisher(host, TSettings::Instance(), [] { return IMqttClient::Create(); }) {}

TMqttPublisher::TMqttPublisher(IShellHost& host, TSettings& settings, TClientFactory factory)
    : mHost(host), mSettings(settings), mFactory(std::move(factory)) {}

TMqttPublisher::~TMqttPublisher() {
    // Whoever ends without Stop still leaves "offline" behind, not a stale "online".
    if (mClient) {
        mClient->OnConnected = {};
        mClient->OnConnectionLost = {};
    }
    Disconnect(true);
}

std::string TMqttPublisher::BrokerName() const {
    return mOptions.Host + ":" + std::to_string(mOptions.Port);
}

TMqttOptions TMqttPublisher::OptionsFromSettings() const {
    TMqttOptions o;
    o.Host = mSettings.MqttHost;
    o.Port = mSettings.MqttPort;
    o.Tls = mSettings.MqttTls;
    o.CaFile = mSettings.MqttCaFile;
    o.User = mSettings.MqttUser;
    o.Password = mSettings.MqttPassword;
    o.ClientId = mqtt::ClientId(mSettings);
    o.WillTopic = mqtt::BaseTopic(mSettings) + "/availability";
    o.WillPayload = "offline";
    o.WillRetain = true;
    return o;
}

void TMqttPublisher::SetLamp(TLampColor color) {
    if (mHost.View().MqttLamp == color)
        return;
    mHost.View().MqttLamp = color;
    if (OnLampChanged)
        OnLampChanged();
}

// ---------------------------------------------------------------------------------
// The connection

void TMqttPublisher::Start() {
    if (mRunning || !mSettings.MqttEnabled)
        return;
    mRunning = true;
    mNextRetryMs = kFirstRetryMs;
    mFailing = false;
    mErrorLogged = false;
    Connect();
}

void TMqttPublisher::Stop() {
    if (!mRunning)
        return;
    mRunning = false;
    Disconnect(true);
    mFailing = false;
    SetLamp(TLampColor::Gray);
}

void TMqttPublisher::Connect() {
    CancelTimers();
    mOptions = OptionsFromSettings();
    mBaseTopic = mqtt::BaseTopic(mSettings);
    mPrefix = mqtt::DiscoveryPrefix(mSettings);
    mDiscovery = mSettings.MqttDiscovery;
    mUnits = mSettings.MqttUnits;
    if (!mClient) {
        mClient = mFactory ? mFactory() : nullptr;
        if (!mClient) {
            LogNotify(TDiagnosticLevel::Error, Tr("MQTT: this build of Brevio has no MQTT client"));
            mRunning = false;
            SetLamp(TLampColor::Red);
            return;
        }
        mClient->OnConnected = Bind<&TMqttPublisher::ClientConnected>(this);
        mClient->OnConnectionLost = Bind<&TMqttPublisher::ClientLost>(this);
    }
    LogNotify(TDiagnosticLevel::Info, Tr("MQTT: connecting to broker ") + BrokerName());
    std::string error;
    TMqttFailure failure = TMqttFailure::Network;
    if (!mClient->Connect(mOptions, failure, error)) {
        ClientLost(mClient.get(), failure, error);
        return;
    }
    mTimeout = TSharedTimer::Instance().AddTimer(this, kConnectTimeoutMs, true,
                                                 Bind<&TMqttPublisher::ConnectTimeout>(this));
}

void TMqttPublisher::Disconnect(bool clean) {
    CancelTimers();
    if (!mClient)
        return;
    // QoS 0: it goes straight onto the wire ahead of the disconnect, instead of waiting
    // behind discovery messages whose acknowledgements a stop no longer reads.
    if (mConnected && clean)
        Publish(mBaseTopic + "/availability", "offline", kQosState, true);
    mConnected = false;
    mClient->Disconnect();
}

void TMqttPublisher::CancelTimers() {
    if ((mRetry || mTimeout) && TSharedTimer::HasInstance()) {
        TSharedTimer& timer = TSharedTimer::Instance();
        if (mRetry)
            timer.RemoveTimer(mRetry);
        if (mTimeout)
            timer.RemoveTimer(mTimeout);
    }
    mRetry = nullptr;
    mTimeout = nullptr;
}

void TMqttPublisher::ScheduleRetry(uint32_t delayMs) {
    CancelTimers();
    mRetry = TSharedTimer::Instance().AddTimer(this, delayMs, true, Bind<&TMqttPublisher::RetryTimer>(this));
}

void TMqttPublisher::RetryTimer(void*) {
    mRetry = nullptr;
    if (mRunning)
        Connect();
}

void TMqttPublisher::ConnectTimeout(void*) {
    mTimeout = nullptr;
    if (!mRunning || mConnected)
        return;
    mClient->Disconnect();
    ClientLost(mClient.get(), TMqttFailure::Network, "no answer from the broker");
}

void TMqttPublisher::ClientConnected(IMqttClient*) {
    CancelTimers();
    if (!mRunning) {
        mClient->Disconnect();
        return;
    }
    mConnected = true;
    if (mFailing)
        LogNotify(TDiagnosticLevel::Warning, Tr("MQTT: connected to broker ") + BrokerName() + Tr(" again"));
    else
        LogNotify(TDiagnosticLevel::Info, Tr("MQTT: connected to broker ") + BrokerName());
    mFailing = false;
    mFailedAttempts = 0;
    mErrorLogged = false;
    mLagLogged = false;
    mNextRetryMs = kFirstRetryMs;
    SetLamp(TLampColor::Lime);

    Publish(mBaseTopic + "/availability", "online", kQosKeep, true);
    if (mRemovePending) {
        RemoveDiscovery(mRemovePrefix, mRemoveBase);
        mRemovePending = false;
    }
    if (mDiscovery)
        PublishDiscovery();
    // What was dropped while disconnected is replaced by the newest packet, at once.
    mStateSent = false;
    if (const TLoop* loop = mHost.CurLoop())
        PublishState(*loop);
    // The alarms after the state, so that a full round of them never crowds the state out.
    PublishBinarySensors(false);
}

void TMqttPublisher::ClientLost(IMqttClient*, TMqttFailure failure, const std::string& text) {
    const bool wasConnected = mConnected;
    mConnected = false;
    CancelTimers();
    if (!mRunning)
        return;
    const bool refused = failure == TMqttFailure::Refused || failure == TMqttFailure::Tls;
    // A refusal will not change by itself: no point in asking often.
    const uint32_t delay = refused ? kLongestRetryMs : mNextRetryMs;
    if (!refused)
        mNextRetryMs = std::min(mNextRetryMs * 2, kLongestRetryMs);
    const std::string retry = Tr("; trying again in ") + Seconds(delay);
    if (refused) {
        if (!mErrorLogged) {
            const std::string what = failure == TMqttFailure::Tls ? Tr("MQTT: the TLS handshake with broker ")
                                                                  : Tr("MQTT: broker ");
            const std::string how =
                failure == TMqttFailure::Tls ? Tr(" failed: ") : Tr(" refused the connection: ");
            LogNotify(TDiagnosticLevel::Error, what + BrokerName() + how + text + retry);
        }
        mErrorLogged = true;
    } else if (wasConnected) {
        LogNotify(TDiagnosticLevel::Warning,
                  Tr("MQTT: connection to broker ") + BrokerName() + Tr(" lost (") + text + ")" + retry);
    } else {
        LogNotify(mFailing ? TDiagnosticLevel::Info : TDiagnosticLevel::Warning,
                  Tr("MQTT: cannot connect to broker ") + BrokerName() + " (" + text + ")" + retry);
    }
    mFailing = true;
    ++mFailedAttempts;
    SetLamp(TLampColor::Red);
    ScheduleRetry(delay);
}

// ---------------------------------------------------------------------------------
// Settings

void TMqttPublisher::SettingsChanged() {
    if (!mSettings.MqttEnabled) {
        Stop();
        return;
    }
    if (!mRunning) {
        Start();
        return;
    }
    const std::string base = mqtt::BaseTopic(mSettings);
    const std::string prefix = mqtt::DiscoveryPrefix(mSettings);
    const bool discoveryWas = mDiscovery;
    const std::string prefixWas = mPrefix, baseWas = mBaseTopic;
    const bool unitsChanged = mUnits != mSettings.MqttUnits;
    // Configurations made under the old names or turned off are removed, wherever they are.
    if (discoveryWas && (!mSettings.MqttDiscovery || prefix != prefixWas || base != baseWas)) {
        if (mConnected) {
            RemoveDiscovery(prefixWas, baseWas);
        } else {
            mRemovePending = true;
            mRemovePrefix = prefixWas;
            mRemoveBase = baseWas;
        }
    }
    if (!SameConnection(OptionsFromSettings(), mOptions)) {
        Disconnect(true);
        mNextRetryMs = kFirstRetryMs;
        mFailing = false;
        mErrorLogged = false;
        Connect();
        return;
    }
    mPrefix = prefix;
    mDiscovery = mSettings.MqttDiscovery;
    mUnits = mSettings.MqttUnits;
    if (mConnected && mDiscovery && (!discoveryWas || prefix != prefixWas || unitsChanged)) {
        PublishDiscovery();
        PublishBinarySensors(false);
    }
}

void TMqttPublisher::StationInfoChanged() {
    if (mConnected && mDiscovery)
        PublishDiscovery();
}

// ---------------------------------------------------------------------------------
// Messages

bool TMqttPublisher::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    return mClient && mClient->Publish(topic, payload, qos, retain);
}

void TMqttPublisher::PublishDiscovery() {
    const std::string node = mqtt::NodeId(mBaseTopic);
    const TVersionInfo version = mHost.StationVersion();
    for (const TMqttSensor& sensor : mqtt::Sensors()) {
        const std::string topic = mqtt::DiscoveryTopic(mPrefix, node, sensor.Field);
        if (mqtt::SensorOff(mSettings, sensor.Field))
            Publish(topic, std::string(), kQosKeep, true); // an empty retained message removes it
        else
            Publish(topic, mqtt::DiscoveryJson(sensor, mSettings, mBaseTopic, version), kQosKeep, true);
    }
}

void TMqttPublisher::RemoveDiscovery(const std::string& prefix, const std::string& baseTopic) {
    const std::string node = mqtt::NodeId(baseTopic);
    for (const TMqttSensor& sensor : mqtt::Sensors())
        Publish(mqtt::DiscoveryTopic(prefix, node, sensor.Field), std::string(), kQosKeep, true);
    if (BinarySensors) {
        for (const mqtt::TMqttBinarySensor& b : BinarySensors())
            Publish(mqtt::BinaryDiscoveryTopic(prefix, node, b.Field), std::string(), kQosKeep, true);
    }
}

void TMqttPublisher::PublishBinarySensors(bool removals) {
    if (!BinarySensors)
        return;
    const std::string node = mqtt::NodeId(mBaseTopic);
    for (const mqtt::TMqttBinarySensor& b : BinarySensors()) {
        if (b.Removed && !removals)
            continue;
        // An empty retained message removes what the broker kept.
        if (mDiscovery)
            Publish(mqtt::BinaryDiscoveryTopic(mPrefix, node, b.Field),
                    b.Removed ? std::string() : mqtt::BinaryDiscoveryJson(b, mBaseTopic), kQosKeep, true);
        Publish(mqtt::BinaryStateTopic(mBaseTopic, b.Field),
                b.Removed ? ""
                : b.On    ? "ON"
                          : "OFF",
                kQosKeep, true);
    }
}

void TMqttPublisher::BinarySensorsChanged() {
    if (mConnected)
        PublishBinarySensors(true);
}

void TMqttPublisher::BinarySensorChanged(const mqtt::TMqttBinarySensor& sensor) {
    if (mConnected && !sensor.Removed)
        Publish(mqtt::BinaryStateTopic(mBaseTopic, sensor.Field), sensor.On ? "ON" : "OFF", kQosKeep, true);
}

void TMqttPublisher::LoopReceived(const TLoop& loop) {
    if (!mRunning)
        return;
    if (!mConnected) {
        ++mDroppedStates;
        return;
    }
    const uint32_t now = TRuntime::Clock().TickCount();
    const int64_t interval = std::max<int64_t>(0, mSettings.MqttInterval) * 1000;
    if (mStateSent && static_cast<uint32_t>(now - mLastStateTick) < interval)
        return;
    PublishState(loop);
}

void TMqttPublisher::PublishState(const TLoop& loop) {
    if (mClient->Pending() >= kMaxPending) {
        ++mDroppedStates;
        if (!mLagLogged)
            LogNotify(TDiagnosticLevel::Warning, Tr("MQTT: broker ") + BrokerName() +
                                                     Tr(" is not taking messages; state messages are dropped "
                                                        "until it does"));
        mLagLogged = true;
        return;
    }
    if (mLagLogged)
        LogNotify(TDiagnosticLevel::Info, Tr("MQTT: broker ") + BrokerName() + Tr(" takes messages again"));
    mLagLogged = false;
    TStatsData stats;
    const bool haveStats = mHost.StationStats(stats);
    if (Publish(mBaseTopic + "/state", mqtt::StateJson(loop, haveStats ? &stats : nullptr, mSettings),
                kQosState, mSettings.MqttRetain)) {
        mStateSent = true;
        mLastStateTick = TRuntime::Clock().TickCount();
    }
}

void TMqttPublisher::ArchiveRecord(const TArchiveSample& sample) {
    if (!mConnected || mClient->Pending() >= kMaxPending)
        return;
    Publish(mBaseTopic + "/archive", mqtt::ArchiveJson(sample, mSettings), kQosState, false);
}

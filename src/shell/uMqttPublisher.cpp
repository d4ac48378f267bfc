#include "uMqttPublisher.h"

#include "uArchiveSeed.h"
#include "uClock.h"
#include "uDeliveryCursor.h"
#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uLoop.h"
#include "uLoop2.h"
#include "uLoopStats.h"
#include "uMqttForm.h"
#include "uMqttMessages.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uVpRecords.h"
#include "uWDisplayUtils.h"

#include <algorithm>

namespace {

bool SameConnection(const TMqttOptions& a, const TMqttOptions& b) {
    return a.Host == b.Host && a.Port == b.Port && a.Tls == b.Tls && a.CaFile == b.CaFile &&
           a.User == b.User && a.Password == b.Password && a.ClientId == b.ClientId &&
           a.WillTopic == b.WillTopic;
}

std::string Seconds(uint32_t ms) {
    return ms >= 60000 && ms % 60000 == 0 ? std::to_string(ms / 60000) + " min"
                                          : std::to_string(ms / 1000) + " s";
}

// What the state message carries while the LOOP2 figures are announced and this link has
// had no LOOP2 packet yet: every figure null, as for any reading the console lacks.
const TLoop2 kNoLoop2;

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
        mClient->OnMessage = {};
        mClient->OnDelivered = {};
    }
    // The console watch is the publisher's own timer: it must not outlive the publisher.
    if (mConsoleTimer && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mConsoleTimer);
    mConsoleTimer = nullptr;
    Disconnect(true);
}

std::string TMqttPublisher::DefaultClientId() const {
    return MqttDefaultClientId(mSettings);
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
    o.ClientId = mSettings.MqttClientId.empty() ? DefaultClientId() : mSettings.MqttClientId;
    o.WillTopic = mqtt::AvailabilityTopic(mqtt::BaseTopic(mSettings));
    o.WillPayload = "offline";
    o.WillRetain = true;
    // The broker keeps the session across connections: the archive is a delivery.
    o.CleanSession = false;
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
    mTakenOverLogged = false;
    // A packet the owner already has counts as heard from the console.
    mSeenLoop = mHost.LastDataTick() != 0;
    mLastLoopTick = mHost.LastDataTick();
    mConsoleOnline = false;
    const uint32_t checkMs = std::clamp<uint32_t>(ConsoleSilentMs / 4, 50, kConsoleCheckMs);
    mConsoleTimer =
        TSharedTimer::Instance().AddTimer(this, checkMs, false, Bind<&TMqttPublisher::ConsoleCheck>(this));
    Connect();
}

void TMqttPublisher::Stop() {
    if (!mRunning)
        return;
    mRunning = false;
    if (mConsoleTimer && TSharedTimer::HasInstance())
        TSharedTimer::Instance().RemoveTimer(mConsoleTimer);
    mConsoleTimer = nullptr;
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
        mClient->OnMessage = Bind<&TMqttPublisher::ClientMessage>(this);
        mClient->OnDelivered = Bind<&TMqttPublisher::ArchiveDelivered>(this);
    }
    if (!mqtt::BaseTopicAllowed(TrimStr(mSettings.MqttTopic)))
        LogNotify(TDiagnosticLevel::Warning, Tr("MQTT: the base topic \"") + mSettings.MqttTopic +
                                                 Tr("\" begins with $, which is the broker's own; using ") +
                                                 mBaseTopic);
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
    SaveArchiveCursor(true);
    if (!mClient)
        return;
    // QoS 0: it goes straight onto the wire ahead of the disconnect, instead of waiting
    // behind discovery messages whose acknowledgements a stop no longer reads.
    if (mConnected && clean) {
        Publish(mqtt::ConsoleTopic(mBaseTopic), "offline", kQosState, true);
        Publish(mqtt::AvailabilityTopic(mBaseTopic), "offline", kQosState, true);
    }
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
    mConnectedTick = TRuntime::Clock().TickCount();
    SetLamp(TLampColor::Lime);

    Publish(mqtt::AvailabilityTopic(mBaseTopic), "online", kQosKeep, true);
    mConsoleOnline = ConsoleLive();
    PublishConsole();
    // Home Assistant says "online" here when it starts: it is then announced to again.
    mClient->Subscribe(mPrefix + "/status", kQosKeep);
    Reconcile();
    // What was dropped while disconnected is replaced by the newest packet, at once;
    // but a silent console's last values are not sent again as if they were new.
    mStateSent = false;
    if (const TLoop* loop = mHost.CurLoop(); loop && mConsoleOnline)
        PublishState(*loop);
    StartArchiveDelivery();
    // The alarms after the state, so that a full round of them never crowds the state out.
    PublishBinarySensors(false);
}

void TMqttPublisher::ClientLost(IMqttClient*, TMqttFailure failure, const std::string& text) {
    const bool wasConnected = mConnected;
    mConnected = false;
    SaveArchiveCursor(true);
    CancelTimers();
    if (!mRunning)
        return;
    const bool refused = failure == TMqttFailure::Refused || failure == TMqttFailure::Tls;
    const uint32_t delay = refused ? kRefusedRetryMs : mNextRetryMs;
    // A broker of MQTT 3.1.1 (or one that closes before its reason is out) just drops
    // the older of two clients with the same id: a connection that is accepted and
    // lost again soon, time after time, says the same.
    if (wasConnected && failure == TMqttFailure::Network) {
        const uint32_t lasted = TRuntime::Clock().TickCount() - mConnectedTick;
        mShortConnections = lasted < kShortConnectionMs ? mShortConnections + 1 : 0;
        if (mShortConnections >= kShortConnectionsForTakeOver)
            failure = TMqttFailure::TakenOver;
    }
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
    } else if (failure == TMqttFailure::TakenOver) {
        if (!mTakenOverLogged)
            LogNotify(TDiagnosticLevel::Error,
                      Tr("MQTT: another client connected to broker ") + BrokerName() +
                          Tr(" with the same client id \"") + mOptions.ClientId +
                          Tr("\" and took the connection over (or the broker drops this one again and "
                             "again soon after accepting it); give each program its own "
                             "MQTT.MqttClientId") +
                          retry);
        else
            LogNotify(TDiagnosticLevel::Info,
                      Tr("MQTT: connection to broker ") + BrokerName() + Tr(" lost (") + text + ")" + retry);
        mTakenOverLogged = true;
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
    if (!SameConnection(OptionsFromSettings(), mOptions)) {
        Disconnect(true);
        mNextRetryMs = kFirstRetryMs;
        mFailing = false;
        mErrorLogged = false;
        mTakenOverLogged = false;
        Connect(); // the configurations follow the new settings once connected
        return;
    }
    const bool changed = mPrefix != mqtt::DiscoveryPrefix(mSettings) ||
                         mDiscovery != mSettings.MqttDiscovery || mUnits != mSettings.MqttUnits ||
                         mBaseTopic != mqtt::BaseTopic(mSettings);
    mBaseTopic = mqtt::BaseTopic(mSettings);
    mPrefix = mqtt::DiscoveryPrefix(mSettings);
    mDiscovery = mSettings.MqttDiscovery;
    mUnits = mSettings.MqttUnits;
    // While disconnected the next connect makes the broker's configurations right.
    if (mConnected && changed) {
        Reconcile();
        PublishBinarySensors(false);
    }
}

void TMqttPublisher::StationInfoChanged() {
    if (mConnected && mDiscovery)
        Reconcile();
}

// ---------------------------------------------------------------------------------
// Messages

bool TMqttPublisher::Publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    return mClient && mClient->Publish(topic, payload, qos, retain);
}

void TMqttPublisher::ClientMessage(IMqttClient*, const std::string& topic, const std::string& payload) {
    // Home Assistant's birth message: it has (re)started and forgotten what it was
    // told, unless the broker kept the configurations; announce again either way.
    if (mConnected && topic == mPrefix + "/status" && payload == "online" && mDiscovery) {
        Reconcile();
        PublishConsole();
        if (const TLoop* loop = mHost.CurLoop(); loop && mConsoleOnline)
            PublishState(*loop);
    }
}

bool TMqttPublisher::ConsoleLive() const {
    return mSeenLoop &&
           static_cast<uint32_t>(TRuntime::Clock().TickCount() - mLastLoopTick) < ConsoleSilentMs;
}

void TMqttPublisher::PublishConsole() {
    if (mConnected)
        Publish(mqtt::ConsoleTopic(mBaseTopic), mConsoleOnline ? "online" : "offline", kQosKeep, true);
}

void TMqttPublisher::ConsoleCheck(void*) {
    if (!mRunning || !mConsoleOnline || ConsoleLive())
        return;
    mConsoleOnline = false;
    if (mConnected)
        LogNotify(TDiagnosticLevel::Info,
                  Tr("MQTT: the console sends nothing; its sensors show as unavailable"));
    PublishConsole();
}

void TMqttPublisher::LoopReceived(const TLoop& loop) {
    if (!mRunning)
        return;
    mSeenLoop = true;
    mLastLoopTick = TRuntime::Clock().TickCount();
    if (!mConsoleOnline) {
        mConsoleOnline = true;
        PublishConsole();
        mStateSent = false; // the first packet after the silence goes at once
    }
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
    // An extra sensor that starts reporting is announced before its first value; the
    // console's LOOP2 figures go once LOOP2 is turned off.
    const bool loop2 = Loop2Wanted();
    if (mDiscovery && mAnnouncedLoaded && !loop2 && Loop2Announced())
        Reconcile();
    if (mDiscovery && mAnnouncedLoaded) {
        for (const TMqttSensor& sensor : mqtt::AnnouncedSensors(&loop, loop2)) {
            const std::string entry = std::string(sensor.Component()) + "/" + sensor.Field;
            if (!mqtt::SensorOff(mSettings, sensor.Field) &&
                std::find(mAnnounced.begin(), mAnnounced.end(), entry) == mAnnounced.end()) {
                Reconcile();
                break;
            }
        }
    }
    TStatsData stats;
    const bool haveStats = mHost.StationStats(stats);
    TMqttToday today;
    const bool haveToday = TodayHighLows && TodayHighLows(today);
    if (Publish(mBaseTopic + "/state",
                mqtt::StateJson(loop, haveStats ? &stats : nullptr, mSettings, haveToday ? &today : nullptr,
                                loop2 ? (Loop2Packet() ? Loop2Packet() : &kNoLoop2) : nullptr),
                kQosState, mSettings.MqttRetain)) {
        mStateSent = true;
        mLastStateTick = TRuntime::Clock().TickCount();
    }
}

#include "uMqttPublisher.h"

#include "uArchiveSeed.h"
#include "uClock.h"
#include "uDeliveryCursor.h"
#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uHistoryStore.h"
#include "uIniFile.h"
#include "uLoop.h"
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
#include <filesystem>
#include <set>

namespace {

// Retained messages must arrive: QoS 1. State messages are replaced by the next one: QoS 0.
constexpr int kQosKeep = 1;
constexpr int kQosState = 0;

bool SameConnection(const TMqttOptions& a, const TMqttOptions& b) {
    return a.Host == b.Host && a.Port == b.Port && a.Tls == b.Tls && a.CaFile == b.CaFile &&
           a.User == b.User && a.Password == b.Password && a.ClientId == b.ClientId &&
           a.WillTopic == b.WillTopic;
}

std::string JoinList(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items)
        out += (out.empty() ? "" : ",") + i;
    return out;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from < text.size()) {
        size_t to = text.find(',', from);
        if (to == std::string::npos)
            to = text.size();
        if (to > from)
            out.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return out;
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

void TMqttPublisher::LoadAnnounced() {
    if (mAnnouncedLoaded)
        return;
    mAnnouncedLoaded = true;
    TIniFile ini(DiscoveryFile());
    mAnnouncedPrefix = ini.ReadString("Discovery", "Prefix", "");
    mNode = ini.ReadString("Discovery", "Node", "");
    mAnnounced = SplitList(ini.ReadString("Discovery", "Announced", ""));
    mAnnouncedKnown = !mNode.empty();
    // The node id is made from characters a topic and an id can always hold.
    if (mqtt::NodeId(mNode) != mNode)
        mNode.clear();
}

void TMqttPublisher::SaveAnnounced() {
    TIniFile ini(DiscoveryFile());
    const std::string list = JoinList(mAnnounced);
    // Written only when it changes: the SD card of a Pi is spared a write per connect.
    if (ini.LoadResult() == TIniFile::TLoadResult::Ok &&
        ini.ReadString("Discovery", "Prefix", "") == mAnnouncedPrefix &&
        ini.ReadString("Discovery", "Node", "") == mNode &&
        ini.ReadString("Discovery", "Announced", "") == list)
        return;
    ini.WriteString("Discovery", "Prefix", mAnnouncedPrefix);
    ini.WriteString("Discovery", "Node", mNode);
    ini.WriteString("Discovery", "Announced", list);
    std::string error;
    if (!ini.UpdateFile(error))
        LogNotify(TDiagnosticLevel::Warning, Tr("MQTT: cannot keep what discovery announced (") + error +
                                                 Tr("); a later change may leave an old entity behind"));
}

std::string TMqttPublisher::DiscoveryFile() const {
    const std::filesystem::path settingsFile(mSettings.FileName());
    return (settingsFile.parent_path() / kDiscoveryFileName).string();
}

void TMqttPublisher::Reconcile() {
    LoadAnnounced();
    if (mNode.empty())
        mNode = mqtt::NodeId(mBaseTopic);
    // What should be there now: "component/field" of each configuration.
    std::vector<TMqttSensor> wanted;
    if (mDiscovery)
        for (const TMqttSensor& sensor : mqtt::AnnouncedSensors(mHost.CurLoop()))
            if (!mqtt::SensorOff(mSettings, sensor.Field))
                wanted.push_back(sensor);
    std::set<std::string> keep;
    for (const TMqttSensor& sensor : wanted)
        keep.insert(std::string(sensor.Component()) + "/" + sensor.Field);
    // The alarms' binary sensors are announced by PublishBinarySensors; they are kept
    // in the same record so a change of prefix or discovery turned off clears them too.
    if (mDiscovery && BinarySensors)
        for (const mqtt::TMqttBinarySensor& b : BinarySensors())
            if (!b.Removed)
                keep.insert("binary_sensor/" + mqtt::TopicSegment(b.Field, "alarm"));
    // What was announced and no longer applies goes, wherever it was announced; an
    // empty retained message removes a configuration.
    const std::string oldPrefix = mAnnouncedPrefix.empty() ? mPrefix : mAnnouncedPrefix;
    std::set<std::string> removed;
    auto remove = [&](const std::string& prefix, const std::string& field, const std::string& component) {
        const std::string topic = mqtt::DiscoveryTopic(prefix, mNode, field, component);
        if (removed.insert(topic).second)
            Publish(topic, std::string(), kQosKeep, true);
    };
    for (const std::string& entry : mAnnounced) {
        const size_t slash = entry.find('/');
        if (slash == std::string::npos || (oldPrefix == mPrefix && keep.count(entry)))
            continue;
        remove(oldPrefix, entry.substr(slash + 1), entry.substr(0, slash));
    }
    // Discovery turned off, or a sensor marked bad, is removed even where this file
    // never knew of it (a file lost, or announced by an older Brevio).
    const bool unknown = !mAnnouncedKnown || !mAnnounced.empty();
    for (const TMqttSensor& sensor : mqtt::Sensors())
        if ((!mDiscovery && unknown) || mqtt::SensorOff(mSettings, sensor.Field))
            remove(mPrefix, sensor.Field, sensor.Component());
    if (!mDiscovery && unknown && BinarySensors)
        for (const mqtt::TMqttBinarySensor& b : BinarySensors())
            remove(mPrefix, mqtt::TopicSegment(b.Field, "alarm"), "binary_sensor");
    const TVersionInfo version = mHost.StationVersion();
    for (const TMqttSensor& sensor : wanted)
        Publish(mqtt::DiscoveryTopic(mPrefix, mNode, sensor.Field, sensor.Component()),
                mqtt::DiscoveryJson(sensor, mSettings, mBaseTopic, mNode, version), kQosKeep, true);
    mAnnouncedPrefix = mPrefix;
    mAnnounced.assign(keep.begin(), keep.end());
    mAnnouncedKnown = true;
    SaveAnnounced();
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

void TMqttPublisher::PublishBinarySensors(bool removals) {
    if (!BinarySensors)
        return;
    LoadAnnounced();
    const std::string node = mNode.empty() ? mqtt::NodeId(mBaseTopic) : mNode;
    for (const mqtt::TMqttBinarySensor& b : BinarySensors()) {
        if (b.Removed && !removals)
            continue;
        // An empty retained message removes what the broker kept.
        if (mDiscovery)
            Publish(mqtt::BinaryDiscoveryTopic(mPrefix, node, b.Field),
                    b.Removed ? std::string() : mqtt::BinaryDiscoveryJson(b, mBaseTopic, node), kQosKeep,
                    true);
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
    // An extra sensor that starts reporting is announced before its first value.
    if (mDiscovery && mAnnouncedLoaded) {
        for (const TMqttSensor& sensor : mqtt::AnnouncedSensors(&loop)) {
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
                mqtt::StateJson(loop, haveStats ? &stats : nullptr, mSettings, haveToday ? &today : nullptr),
                kQosState, mSettings.MqttRetain)) {
        mStateSent = true;
        mLastStateTick = TRuntime::Clock().TickCount();
    }
}

void TMqttPublisher::ArchiveRecord(const TArchiveSample& sample) {
    if (!mConnected)
        return;
    if (mCursor && mCursor->Ready()) {
        PumpArchive(); // the record is in the store: it goes in its turn
        return;
    }
    if (mClient->Pending() < kMaxPending)
        Publish(mBaseTopic + "/archive", mqtt::ArchiveJson(sample, mSettings), kQosKeep, false);
}

// ---------------------------------------------------------------------------------
// The archive delivery

void TMqttPublisher::SetHistory(THistoryStore* store) {
    if (store == mHistory)
        return;
    SaveArchiveCursor(true);
    mCursor.reset();
    mHistory = store;
    if (mHistory) {
        mCursor = std::make_unique<TDeliveryCursor>(*mHistory);
        if (!mCursor->Ready())
            LogNotify(TDiagnosticLevel::Warning,
                      Tr("MQTT: the history store cannot keep what the broker has received (") +
                          mHistory->LastError() + Tr("); archive records go out once, as they come"));
    }
    if (mConnected)
        StartArchiveDelivery();
}

std::string TMqttPublisher::ArchiveCursorName() const {
    // One cursor per broker and topic: another broker has received nothing of this one.
    return "mqtt:" + mOptions.Host + ":" + std::to_string(mOptions.Port) + "/" + mBaseTopic;
}

void TMqttPublisher::StartArchiveDelivery() {
    mInFlight.clear();
    mInFlightTimes.clear();
    mArchiveQueue.clear();
    mArchiveAcked.reset();
    if (!mCursor || !mCursor->Ready())
        return;
    const std::optional<int64_t> stored = mCursor->Get(ArchiveCursorName());
    if (stored) {
        mArchiveAcked = *stored;
    } else {
        // A first delivery starts at the newest record (or now, for an empty store that
        // the console's ring is about to fill), not years back.
        mArchiveAcked = mHistory->NewestTime().value_or(UnixSecondsOf(TRuntime::Clock().NowUtc()));
        mCursor->Set(ArchiveCursorName(), *mArchiveAcked);
    }
    mArchiveSaved = *mArchiveAcked;
    mArchiveRead = *mArchiveAcked;
    mArchiveSentNewest = *mArchiveAcked;
    if (mHistory->NewestTime().value_or(0) > *mArchiveAcked)
        LogNotify(TDiagnosticLevel::Info,
                  Tr("MQTT: sending the archive records after ") +
                      FormatDateTime("yyyy-mm-dd hh:nn", DateTimeOfUnix(*mArchiveAcked),
                                     TWDisplayUtils::PointFormat()) +
                      Tr(" UTC, which the broker has not acknowledged yet"));
    PumpArchive();
}

void TMqttPublisher::PumpArchive() {
    if (!mConnected || !mArchiveAcked || !mHistory)
        return;
    while (mInFlight.size() < kArchiveInFlight && mClient->Pending() < kMaxPending) {
        if (mArchiveQueue.empty()) {
            // The next records after those read, a day of them at the most at a time, so a
            // long outage is read in bounded pieces.
            const std::optional<int64_t> newest = mHistory->NewestTime();
            while (mArchiveQueue.empty() && newest && mArchiveRead < *newest) {
                const int64_t to = std::min<int64_t>(*newest + 1, mArchiveRead + 1 + 86400);
                for (const THistoryRecord& r : mHistory->Records(mArchiveRead + 1, to)) {
                    if (mArchiveQueue.size() >= kArchiveBatch)
                        break;
                    mArchiveQueue.push_back(ArchiveSampleOf(r.Time, r.Interval, r.Values));
                }
                mArchiveRead = mArchiveQueue.empty() ? to - 1 : UnixSecondsOf(mArchiveQueue.back().Utc);
            }
            if (mArchiveQueue.empty())
                return; // all sent
        }
        const TArchiveSample& sample = mArchiveQueue.front();
        const int64_t time = UnixSecondsOf(sample.Utc);
        int id = 0;
        if (!mClient->PublishTracked(mBaseTopic + "/archive", mqtt::ArchiveJson(sample, mSettings), kQosKeep,
                                     false, id))
            return; // the connection is going; the next connect starts at the cursor
        mInFlight[id] = time;
        ++mInFlightTimes[time];
        mArchiveSentNewest = std::max(mArchiveSentNewest, time);
        mArchiveQueue.pop_front();
    }
}

void TMqttPublisher::ArchiveDelivered(IMqttClient*, int messageId) {
    const auto it = mInFlight.find(messageId);
    if (it == mInFlight.end())
        return; // a state or discovery message
    const int64_t time = it->second;
    mInFlight.erase(it);
    if (auto t = mInFlightTimes.find(time); t != mInFlightTimes.end() && --t->second <= 0)
        mInFlightTimes.erase(t);
    // Everything sent before the oldest record still unacknowledged is through.
    const int64_t through = mInFlightTimes.empty() ? mArchiveSentNewest : mInFlightTimes.begin()->first - 1;
    if (mArchiveAcked && through > *mArchiveAcked)
        mArchiveAcked = through;
    // Written when caught up, and every few records on the way: a crash resends at
    // most those, which QoS 1 allows anyway.
    SaveArchiveCursor(mInFlight.empty() && mArchiveQueue.empty());
    PumpArchive();
}

void TMqttPublisher::SaveArchiveCursor(bool force) {
    if (!mCursor || !mCursor->Ready() || !mArchiveAcked || *mArchiveAcked <= mArchiveSaved)
        return;
    if (!force && ++mUnsavedAcks < kAcksPerSave)
        return;
    mUnsavedAcks = 0;
    if (mCursor->Set(ArchiveCursorName(), *mArchiveAcked))
        mArchiveSaved = *mArchiveAcked;
}

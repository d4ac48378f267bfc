// The publisher's Home Assistant discovery: what is announced, and the memory of it
// beside the settings that lets a later run clear what no longer applies.
#include "uMqttPublisher.h"

#include "uDiagnostic.h"
#include "uIniFile.h"
#include "uMqttMessages.h"
#include "uSettings.h"
#include "uTranslate.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace {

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

} // namespace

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

const TLoop2* TMqttPublisher::Loop2Packet() const {
    return mSettings.WantsLoop2() && ConsoleLoop2 ? ConsoleLoop2() : nullptr;
}

bool TMqttPublisher::Loop2Announced() const {
    for (const TMqttSensor& sensor : mqtt::Loop2Sensors())
        if (std::find(mAnnounced.begin(), mAnnounced.end(),
                      std::string(sensor.Component()) + "/" + sensor.Field) != mAnnounced.end())
            return true;
    return false;
}

bool TMqttPublisher::Loop2Wanted() const {
    return mSettings.WantsLoop2() && (Loop2Packet() || Loop2Announced());
}

void TMqttPublisher::Reconcile() {
    LoadAnnounced();
    if (mNode.empty())
        mNode = mqtt::NodeId(mBaseTopic);
    // What should be there now: "component/field" of each configuration.
    std::vector<TMqttSensor> wanted;
    if (mDiscovery)
        for (const TMqttSensor& sensor : mqtt::AnnouncedSensors(mHost.CurLoop(), Loop2Wanted()))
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
    for (const auto* list : {&mqtt::Sensors(), &mqtt::Loop2Sensors()})
        for (const TMqttSensor& sensor : *list)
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

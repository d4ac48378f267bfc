// Home Assistant's discovery configurations of the station's sensors and of the
// alarms' binary sensors: what the publisher announces, as text.
#include "uMqttMessages.h"

#include "BrevioVersion.h"
#include "uFormatSettings.h"
#include "uJson.h"
#include "uSettings.h"
#include "uVpRecords.h"
#include "uVpUtils.h"

#include <cstdio>

namespace mqtt {

namespace {
// The device an entity belongs to, opened: Home Assistant puts every entity with the same
// identifier under one device. The caller adds what it knows of it and closes the object.
void BeginDevice(TJsonWriter& json, const std::string& node) {
    json.Key("device");
    json.BeginObject();
    json.Key("identifiers");
    json.BeginArray();
    json.String(node);
    json.EndArray();
}
} // namespace

std::string DiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view field,
                           std::string_view component) {
    std::string t(prefix);
    t += '/';
    t += component;
    t += '/';
    t += node;
    t += '/';
    t += field;
    t += "/config";
    return t;
}

std::string DiscoveryJson(const TMqttSensor& sensor, const TSettings& settings, std::string_view baseTopic,
                          std::string_view nodeId, const TVersionInfo& version) {
    const std::string node(nodeId);
    const TMqttSensorClass cls = ClassOf(sensor.Quantity, settings.MqttUnits == 1);
    TJsonWriter json;
    json.BeginObject();
    json.Member("name", sensor.Name);
    json.Member("unique_id", node + "_" + sensor.Field);
    json.Member("state_topic", std::string(baseTopic) + "/state");
    if (sensor.Quantity == TMqttQuantity::BatteryLow) {
        json.Member("value_template", "{{ 'ON' if value_json." + sensor.Field + " else 'OFF' }}");
    } else {
        json.Member("value_template", "{{ value_json." + sensor.Field + " }}");
    }
    // Every reading goes unavailable when the broker link or the console is gone, so a
    // silent console never passes its last values off as current.
    json.Key("availability");
    json.BeginArray();
    json.BeginObject();
    json.Member("topic", AvailabilityTopic(baseTopic));
    json.EndObject();
    if (!sensor.BrokerOnly) {
        json.BeginObject();
        json.Member("topic", ConsoleTopic(baseTopic));
        json.EndObject();
    }
    json.EndArray();
    json.Member("availability_mode", "all");
    if (sensor.Diagnostic)
        json.Member("entity_category", "diagnostic");
    if (!cls.DeviceClass.empty())
        json.Member("device_class", cls.DeviceClass);
    if (!cls.StateClass.empty())
        json.Member("state_class", cls.StateClass);
    if (!cls.Unit.empty())
        json.Member("unit_of_measurement", cls.Unit);
    BeginDevice(json, node);
    json.Member("name", "Brevio " + StationId(settings));
    json.Member("manufacturer", "Davis");
    json.Member("model",
                version.Model >= 0 ? VpU::StationTypeText(version.Model) : std::string("Vantage Pro"));
    if (version.Model >= 0) {
        std::string firmware = "Rev " + version.Revision;
        if (version.Date > 0) {
            const TDateTimeFields d = DecodeDateTime(version.Date);
            char date[24];
            std::snprintf(date, sizeof date, "%04d-%02d-%02d ", d.Year, d.Month, d.Day);
            firmware = date + firmware;
        }
        json.Member("hw_version", "firmware " + firmware);
    }
    json.Member("sw_version", BREVIO_PRODUCT_NAME " " BREVIO_FILE_VERSION);
    json.EndObject();
    json.EndObject();
    return json.Take();
}

std::string BinaryStateTopic(std::string_view baseTopic, std::string_view field) {
    return std::string(baseTopic) + "/alarm/" + TopicSegment(field, "alarm");
}

std::string BinaryDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view field) {
    return std::string(prefix) + "/binary_sensor/" + std::string(node) + "/" + TopicSegment(field, "alarm") +
           "/config";
}

std::string BinaryDiscoveryJson(const TMqttBinarySensor& sensor, std::string_view baseTopic,
                                std::string_view nodeId) {
    const std::string node(nodeId);
    TJsonWriter json;
    json.BeginObject();
    json.Member("name", sensor.Name);
    json.Member("unique_id", node + "_alarm_" + TopicSegment(sensor.Field, "alarm"));
    json.Member("state_topic", BinaryStateTopic(baseTopic, sensor.Field));
    json.Member("payload_on", "ON");
    json.Member("payload_off", "OFF");
    json.Member("availability_topic", std::string(baseTopic) + "/availability");
    if (!sensor.DeviceClass.empty())
        json.Member("device_class", sensor.DeviceClass);
    BeginDevice(json, node);
    json.EndObject();
    json.EndObject();
    return json.Take();
}

} // namespace mqtt

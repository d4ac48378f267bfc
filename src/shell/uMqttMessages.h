// What Brevio publishes to an MQTT broker, as text: the topics, the state message of
// a LOOP packet, the message of an archive record, and one Home Assistant discovery
// configuration per sensor. Pure functions of their inputs, so they are tested alone
// and the benchmark can time exactly what the publisher does.
#pragma once

#include "uClock.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TLoop;
class TSettings;
struct TArchiveSample;
struct TStatsData;
struct TVersionInfo;

// What a sensor measures; it decides the Home Assistant classes and the unit.
enum class TMqttQuantity : uint8_t {
    Temperature,
    Humidity,
    Pressure,
    WindSpeed,
    Direction,
    RainTotal,
    RainRate,
    Irradiance,
    UvIndex,
    Evapotranspiration,
    Voltage,
    Text,
    Timestamp
};

struct TMqttSensor {
    const char* Field; // member of the state message and last part of the unique id
    const char* Name;  // as Home Assistant shows it
    TMqttQuantity Quantity;
};

// Home Assistant's view of a sensor; empty strings are left out of the configuration.
struct TMqttSensorClass {
    std::string DeviceClass;
    std::string StateClass;
    std::string Unit;
};

namespace mqtt {

// Every sensor of the state message, in message order.
const std::vector<TMqttSensor>& Sensors();
// MqttUnits: 0 US units, 1 metric.
TMqttSensorClass ClassOf(TMqttQuantity quantity, bool metric);
// Whether the user marked the sensor behind this field bad: its value is then left out
// and its discovery configuration removed.
bool SensorOff(const TSettings& settings, std::string_view field);

// A topic segment made from outside input: the wildcards '+' and '#', the separator
// '/', blanks and control characters become '_'; never empty.
std::string TopicSegment(std::string_view text, std::string_view fallback);
// A base topic or prefix as the user typed it: empty segments dropped and each segment
// cleaned as above; fallback when nothing is left.
std::string CleanTopic(std::string_view text, std::string_view fallback);
// The station's name in default topics: WunderId, else AprsCallsign, else "vantage";
// lower case, cleaned.
std::string StationId(const TSettings& settings);
// MqttTopic cleaned, or brevio/<station id> when it is empty.
std::string BaseTopic(const TSettings& settings);
// MqttDiscoveryPrefix cleaned, or homeassistant.
std::string DiscoveryPrefix(const TSettings& settings);
// MqttClientId, or brevio-<station id>.
std::string ClientId(const TSettings& settings);
// The device's node id in discovery topics and unique ids: the base topic with every
// character but letters, digits, '_' and '-' replaced by '_'.
std::string NodeId(std::string_view baseTopic);

// The ISO 8601 form of a UTC moment, to the second, with its offset (+00:00).
std::string IsoUtc(TDateTime utc);

// The state message of a packet. stats may be null (no gusts then).
std::string StateJson(const TLoop& loop, const TStatsData* stats, const TSettings& settings);
// The message of one console archive record.
std::string ArchiveJson(const TArchiveSample& sample, const TSettings& settings);

// "<prefix>/sensor/<node>/<field>/config".
std::string DiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view field);
// The retained discovery configuration of one sensor.
std::string DiscoveryJson(const TMqttSensor& sensor, const TSettings& settings, std::string_view baseTopic,
                          const TVersionInfo& version);

// A Home Assistant binary sensor (one per alarm): its topic segment, name, class and state.
struct TMqttBinarySensor {
    std::string Field;
    std::string Name;
    std::string DeviceClass; // empty: none
    bool On = false;
    bool Removed = false; // switched off: its configuration and state are taken away
};

// "<base>/alarm/<field>": the retained "ON" or "OFF" of a binary sensor.
std::string BinaryStateTopic(std::string_view baseTopic, std::string_view field);
// "<prefix>/binary_sensor/<node>/<field>/config".
std::string BinaryDiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view field);
// The retained discovery configuration of a binary sensor; it joins the station's device
// by the device's identifier.
std::string BinaryDiscoveryJson(const TMqttBinarySensor& sensor, std::string_view baseTopic);

} // namespace mqtt

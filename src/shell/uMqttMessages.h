// What Brevio publishes to an MQTT broker, as text: the topics, the state message of
// a LOOP packet, the message of an archive record, and one Home Assistant discovery
// configuration per sensor. Pure functions of their inputs, so they are tested alone
// and the benchmark can time exactly what the publisher does.
#pragma once

#include "uClock.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

class TLoop;
class TSettings;
struct TLoop2;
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
    Timestamp,
    Date,
    SoilMoisture,
    LeafWetness,
    BatteryLow, // a binary sensor: on while the batteries are low
    RainSpan    // rain over a moving span (the last hour): it falls as well as rises
};

struct TMqttSensor {
    std::string Field; // member of the state message and last part of the unique id
    std::string Name;  // as Home Assistant shows it
    TMqttQuantity Quantity;
    // Home Assistant lists it among the device's diagnostic entities.
    bool Diagnostic = false;
    // Shown while the broker link is up, even when the console is silent (the time
    // of the last packet stays worth seeing then).
    bool BrokerOnly = false;

    // "binary_sensor" for a battery flag, else "sensor".
    const char* Component() const {
        return Quantity == TMqttQuantity::BatteryLow ? "binary_sensor" : "sensor";
    }
};

// Home Assistant's view of a sensor; empty strings are left out of the configuration.
struct TMqttSensorClass {
    std::string DeviceClass;
    std::string StateClass;
    std::string Unit;
};

// Today's highs and lows from the history store, for the state message; NaN (time 0)
// where the store has none.
struct TMqttToday {
    double TempHigh = std::numeric_limits<double>::quiet_NaN();
    double TempLow = std::numeric_limits<double>::quiet_NaN();
    double GustHigh = std::numeric_limits<double>::quiet_NaN();
    int64_t TempHighTime = 0, TempLowTime = 0, GustTime = 0; // Unix seconds
};

namespace mqtt {

// Every sensor every station has, in message order.
const std::vector<TMqttSensor>& Sensors();
// The extra, soil and leaf sensors, which only some stations have.
const std::vector<TMqttSensor>& OptionalSensors();
// The console's own LOOP2 figures, each named as the console's (COM.LoopPackets with LOOP2).
const std::vector<TMqttSensor>& Loop2Sensors();
// What is announced for a station whose newest packet is loop (null: none yet): every
// sensor, the optional ones that packet has a reading for, and with loop2 the console's
// LOOP2 figures.
std::vector<TMqttSensor> AnnouncedSensors(const TLoop* loop, bool loop2 = false);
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
// MqttClientId, or brevio-<station id>-<6 hex digits made from machineKey>. The key
// names this computer and data folder, so two brevios with default settings (two
// computers, or a test copy beside the service) never share an id, which a broker
// would let only one of them use at a time.
std::string ClientId(const TSettings& settings, std::string_view machineKey);
std::string DefaultClientId(std::string_view stationId, std::string_view machineKey);
// Whether a base topic the user typed can be used: a topic beginning with '$' is the
// broker's own ($SYS) and is refused.
bool BaseTopicAllowed(std::string_view topic);
// The device's node id in discovery topics and unique ids: the base topic with every
// character but letters, digits, '_' and '-' replaced by '_'.
std::string NodeId(std::string_view baseTopic);

// The ISO 8601 form of a UTC moment, to the second, with its offset (+00:00).
std::string IsoUtc(TDateTime utc);

// The state message of a packet. stats may be null (no gusts then); today may be null
// (no history: today's highs and lows are null then); loop2 may be null (no LOOP2
// figures in the message then).
std::string StateJson(const TLoop& loop, const TStatsData* stats, const TSettings& settings,
                      const TMqttToday* today = nullptr, const TLoop2* loop2 = nullptr);
// The message of one console archive record.
std::string ArchiveJson(const TArchiveSample& sample, const TSettings& settings);

// "<prefix>/<component>/<node>/<field>/config".
std::string DiscoveryTopic(std::string_view prefix, std::string_view node, std::string_view field,
                           std::string_view component = "sensor");
// The availability topics: the broker link (the last will's topic), and the console,
// "offline" while no packet has come for a while.
std::string AvailabilityTopic(std::string_view baseTopic);
std::string ConsoleTopic(std::string_view baseTopic);
// The retained discovery configuration of one sensor.
// node is the device's node id (kept once announced, see TMqttPublisher).
std::string DiscoveryJson(const TMqttSensor& sensor, const TSettings& settings, std::string_view baseTopic,
                          std::string_view node, const TVersionInfo& version);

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
std::string BinaryDiscoveryJson(const TMqttBinarySensor& sensor, std::string_view baseTopic,
                                std::string_view node);

} // namespace mqtt

// The alarms Brevio knows, each as one row of a table (its settings keys, its name, its
// Home Assistant class), and the state machine every alarm runs: trip when its value has
// passed the threshold for the set duration, clear once the value is back past the
// threshold by the clear distance, and no second trip within the latch time of the last.
// Pure logic on values and a millisecond clock the caller gives, so it is tested alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class TSettings;

enum class TAlarmId : uint8_t {
    DataStopped,
    ConsoleBattery,
    TransmitterBattery,
    Reception,
    TempOutHigh,
    TempOutLow,
    Frost,
    TempInHigh,
    TempInLow,
    WindSpeed,
    WindGust,
    RainRate,
    RainToday,
    RainStart,
    BaroRise,
    BaroFall,
    BaroHigh,
    BaroLow,
    History,
    DiskFull,
    UploadWunder,
    UploadCwop,
    UploadMqtt,
    UploadNetworks,
    NewRecord
};
constexpr size_t kAlarmCount = static_cast<size_t>(TAlarmId::NewRecord) + 1;

// What an alarm's value is, for its unit and its number of decimals.
enum class TAlarmQuantity : uint8_t {
    Minutes,
    Volts,
    Flag, // 1 while the condition holds, 0 otherwise; threshold 1
    Percent,
    Temp,
    Wind,
    RainRate,
    Rain,
    BaroChange, // change over three hours, in the barometer unit
    Baro,
    Megabytes,
    Tries
};

struct TAlarmDef {
    TAlarmId Id;
    const char* Key;   // prefix of its settings keys: FrostEnabled, FrostLatch ...
    const char* Name;  // as the owner reads it
    const char* Field; // MQTT topic segment and unique-id part
    TAlarmQuantity Quantity;
    bool Above;              // trips at or above the threshold (else at or below)
    const char* DeviceClass; // Home Assistant binary_sensor class; empty: none fits
    // Its settings; null where the alarm has no such setting.
    bool TSettings::*Enabled;
    double TSettings::*Threshold;
    double TSettings::*Clear;
    int32_t TSettings::*Duration;
    int32_t TSettings::*Latch;
    bool TSettings::*Mail;
    bool TSettings::*Run;
};

const std::vector<TAlarmDef>& AlarmDefs();
const TAlarmDef& AlarmDefOf(TAlarmId id);

struct TAlarmRule {
    bool Enabled = false;
    bool Above = true;
    double Threshold = 0;
    double Clear = 0; // distance back past the threshold before the alarm clears
    int64_t DurationMs = 0;
    int64_t LatchMs = 0;
};
// The rule as the settings hold it now (a flag alarm has threshold 1 and clears at 0).
TAlarmRule AlarmRuleOf(const TAlarmDef& def, const TSettings& settings);

// The unit an alarm's value and threshold are in, as the settings say now ("°F", "min",
// "tries"; empty for a flag), and the decimals it is compared and shown with.
std::string AlarmUnit(TAlarmId id, const TSettings& s);
int AlarmDecimals(TAlarmId id, const TSettings& s);

enum class TAlarmChange : uint8_t { None, Tripped, Cleared };

class TAlarmState {
public:
    // One look at the value at nowMs (a clock that only grows). No value (no reading):
    // a waiting duration starts again, an active alarm stays as it is. A rule switched
    // off clears an active alarm.
    TAlarmChange Update(const TAlarmRule& rule, std::optional<double> value, int64_t nowMs);

    bool Active() const { return mActive; }
    // The value of the last look that had one.
    double Value() const { return mValue; }
    // When it last tripped (-1: never).
    int64_t LastTripMs() const { return mLastTrip; }

private:
    bool mActive = false;
    double mValue = 0;
    int64_t mPendingSince = -1;
    int64_t mLastTrip = -1;
};

/*
 * Holds one table of rules saying which values a listed setting may take, and answers questions
 * about it by section and key. A rule is a range, a list of numbers, a list of words or a ban on
 * empty text, and the kind decides which of its fields mean anything. The lookups go through
 * FindSettingRange, and a key without a rule counts as unrestricted, not as an error. The judging
 * and the wording for the user both read the same rule, so a changed limit shows up in both. The
 * table is constant, so pointers and spans into it stay valid while the program runs.
 */
#include "uSettingRanges.h"

#include "uIniFile.h"
#include "uStrUtils.h"

#include <algorithm>

namespace {

using R = TSettingRange;

// The speeds a console's serial port runs at.
constexpr int32_t kBauds[] = {1200, 2400, 4800, 9600, 14400, 19200};
constexpr int32_t kComModes[] = {0, 1};
constexpr int32_t kBarometerUpdates[] = {0, 60, 120, 180, 300};
// The four clock policies, and 255 for a sync box typed into (which changes nothing).
constexpr int32_t kSyncTimes[] = {0, 1, 2, 3, 255};
constexpr int32_t kMqttUnits[] = {0, 1};
// libpq's sslmode values, and empty for its default (prefer).
constexpr const char* kDbTlsModes[] = {"",        "disable",   "allow",      "prefer",
                                       "require", "verify-ca", "verify-full"};
// Which packets the console streams: LOOP alone, or LOOP and LOOP2 in turns.
constexpr const char* kLoopPackets[] = {"LOOP", "LOOP and LOOP2"};
// The push's HTTP method, taken in any case; empty is GET.
constexpr const char* kCustomMethods[] = {"GET", "POST", "PUT", ""};

// Both ends are accepted values: a port range of 1 to 65535 takes 1 and 65535 but refuses 0 and
// 65536.
constexpr R Range(const char* section, const char* key, int32_t min, int32_t max) {
    return {section, key, R::kRange, min, max, {}};
}
// The array is taken by reference and the rule keeps only a span over it, so it must outlive the
// table; the namespace-level arrays above do. Min and Max stay 0 and are not read for this kind.
template <size_t N> constexpr R OneOf(const char* section, const char* key, const int32_t (&values)[N]) {
    return {section, key, R::kOneOf, 0, 0, std::span<const int32_t>(values)};
}
constexpr R NotEmpty(const char* section, const char* key) {
    return {section, key, R::kNotEmpty, 0, 0, {}};
}
// Words match exactly unless anyCase is set, so "Require" is refused for DbTlsMode while "post"
// passes for CustomMethod. An empty string in the list makes an empty setting acceptable.
template <size_t N>
constexpr R Words(const char* section, const char* key, const char* const (&words)[N], bool anyCase = false) {
    return {section, key, R::kWords, 0, 0, {}, std::span<const char* const>(words), anyCase};
}

// Keys not listed take any value of their type: on/off switches, texts that may be empty
// (an unset callsign, the default topic), and values kept only for other programs
// (Elevation, the Observations keys). Language stays any byte: another number reads the
// English labels and says so in the log, as it always has.
const TSettingRange kRanges[] = {
    Range("Preferences", "LogFileLevel", 6, 9),
    Range("Preferences", "CsvFrequency", 0, 86400000),
    Range("Preferences", "Declination", -180, 180),
    Range("Station", "RainCollectorSize", 0, 2),
    OneOf("COM", "ComMode", kComModes),
    NotEmpty("COM", "ComPort"),
    OneOf("COM", "ComBaud", kBauds),
    NotEmpty("COM", "TcpAddress"),
    Range("COM", "TcpPort", 1, 65535),
    Range("COM", "TcpExtraTime", 0, 60000),
    OneOf("COM", "BarometerUpdates", kBarometerUpdates),
    OneOf("COM", "SyncTime", kSyncTimes),
    Range("Units", "UnitsTemp", 0, 1),
    Range("Units", "UnitsWind", 0, 4),
    Range("Units", "UnitsWindDir", 0, 1),
    Range("Units", "UnitsBarometer", 0, 3),
    Range("Units", "UnitsRain", 0, 1),
    Range("Units", "UnitsRainRate", 0, 3),
    Range("Units", "UnitsDistance", 0, 1),
    // The schedule compares the minute of the day with the offset, modulo the frequency.
    Range("WeatherLink", "WLFrequency", 0, 1440),
    Range("WeatherLink", "WLOffset", 0, 1439),
    NotEmpty("ClientRaw", "ClientRawFileName"),
    Range("APRS", "AprsFrequency", 1, 1440),
    Range("APRS", "AprsLatDegs", 0, 90),
    Range("APRS", "AprsLatMins", 0, 59),
    Range("APRS", "AprsLatSecs", 0, 59),
    Range("APRS", "AprsLongDegs", 0, 180),
    Range("APRS", "AprsLongMins", 0, 59),
    Range("APRS", "AprsLongSecs", 0, 59),
    NotEmpty("APRS", "AprsFilename"),
    Range("Wunderground", "WunderFrequency", 2500, 86400000),
    NotEmpty("MQTT", "MqttHost"),
    Range("MQTT", "MqttPort", 1, 65535),
    Range("MQTT", "MqttInterval", 0, 86400),
    OneOf("MQTT", "MqttUnits", kMqttUnits),
    NotEmpty("MQTT", "MqttDiscoveryPrefix"),
    NotEmpty("Web", "WebAddress"),
    Range("Web", "WebPort", 1, 65535),
    Range("Station", "RainSeasonStart", 1, 12),
    Range("Alarms", "MailPort", 1, 65535),
    Range("Alarms", "RunTimeout", 1, 3600),
    // A latch of up to a week, in minutes; a condition held up to a day, in seconds.
    Range("Alarms", "DataStoppedLatch", 0, 10080),
    Range("Alarms", "ConsoleBatteryLatch", 0, 10080),
    Range("Alarms", "TransmitterBatteryLatch", 0, 10080),
    Range("Alarms", "ReceptionLatch", 0, 10080),
    Range("Alarms", "TempOutHighLatch", 0, 10080),
    Range("Alarms", "TempOutLowLatch", 0, 10080),
    Range("Alarms", "FrostLatch", 0, 10080),
    Range("Alarms", "TempInHighLatch", 0, 10080),
    Range("Alarms", "TempInLowLatch", 0, 10080),
    Range("Alarms", "WindSpeedLatch", 0, 10080),
    Range("Alarms", "WindGustLatch", 0, 10080),
    Range("Alarms", "RainRateLatch", 0, 10080),
    Range("Alarms", "RainTodayLatch", 0, 10080),
    Range("Alarms", "RainStartLatch", 0, 10080),
    Range("Alarms", "BaroRiseLatch", 0, 10080),
    Range("Alarms", "BaroFallLatch", 0, 10080),
    Range("Alarms", "BaroHighLatch", 0, 10080),
    Range("Alarms", "BaroLowLatch", 0, 10080),
    Range("Alarms", "HistoryLatch", 0, 10080),
    Range("Alarms", "DiskFullLatch", 0, 10080),
    Range("Alarms", "UploadWunderLatch", 0, 10080),
    Range("Alarms", "UploadCwopLatch", 0, 10080),
    Range("Alarms", "UploadMqttLatch", 0, 10080),
    Range("Alarms", "NewRecordLatch", 0, 10080),
    Range("Alarms", "ConsoleBatteryDuration", 0, 86400),
    Range("Alarms", "TransmitterBatteryDuration", 0, 86400),
    Range("Alarms", "TempOutHighDuration", 0, 86400),
    Range("Alarms", "TempOutLowDuration", 0, 86400),
    Range("Alarms", "FrostDuration", 0, 86400),
    Range("Alarms", "TempInHighDuration", 0, 86400),
    Range("Alarms", "TempInLowDuration", 0, 86400),
    Range("Alarms", "WindSpeedDuration", 0, 86400),
    Range("Alarms", "RainRateDuration", 0, 86400),
    Range("Alarms", "RainStartDuration", 0, 86400),
    Range("Alarms", "BaroHighDuration", 0, 86400),
    Range("Alarms", "BaroLowDuration", 0, 86400),
    Words("Database", "DbTlsMode", kDbTlsModes),
    Words("COM", "LoopPackets", kLoopPackets),
    Words("Networks", "CustomMethod", kCustomMethods, true),
    // Minutes between uploads; 0 sends each archive record.
    Range("Networks", "PwsInterval", 0, 1440),
    Range("Networks", "AwekasInterval", 0, 1440),
    Range("Networks", "WindyInterval", 0, 1440),
    Range("Networks", "OwmInterval", 0, 1440),
    Range("Networks", "WcloudInterval", 0, 1440),
    Range("Networks", "WowBeInterval", 0, 1440),
    Range("Networks", "CustomInterval", 0, 1440),
    Range("Alarms", "UploadNetworksLatch", 0, 10080),
};

} // namespace

// Judges a number. The 64-bit parameter lets a value beyond 32 bits be compared as it is instead
// of being cut down to one that might fit.
bool TSettingRange::Accepts(int64_t value) const {
    switch (Kind) {
    case kRange:
        return value >= Min && value <= Max;
    case kOneOf:
        return std::find(Values.begin(), Values.end(), value) != Values.end();
    // A number says nothing about a text rule, so it passes here; such keys are really judged by
    // the text overload.
    case kNotEmpty:
    case kWords:
        return true;
    }
    // Reached only when Kind matches none of the cases above; the value then passes, as it does
    // for a key without a rule.
    return true;
}

// Judges a setting as text. The two text kinds are settled first, because the numeric overload
// would accept anything for them; the remaining kinds need the text to parse as an integer.
bool TSettingRange::Accepts(const std::string& text) const {
    if (Kind == kNotEmpty)
        return !text.empty();
    if (Kind == kWords)
        return std::any_of(Words.begin(), Words.end(),
                           [&](const char* w) { return AnyCase ? SameText(w, text) : text == w; });
    // Text that does not parse is refused before any limit is looked at. For TcpPort, "70000"
    // parses but fails against 65535.
    int32_t value = 0;
    return TIniFile::TryParseInteger(text, value) && Accepts(static_cast<int64_t>(value));
}

// Builds a phrase that can follow words such as "must be"; for ComMode it gives "one of 0, 1".
std::string TSettingRange::Text() const {
    switch (Kind) {
    case kRange:
        return "a whole number from " + std::to_string(Min) + " to " + std::to_string(Max);
    case kOneOf: {
        std::string t = "one of";
        for (size_t i = 0; i < Values.size(); ++i)
            t += (i == 0 ? " " : ", ") + std::to_string(Values[i]);
        return t;
    }
    case kNotEmpty:
        return "text that is not empty";
    case kWords: {
        std::string t = "one of";
        bool empty = false;
        for (const char* w : Words) {
            // An empty word would show as a bare pair of quotes, so it is remembered and named at
            // the end instead.
            if (*w == '\0') {
                empty = true;
                continue;
            }
            // "one of" is 6 characters long, so a size of 6 means no word has been added yet. An
            // index would not do: DbTlsMode starts with the skipped empty word, and its first
            // shown word would get a comma. CustomMethod ends up as: one of "GET", "POST", "PUT",
            // or empty (in any case).
            t += (t.size() == 6 ? " \"" : ", \"") + std::string(w) + "\"";
        }
        if (empty)
            t += ", or empty";
        if (AnyCase)
            t += " (in any case)";
        return t;
    }
    }
    return {};
}

// Searches from the top and returns the first match, so a second entry for the same section and
// key would have no effect. The result points into the table and must not be freed; null means the
// key has no rule.
const TSettingRange* FindSettingRange(const std::string& section, const std::string& key) {
    for (const TSettingRange& r : kRanges) {
        if (SameText(r.Section, section) && SameText(r.Key, key))
            return &r;
    }
    return nullptr;
}

// True also for a key without a rule and for one with a text rule, so true does not prove that a
// number makes sense there.
bool SettingAccepts(const std::string& section, const std::string& key, int64_t value) {
    const TSettingRange* r = FindSettingRange(section, key);
    return r == nullptr || r->Accepts(value);
}

// Gives the words in table order, the empty one included: DbTlsMode yields seven entries, the
// first of them empty. The list is empty for a key of another kind or without a rule.
std::vector<std::string> SettingWords(const std::string& section, const std::string& key) {
    const TSettingRange* r = FindSettingRange(section, key);
    if (r == nullptr || r->Kind != TSettingRange::kWords)
        return {};
    return {r->Words.begin(), r->Words.end()};
}

// Only range rules have limits to give. For others, ComBaud for instance, it returns false and
// leaves min and max untouched, so the caller must check the result before using them.
bool SettingLimits(const std::string& section, const std::string& key, int32_t& min, int32_t& max) {
    const TSettingRange* r = FindSettingRange(section, key);
    if (r == nullptr || r->Kind != TSettingRange::kRange)
        return false;
    min = r->Min;
    max = r->Max;
    return true;
}

// An empty result means that the key has no rule, so there is nothing to tell the user about it.
std::string SettingAcceptedText(const std::string& section, const std::string& key) {
    const TSettingRange* r = FindSettingRange(section, key);
    return r != nullptr ? r->Text() : std::string();
}

// A view of the whole table in its written order, without copying, for callers that walk all the
// rules.
std::span<const TSettingRange> SettingRanges() {
    return kRanges;
}

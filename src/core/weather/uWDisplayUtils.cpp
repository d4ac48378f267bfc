/*
 * Renders weather readings as text in steps: range check on the raw value, unit conversion,
 * pattern formatting, then an optional label. Fractional readings go through FormatNumber, which
 * gets the shortest decimal text from std::to_chars and lets FormatDecimal round that text by the
 * counts from ParsePattern, so rounding works on decimal digits rather than binary values. Integer
 * readings use std::to_string. Labels are read from the TValueServer singleton at each call, and a
 * label or name missing from its list is reported to TDiagnostic and yields empty text. The one
 * setting held here is the empty-value text, which stays "--" until SetEmptyValueString replaces
 * it.
 */
#include "uWDisplayUtils.h"

#include "uDiagnostic.h"
#include "uValueServer.h"
// Only the constant range records are used (header only), so the weather
// library does not link the station library that owns them.
#include "../station/uValueRanges.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace {

// Shared by the whole process. Formatters return a copy of it, so replacing it affects later calls
// and not strings already handed out.
std::string gEmptyValue = "--";

// Both limits are inside the range. A floating-point NaN fails both comparisons, so it counts as
// invalid and comes out as the empty-value text.
template <typename Range, typename V> bool Valid(const Range& range, V value) {
    return range.Min <= value && value <= range.Max;
}

// Digit counts taken from a number pattern. Required plus Optional is the number of decimals the
// value is rounded to: "0.00#" gives MinIntDigits 1, Required 2, Optional 1.
struct TPattern {
    int MinIntDigits = 0;
    int Required = 0; // decimals always shown
    int Optional = 0; // decimals shown when not trailing zeros
};

// Only '0' counts in the integer part; a '#' there has no effect. Without a '.', substr takes the
// whole pattern as integer part and both decimal counts stay 0, so the number is rounded to a
// whole.
TPattern ParsePattern(std::string_view pattern) {
    TPattern p;
    const size_t dot = pattern.find('.');
    const std::string_view intPart = pattern.substr(0, dot);
    for (char c : intPart)
        if (c == '0')
            ++p.MinIntDigits;
    if (dot != std::string_view::npos) {
        // Decimals up to the last '0' are always shown (a '#' before a '0' is
        // shown too); the '#'s after it only when not trailing zeros.
        const std::string_view decimals = pattern.substr(dot + 1);
        for (size_t i = 0; i < decimals.size(); ++i) {
            // Required must be updated before Optional, which is measured from it. In "#0" the '#'
            // first sets Optional to 1, then the '0' sets Required to 2 and brings Optional back
            // to 0.
            if (decimals[i] == '0')
                p.Required = static_cast<int>(i) + 1;
            if (decimals[i] == '0' || decimals[i] == '#')
                p.Optional = static_cast<int>(i) + 1 - p.Required;
        }
    }
    return p;
}

// Formats the decimal text `digits` (as std::to_chars writes it in fixed form:
// optional '-', digits, optional '.' and digits) with the pattern.
std::string FormatDecimal(std::string_view text, const TPattern& p, char separator) {
    bool negative = false;
    // The sign is set aside so that rounding works on the magnitude; it returns only if the
    // rounded number is not zero.
    if (!text.empty() && text[0] == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const size_t dot = text.find('.');
    std::string intDigits(text.substr(0, dot));
    std::string fracDigits(dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1));
    const size_t keep = static_cast<size_t>(p.Required + p.Optional);

    // Round half away from zero at `keep` decimals, on the magnitude.
    bool roundUp = fracDigits.size() > keep && fracDigits[keep] >= '5';
    // Cuts surplus decimals or pads with zeros to exactly `keep` digits. The rounding digit had to
    // be read before this, because the cut removes it.
    fracDigits.resize(keep, '0');
    if (roundUp) {
        // Integer and decimal digits are joined so that a carry can cross the decimal point. For
        // 72.45 with "0.#", "72" and "4" form "724", which becomes "725" and splits back into
        // 72.5.
        std::string all = intDigits + fracDigits;
        int i = static_cast<int>(all.size()) - 1;
        for (; i >= 0; --i) {
            if (all[static_cast<size_t>(i)] == '9') {
                all[static_cast<size_t>(i)] = '0';
            } else {
                ++all[static_cast<size_t>(i)];
                break;
            }
        }
        // The carry ran off the front, so all digits were nines: 9.96 with one decimal goes from
        // "99" to "00" and then to "100", that is 10.0.
        if (i < 0)
            all.insert(all.begin(), '1');
        // Splitting by `keep` from the right stays correct when the carry has made the number one
        // digit longer.
        intDigits = all.substr(0, all.size() - keep);
        fracDigits = all.substr(all.size() - keep);
    }
    // Optional decimals go when they are trailing zeros.
    size_t shown = keep;
    // Stops at the required decimals, so with "0.00#" the value 0.250 shows as 0.25 but 0.200 as
    // 0.20, not 0.2.
    while (shown > static_cast<size_t>(p.Required) && fracDigits[shown - 1] == '0')
        --shown;
    fracDigits.resize(shown);

    // Integer digits: no leading zeros beyond what the pattern asks for.
    size_t lead = 0;
    while (lead < intDigits.size() && intDigits[lead] == '0')
        ++lead;
    // A lone "0" is erased here too. The padding below puts it back when the pattern has a '0'
    // before the point; with "#.0" the value 0.5 becomes ".5".
    intDigits.erase(0, lead);
    if (intDigits.size() < static_cast<size_t>(p.MinIntDigits))
        intDigits.insert(0, static_cast<size_t>(p.MinIntDigits) - intDigits.size(), '0');

    // Tested on the rounded digits, so -0.04 with "0.#" gives "0" and not "-0".
    const bool isZero = intDigits.find_first_not_of('0') == std::string::npos &&
                        fracDigits.find_first_not_of('0') == std::string::npos;
    std::string out;
    if (negative && !isZero)
        out.push_back('-');
    out += intDigits;
    if (!fracDigits.empty()) {
        out.push_back(separator);
        out += fracDigits;
    }
    // A pattern with no required digits, such as "#", leaves nothing of a zero value; a plain "0"
    // stands in for it.
    if (out.empty() || out == "-")
        out = "0";
    return out;
}

// The type of `value` selects the std::to_chars overload, so a float keeps its own shortest text.
// NaN and infinity are answered first, because FormatDecimal expects nothing but digits, a sign
// and a point.
template <typename F> std::string FormatNumber(std::string_view pattern, F value, char separator) {
    if (std::isnan(value))
        return "NAN";
    if (std::isinf(value))
        return value < 0 ? "-INF" : "INF";
    // Fixed notation writes out all the zeros. The longest shortest-form double, a tiny negative
    // one, takes under 330 characters, so 400 leaves room.
    char buf[400];
    // Shortest text that reads back as the same value, in fixed notation.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    if (res.ec != std::errc())
        return "NAN";
    return FormatDecimal(std::string_view(buf, static_cast<size_t>(res.ptr - buf)), ParsePattern(pattern),
                         separator);
}

// Callers look the unit label up only when it is shown: a missing label file must not
// log for every number written without units (files, the upload query).
std::string WithUnits(std::string text, bool withUnits, const std::string& units) {
    // An empty label adds no blank either. Compass directions and the leaf wetness index rely on
    // this, as their unit text is empty.
    if (withUnits && !units.empty()) {
        text.push_back(' ');
        text += units;
    }
    return text;
}

// Shared lookup behind the list-backed UnitsText overloads. The unit's ordinal is the list index,
// so the label lists must keep the order of the enums. typeName serves only the log message.
std::string ListEntry(const std::vector<std::string>& list, unsigned units, const char* typeName) {
    // Bit 7 is dropped before the lookup, so a unit value of 0x82 finds entry 2. The log message
    // below reports this masked position, not the raw value.
    const unsigned position = units & 0x7Fu;
    if (position < list.size())
        return list[position];
    TDiagnostic::Instance().Notify(TDiagnosticLevel::Error,
                                   std::string("TWDisplayUtils.UnitsText(units: ") + typeName +
                                       "): Unknown unit = " + std::to_string(position));
    return std::string();
}

// Each set bit names one battery by the character at the same place in `marks`, which must
// therefore hold at least eight characters. Bits 0x05 with "12345678" give "1,3", placed between
// `who` and LowLabel.
std::string LowBatteryText(uint8_t bits, const char* marks, const std::string& who) {
    TValueServer& vs = TValueServer::Instance();
    if (bits == 0)
        return vs.OkLabel;
    std::string list;
    for (int bit = 0; bit < 8; ++bit) {
        if (bits & (1u << bit)) {
            if (!list.empty())
                list.push_back(',');
            list.push_back(marks[bit]);
        }
    }
    return who + " " + list + " " + vs.LowLabel;
}

} // namespace

const std::string& TWDisplayUtils::EmptyValueString() {
    return gEmptyValue;
}

// Assigns to the same object that EmptyValueString returns by reference, so a reference obtained
// earlier shows the new text.
void TWDisplayUtils::SetEmptyValueString(const std::string& text) {
    gEmptyValue = text;
}

// Returns a reference to one static object that is rewritten on each call, so a caller wanting a
// lasting snapshot must copy it.
const TFormatSettings& TWDisplayUtils::PointFormat() {
    static TFormatSettings point;
    // Copied anew each time instead of once at first use, so the other fields follow the current
    // FormatSettings().
    point = FormatSettings();
    point.DecimalSeparator = '.';
    return point;
}

std::string TWDisplayUtils::FormatFloat(std::string_view pattern, double value, const TFormatSettings& fs) {
    return FormatNumber(pattern, value, fs.DecimalSeparator);
}

// The value must stay a float up to FormatNumber. Widened to double, 72.45f is about 72.449997 and
// would round to 72.4 instead of 72.5.
std::string TWDisplayUtils::FormatSingle(std::string_view pattern, float value, const TFormatSettings& fs) {
    return FormatNumber(pattern, value, fs.DecimalSeparator);
}

std::string TWDisplayUtils::HumidityStr(uint8_t value, bool withUnits) {
    if (!Valid(RangePercent, value))
        return gEmptyValue;
    // std::to_string promotes the uint8_t to int, so the result is a number and not a character.
    return WithUnits(std::to_string(value), withUnits, "%");
}

std::string TWDisplayUtils::TempStr(float value, TUnitsTemp units, bool withUnits,
                                    const TFormatSettings& fs) {
    // The range is tested before the conversion because its limits are in the reading's own unit;
    // testing the converted value would reject or accept the wrong readings. The other converting
    // formatters keep this order.
    if (!Valid(RangeTemperature, value))
        return gEmptyValue;
    const float v = TConvertUtils::Temp(value, utFahrenheit, units);
    return WithUnits(FormatSingle("0.#", v, fs), withUnits, withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::WindStr(float value, TUnitsWind units, bool withUnits,
                                    const TFormatSettings& fs) {
    if (!Valid(RangeWindSpeed, value))
        return gEmptyValue;
    const float v = TConvertUtils::Wind(value, uwMph, units);
    return WithUnits(FormatSingle("0.#", v, fs), withUnits, withUnits ? UnitsText(units) : std::string());
}

// The range check applies to degrees. For compass output the conversion turns `value` into an
// index into CardinalLabels, so from there on it is no longer an angle.
std::string TWDisplayUtils::WindDirStr(uint16_t value, TUnitsWindDir units, bool withUnits) {
    if (!Valid(RangeWindDir, value))
        return gEmptyValue;
    if (units != udDegrees)
        value = TConvertUtils::WindDir(value, udDegrees, units);
    std::string text;
    if (units == udCompass) {
        const auto& points = TValueServer::Instance().CardinalLabels;
        // An index beyond the label list is logged and leaves the text empty. As the compass unit
        // text is empty too, the result is "".
        if (value < points.size())
            text = points[value];
        else
            TDiagnostic::Instance().Notify(TDiagnosticLevel::Error,
                                           "TWDisplayUtils.WindDirStr: Unknown cardinal value = " +
                                               std::to_string(value));
    } else {
        text = std::to_string(value);
    }
    return WithUnits(text, withUnits, withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::BarometerStr(float value, TUnitsBarometer units, bool checkRange, bool withUnits,
                                         const TFormatSettings& fs) {
    if (checkRange && !Valid(RangeBarometer, value))
        return gEmptyValue;
    const float v = TConvertUtils::Barometer(value, ubInHg, units);
    // Inches of mercury get three decimals and the other units two, since one inch is about 33.86
    // hPa and a step in inches is that much coarser.
    return WithUnits(FormatSingle(units == ubInHg ? "0.000" : "0.00", v, fs), withUnits,
                     withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::RainStr(float value, TUnitsRain units, bool withUnits,
                                    const TFormatSettings& fs) {
    if (!Valid(RangeRain, value))
        return gEmptyValue;
    const float v = TConvertUtils::Rain(value, urInches, units);
    // The third decimal appears only when it is not zero: 0.25 stays "0.25", while 0.254 is shown
    // in full.
    return WithUnits(FormatSingle("0.00#", v, fs), withUnits, withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::RainRateStr(float value, TUnitsRainRate units, bool withUnits,
                                        const TFormatSettings& fs) {
    if (!Valid(RangeRainRate, value))
        return gEmptyValue;
    const float v = TConvertUtils::RainRate(value, urrInchPerHour, units);
    const char* pattern = "0.00";
    // A rate per minute is a sixtieth of the hourly one and needs more decimals: 0.24 inches per
    // hour is 0.004 per minute, which two decimals would show as 0.00.
    if (units == urrInchPerMinute || units == urrMmPerMinute)
        pattern = "0.0000";
    else if (units == urrMmPerHour)
        pattern = "0.000";
    return WithUnits(FormatSingle(pattern, v, fs), withUnits, withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::UvStr(float value, bool withUnits, const TFormatSettings& fs) {
    if (!Valid(RangeUv, value))
        return gEmptyValue;
    return WithUnits(FormatSingle("0.#", value, fs), withUnits, TValueServer::Instance().UvUnitsLabel);
}

std::string TWDisplayUtils::SolarStr(uint16_t value, bool withUnits) {
    if (!Valid(RangeSolar, value))
        return gEmptyValue;
    return WithUnits(std::to_string(value), withUnits, TValueServer::Instance().SolarLabel);
}

std::string TWDisplayUtils::SoilMoistureStr(float value, bool withUnits, const TFormatSettings& fs) {
    if (!Valid(RangeSoilMoisture, value))
        return gEmptyValue;
    return WithUnits(FormatSingle("0.#", value, fs), withUnits, TValueServer::Instance().SoilMoistureLabel);
}

std::string TWDisplayUtils::LeafWetnessStr(uint8_t value, TUnitsLeafWetness units, bool withUnits) {
    if (!Valid(RangeLeafWetness, value))
        return gEmptyValue;
    // The range above covers the index, so it must be checked before a conversion to percent
    // changes the scale.
    const uint8_t v = TConvertUtils::LeafWetness(value, ulwIndex, units);
    return WithUnits(std::to_string(v), withUnits, withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::DistanceStr(float value, TUnitsDistance units, bool withUnits,
                                        const TFormatSettings& fs) {
    // Distances share the elevation limits, applied to the value in feet.
    if (!Valid(RangeElevation, value))
        return gEmptyValue;
    const float v = TConvertUtils::Distance(value, udsFeet, units);
    return WithUnits(FormatSingle("0.##", v, fs), withUnits, withUnits ? UnitsText(units) : std::string());
}

std::string TWDisplayUtils::VoltsStr(float value, bool withUnits, const TFormatSettings& fs) {
    if (!Valid(RangeVoltage, value))
        return gEmptyValue;
    return WithUnits(FormatSingle("0.00", value, fs), withUnits, TValueServer::Instance().VoltsLabel);
}

std::string TWDisplayUtils::BarTrendStr(int8_t value) {
    if (!Valid(RangeBarTrend, value))
        return gEmptyValue;
    return TValueServer::Instance().BarTrendText(value);
}

std::string TWDisplayUtils::ForecastRuleStr(uint8_t value) {
    if (!Valid(RangeForecastRule, value))
        return gEmptyValue;
    return TValueServer::Instance().ForecastRuleText(value);
}

// Unpacks a bit field: bit 0 is rain, bits 1 to 3 index the Sky list, bit 4 is snow. An in-range
// 0x13 sets both rain and snow and gives sky 1, so the text is Sky[1], then "RainLabel or
// SnowLabel" with the labels filled in, then TwelveHoursLabel.
std::string TWDisplayUtils::ForecastIconStr(uint8_t value) {
    if (!Valid(RangeForecastIcon, value))
        return gEmptyValue;
    const TValueServer& vs = TValueServer::Instance();
    const bool rain = value & 0x01;
    const bool snow = value & 0x10;
    const unsigned sky = (value >> 1) & 7u;
    std::string text;
    // A missing sky entry is logged, but the precipitation part is still built, so the text may
    // consist of that part alone.
    if (sky < vs.Sky.size())
        text = vs.Sky[sky];
    else
        TDiagnostic::Instance().Notify(
            TDiagnosticLevel::Error, "TWDisplayUtils.ForecastIconStr: Unknown sky = " + std::to_string(sky));
    if (!text.empty())
        text += ". ";
    // Both bits together mean the console expects rain or snow.
    std::string precipitation;
    if (rain && snow)
        precipitation = vs.RainLabel + " or " + vs.SnowLabel;
    else if (rain)
        precipitation = vs.RainLabel;
    else if (snow)
        precipitation = vs.SnowLabel;
    if (rain || snow)
        text += precipitation + " " + vs.TwelveHoursLabel + ".";
    return text;
}

// No range check here: all eight bits have a mark, so any byte can be shown. Bit 0 is battery 1.
std::string TWDisplayUtils::BatteryStr(uint8_t bits) {
    return LowBatteryText(bits, "12345678", TValueServer::Instance().StationLabel);
}

// Unlike BatteryStr this checks a range first, and names the batteries by letter, bit 0 being A.
std::string TWDisplayUtils::RepeaterBatteryStr(uint8_t bits) {
    if (!Valid(RangeRepeaterBattery, bits))
        return gEmptyValue;
    return LowBatteryText(bits, "ABCDEFGH", TValueServer::Instance().RepeaterLabel);
}

std::string TWDisplayUtils::DateStr(TDateTime value, const TFormatSettings& fs) {
    if (!Valid(RangeStormDate, value))
        return gEmptyValue;
    return FormatDateTime(fs.ShortDateFormat, value, fs);
}

std::string TWDisplayUtils::TimeStr(TDateTime value, const TFormatSettings& fs) {
    if (!Valid(RangeTimeOfDay, value))
        return gEmptyValue;
    return FormatDateTime(fs.ShortTimeFormat, value, fs);
}

std::string TWDisplayUtils::LongTimeStr(TDateTime value, const TFormatSettings& fs) {
    return FormatDateTime(fs.LongTimeFormat, value, fs);
}

std::string TWDisplayUtils::UnitsText(TUnitsTemp units) {
    return ListEntry(TValueServer::Instance().TempLabels, units, "TUnitsTemp");
}
std::string TWDisplayUtils::UnitsText(TUnitsWind units) {
    return ListEntry(TValueServer::Instance().WindLabels, units, "TUnitsWind");
}
std::string TWDisplayUtils::UnitsText(TUnitsBarometer units) {
    return ListEntry(TValueServer::Instance().BarometerLabels, units, "TUnitsBarometer");
}
std::string TWDisplayUtils::UnitsText(TUnitsRain units) {
    return ListEntry(TValueServer::Instance().RainLabels, units, "TUnitsRain");
}
std::string TWDisplayUtils::UnitsText(TUnitsRainRate units) {
    return ListEntry(TValueServer::Instance().RainRateLabels, units, "TUnitsRainRate");
}
std::string TWDisplayUtils::UnitsText(TUnitsDistance units) {
    return ListEntry(TValueServer::Instance().DistanceLabels, units, "TUnitsDistance");
}

std::string TWDisplayUtils::UnitsText(TUnitsWindDir units) {
    if (units == udDegrees)
        return TValueServer::Instance().WindDirLabel;
    if (units == udCompass)
        return std::string();
    return "??";
}

std::string TWDisplayUtils::UnitsText(TUnitsLeafWetness units) {
    return units == ulwPercent ? "%" : std::string();
}

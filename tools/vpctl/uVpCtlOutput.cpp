/*
 * Collects named values in a record and writes them as aligned text, a single line or JSON. The
 * Add functions at the end fill a record from decoded console data, testing readings against their
 * valid ranges as they go; the writers then work only from the stored texts and flags. Numbers are
 * turned into text once, when added, so the three forms show the same digits. Fields keep the
 * order in which they were added in both text forms, while the Qt JSON object sorts them by name.
 */
#include "uVpCtlOutput.h"

#include "uFixedPoint.h"
#include "uFormatSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>
#include <cstdio>

namespace {

// The format must take exactly one double. snprintf cuts a result longer than 63 characters
// instead of overrunning the buffer.
std::string Printf(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}

std::string G7(double v) {
    if (!std::isfinite(v))
        return "0";
    std::string s = Printf("%.7g", v);
    // A negative zero would otherwise print with its sign.
    return s == "-0" ? "0" : s;
}

bool InTemp(float v) {
    return InRange(RangeTemperature, v);
}

// Each item is judged by itself, so one missing sensor does not hide the others. An out-of-range
// item keeps its place in the list, since the index in Name[1], Name[2] tells which sensor it is.
std::vector<TOutValue> Temps(const float* v, size_t n) {
    std::vector<TOutValue> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(TOutRecord::RealValue(v[i], InTemp(v[i])));
    return out;
}

// The range is passed in, unlike in Temps, where it is fixed. Items out of range stay in the list,
// marked absent.
std::vector<TOutValue> Hums(const uint8_t* v, size_t n, const TIntRange& range) {
    std::vector<TOutValue> out;
    for (size_t i = 0; i < n; ++i)
        out.push_back(TOutRecord::IntValue(v[i], InRange(range, v[i])));
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// TOutRecord

TOutValue TOutRecord::RealValue(double value, bool present) {
    // Not quoted, so JSON gets a number. The text is made even for an absent value, because AsText
    // shows it beside "(absent)".
    return TOutValue{G7(value), false, present};
}

TOutValue TOutRecord::IntValue(int64_t value, bool present) {
    return TOutValue{std::to_string(value), false, present};
}

// Like the other adders, it stores one value in a one-item list and returns the record, which lets
// calls be chained. AsText, AsLine and AsJson rely on that one item when IsList is false.
TOutRecord& TOutRecord::Real(const std::string& name, double value, const std::string& unit, bool present) {
    mFields.push_back({name, {RealValue(value, present)}, false, unit});
    return *this;
}

TOutRecord& TOutRecord::Fixed(const std::string& name, double value, int decimals, const std::string& unit,
                              bool present) {
    char fmt[16];
    // Builds the format first: 4 decimals make "%.4f".
    std::snprintf(fmt, sizeof fmt, "%%.%df", decimals);
    std::string text = Printf(fmt, value);
    // A small negative value can round to a signed zero: -0.004 with 2 decimals gives "-0.00" and
    // loses its sign here. "-0.05" also starts with "-0" but holds another digit, so it is left as
    // it is.
    if (text.rfind("-0", 0) == 0 && text.find_first_not_of("-0.") == std::string::npos)
        text.erase(0, 1);
    mFields.push_back({name, {TOutValue{text, false, present}}, false, unit});
    return *this;
}

TOutRecord& TOutRecord::Int(const std::string& name, int64_t value, const std::string& unit, bool present) {
    mFields.push_back({name, {IntValue(value, present)}, false, unit});
    return *this;
}

TOutRecord& TOutRecord::Hex(const std::string& name, uint32_t value, int digits) {
    char buf[32];
    // `digits` is the least width, padded with zeros; a larger value takes more.
    std::snprintf(buf, sizeof buf, "0x%0*X", digits, value);
    // The text shows hexadecimal; JSON has no hexadecimal numbers, so it gets the value.
    TOutField f{name, {TOutValue{std::to_string(value), false, true}}, false, ""};
    // The hexadecimal form travels as the unit: 43 with 2 digits prints as "43 (0x2B)" in AsText.
    // AsLine leaves units out and so shows only 43.
    f.Unit = std::string("(") + buf + ")";
    mFields.push_back(f);
    return *this;
}

// Quoted is set, so a text that looks like a number or reads "true" is still a JSON string.
TOutRecord& TOutRecord::Text(const std::string& name, const std::string& value, bool present) {
    mFields.push_back({name, {TOutValue{value, true, present}}, false, ""});
    return *this;
}

// Stored unquoted; JsonValue recognises the two words and turns them into JSON booleans.
TOutRecord& TOutRecord::Bool(const std::string& name, bool value) {
    mFields.push_back({name, {TOutValue{value ? "true" : "false", false, true}}, false, ""});
    return *this;
}

// The values carry their own Present flags and share one unit. An empty list gives no line in
// AsText but "[]" in AsLine and in JSON.
TOutRecord& TOutRecord::List(const std::string& name, std::vector<TOutValue> values,
                             const std::string& unit) {
    mFields.push_back({name, std::move(values), true, unit});
    return *this;
}

// Takes a copy, so renaming it leaves the source record alone. The prefix matters for JSON, where
// a second field of the same name would replace the first; the text forms would show both.
TOutRecord& TOutRecord::Field(TOutField field, const std::string& prefix) {
    field.Name = prefix + field.Name;
    mFields.push_back(std::move(field));
    return *this;
}

// Two passes: the first finds the widest name, the second pads each name to it so that the values
// line up.
std::string TOutRecord::AsText() const {
    size_t width = 0;
    for (const auto& f : mFields)
        width = std::max(width, f.Name.size() + (f.IsList ? 3 : 0));
    std::string out;
    auto line = [&](const std::string& name, const TOutValue& v, const std::string& unit) {
        std::string l = name;
        l.resize(width + 2, ' ');
        l += v.Text;
        // A unit after an empty text would stand alone, so it is dropped.
        if (!unit.empty() && !v.Text.empty())
            l += " " + unit;
        // An absent value with a text, such as 255, prints as "255 % (absent)"; one without a text
        // prints as "--".
        if (!v.Present)
            l += v.Text.empty() ? "--" : " (absent)";
        out += l + "\n";
    };
    for (const auto& f : mFields) {
        if (!f.IsList) {
            line(f.Name, f.Values.front(), f.Unit);
            continue;
        }
        // Items are numbered from 1, as in the CSV header of the archive command.
        for (size_t i = 0; i < f.Values.size(); ++i)
            line(f.Name + "[" + std::to_string(i + 1) + "]", f.Values[i], f.Unit);
    }
    return out;
}

// The archive command cuts off the first field at the first space, so the single space between
// fields and the lack of one around "=" are relied on.
std::string TOutRecord::AsLine() const {
    std::string out;
    // A present but empty text also shows as "--", so no name is left without a value after its
    // equals sign.
    auto value = [](const TOutValue& v) { return v.Present && !v.Text.empty() ? v.Text : std::string("--"); };
    for (const auto& f : mFields) {
        if (!out.empty())
            out += " ";
        out += f.Name + "=";
        if (!f.IsList) {
            out += value(f.Values.front());
            continue;
        }
        out += "[";
        for (size_t i = 0; i < f.Values.size(); ++i)
            out += (i ? "," : "") + value(f.Values[i]);
        out += "]";
    }
    return out;
}

namespace {

// A value as JSON: null when absent, a string, a boolean, or the number its text
// holds (parsed from the text, so 72.1 is written as 72.1 again).
QJsonValue JsonValue(const TOutValue& v) {
    // Must come first: an absent value still has a text, which would otherwise be written as if it
    // were a reading.
    if (!v.Present)
        return QJsonValue(QJsonValue::Null);
    const QString text = QString::fromStdString(v.Text);
    // Tested before the words and numbers below, so that quoted text is never converted.
    if (v.Quoted)
        return QJsonValue(text);
    if (text == "true" || text == "false")
        return QJsonValue(text == "true");
    bool whole = false;
    const qint64 n = text.toLongLong(&whole);
    if (whole)
        return QJsonValue(n);
    return QJsonValue(text.toDouble());
}

} // namespace

// The result has no line end; callers add it. Absent items of a list become null and are not left
// out, so an item's position still names its sensor.
std::string TOutRecord::AsJson() const {
    QJsonObject object;
    for (const TOutField& f : mFields) {
        if (!f.IsList) {
            object.insert(QString::fromStdString(f.Name), JsonValue(f.Values.front()));
            continue;
        }
        QJsonArray list;
        for (const TOutValue& v : f.Values)
            list.append(JsonValue(v));
        object.insert(QString::fromStdString(f.Name), list);
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// ---------------------------------------------------------------------------
// Texts

std::string JsonQuote(const std::string& text) {
    // The text is UTF-8; Qt's writer escapes what JSON needs and keeps the rest.
    const std::string array =
        QJsonDocument(QJsonArray{QString::fromStdString(text)}).toJson(QJsonDocument::Compact).toStdString();
    // The text was wrapped in an array because a JSON document here needs an outer array or
    // object; taking off the two brackets leaves the quoted string.
    return array.substr(1, array.size() - 2);
}

// `utc` only adds the Z and converts nothing, so the caller must pass a time that is already UTC
// when setting it.
std::string IsoDateTime(TDateTime t, bool utc, bool milliseconds) {
    // Rounding is done on the whole time before it is split, so that a carry reaches every part:
    // 23:59:59.6 becomes 00:00:00 of the next day, not a second of 60. With milliseconds the time
    // is split as it is.
    const TDateTimeFields f = DecodeDateTime(milliseconds ? t : std::round(t * 86400.0) / 86400.0);
    char buf[64];
    if (milliseconds)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%s", f.Year, f.Month, f.Day, f.Hour,
                      f.Minute, f.Second, f.Millisecond, utc ? "Z" : "");
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%s", f.Year, f.Month, f.Day, f.Hour,
                      f.Minute, f.Second, utc ? "Z" : "");
    return buf;
}

// Writes the day that holds `t`, without the rounding of IsoDateTime, so a time late in the
// evening is not moved to the next date.
std::string IsoDate(TDateTime t) {
    const TDateTimeFields f = DecodeDateTime(t);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", f.Year, f.Month, f.Day);
    return buf;
}

std::string HourMinute(TDateTime timeOfDay) {
    // A fraction of a day times 1440 is minutes: 0.25 gives 360, or "06:00". Rounding is needed
    // because a stored 5:07 may come back as slightly less than 307 minutes, and cutting it would
    // show 5:06.
    const long minutes = std::lround(timeOfDay * 1440.0);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02ld:%02ld", minutes / 60, minutes % 60);
    return buf;
}

// Codes other than these three give "unknown" rather than an error, so the setup bits can still be
// printed.
std::string RainCollectorText(uint8_t code) {
    switch (code) {
    case 0:
        return "0.01 in";
    case 1:
        return "0.2 mm";
    case 2:
        return "0.1 mm";
    default:
        return "unknown";
    }
}

// ---------------------------------------------------------------------------
// Records

void AddBarDataFields(TOutRecord& out, const TBarData& b, const std::string& prefix) {
    // No ranges are tested here, so every value counts as present; the bardata command adds its
    // own verdict. The last four are fixed-point numbers, which FromFixed must convert before they
    // are printed with 4 decimals.
    out.Real(prefix + "Bar", b.Bar, "inHg")
        .Real(prefix + "Elevation", b.Elevation, "ft")
        .Real(prefix + "DewPoint", b.DewPoint, "F")
        .Real(prefix + "VirtualTemp", b.VirtualTemp, "F")
        .Real(prefix + "C", b.C)
        .Fixed(prefix + "R", FromFixed(b.R), 4)
        .Fixed(prefix + "BarCal", FromFixed(b.BarCal), 4, "inHg")
        .Fixed(prefix + "Gain", FromFixed(b.Gain), 4)
        .Fixed(prefix + "Offset", FromFixed(b.Offset), 4);
}

// Adds sensors, console data, reduction data and derived values in that order. The names become
// JSON keys, so changing one changes what programs read. Values without a range argument, such as
// the alarms, always count as present.
void AddLoopFields(TOutRecord& out, const TLoop& l) {
    const TSensorData& s = l.Sensors;
    const TLoopConsoleData& c = l.Console;
    // The packet's time is written as UTC with milliseconds, unlike the local times of the time
    // and archive commands.
    out.Text("Time", IsoDateTime(l.Time, true, true))
        .Int("PacketType", l.PacketType)
        .Int("NextRecord", l.NextRecord)
        .Hex("Crc", l.Crc, 4);
    // Sensors
    out.Real("Barometer", s.Barometer, "inHg", InRange(RangeBarometer, s.Barometer))
        .Real("TempIn", s.TempIn, "F", InTemp(s.TempIn))
        .Int("HumIn", s.HumIn, "%", InRange(RangeHumidity, s.HumIn))
        .Real("TempOut", s.TempOut, "F", InTemp(s.TempOut))
        .Int("HumOut", s.HumOut, "%", InRange(RangeHumidity, s.HumOut))
        .Real("WindSpeed", s.WindSpeed, "mph", InRange(RangeWindSpeed, s.WindSpeed))
        .Int("WindDir", s.WindDir, "deg", InRange(RangeWindDir, s.WindDir))
        .List("ExtraTemp", Temps(s.ExtraTemp.data(), s.ExtraTemp.size()), "F")
        .List("ExtraHum", Hums(s.ExtraHum.data(), s.ExtraHum.size(), RangeHumidity), "%")
        .List("SoilTemp", Temps(s.SoilTemp.data(), s.SoilTemp.size()), "F")
        .List("LeafTemp", Temps(s.LeafTemp.data(), s.LeafTemp.size()), "F")
        .Real("UvIndex", s.UvIndex, "", InRange(RangeUv, s.UvIndex))
        .Int("Solar", s.Solar, "W/m2", InRange(RangeSolar, s.Solar));
    std::vector<TOutValue> moisture, wetness;
    // These lists need a loop of their own because Temps and Hums take other types or ranges.
    for (float v : s.SoilMoisture)
        moisture.push_back(TOutRecord::RealValue(v, InRange(RangeSoilMoisture, v)));
    for (uint8_t v : s.LeafWetness)
        wetness.push_back(TOutRecord::IntValue(v, InRange(RangeLeafWetness, v)));
    out.List("SoilMoisture", moisture, "cb").List("LeafWetness", wetness);
    // Console
    out.Int("BarTrend", c.BarTrend, "", InRange(RangeBarTrend, c.BarTrend))
        .Real("Wind10MinAvg", c.Wind10MinAvg, "mph", InRange(RangeWindSpeed, c.Wind10MinAvg))
        .Real("RainRate", c.RainRate, "in/h", InRange(RangeRainRate, c.RainRate))
        .Real("RainStorm", c.RainStorm, "in", InRange(RangeRain, c.RainStorm))
        .Text("StormStart", InRange(RangeStormDate, c.StormStart) ? IsoDate(c.StormStart) : "",
              InRange(RangeStormDate, c.StormStart))
        .Real("RainDay", c.RainDay, "in", InRange(RangeRain, c.RainDay))
        .Real("RainMonth", c.RainMonth, "in", InRange(RangeRain, c.RainMonth))
        .Real("RainYear", c.RainYear, "in", InRange(RangeRain, c.RainYear))
        .Real("EtDay", c.EtDay, "in", InRange(RangeRain, c.EtDay))
        .Real("EtMonth", c.EtMonth, "in", InRange(RangeRain, c.EtMonth))
        .Real("EtYear", c.EtYear, "in", InRange(RangeRain, c.EtYear))
        .Hex("AlarmsInside", c.AlarmsInside, 2)
        .Hex("AlarmsRain", c.AlarmsRain, 2)
        .Hex("AlarmsOutside", c.AlarmsOutside, 4);
    std::vector<TOutValue> extra, soilLeaf;
    // Alarm words are bit patterns, so there is no valid range to test and each item is present.
    for (uint16_t v : c.AlarmsExtra)
        extra.push_back(TOutRecord::IntValue(v));
    for (uint8_t v : c.AlarmsSoilLeaf)
        soilLeaf.push_back(TOutRecord::IntValue(v));
    out.List("AlarmsExtra", extra)
        .List("AlarmsSoilLeaf", soilLeaf)
        .Hex("BatteryStatus", c.BatteryStatus, 2)
        .Real("Voltage", c.Voltage, "V", InRange(RangeVoltage, c.Voltage))
        .Int("ForecastIcon", c.ForecastIcon, "", InRange(RangeForecastIcon, c.ForecastIcon))
        .Int("ForecastRule", c.ForecastRule, "", InRange(RangeForecastRule, c.ForecastRule))
        .Text("Sunrise", InRange(RangeTimeOfDay, c.Sunrise) ? HourMinute(c.Sunrise) : "",
              InRange(RangeTimeOfDay, c.Sunrise))
        .Text("Sunset", InRange(RangeTimeOfDay, c.Sunset) ? HourMinute(c.Sunset) : "",
              InRange(RangeTimeOfDay, c.Sunset))
        .Int("RepeaterBattery", c.RepeaterBattery);
    // The reduction data and what was derived with it.
    AddBarDataFields(out, l.BarData, "BarData.");
    // A derived value gets its own range test: it may be unusable even when the reading next to it
    // is fine. RainIncrement has none and is always shown.
    out.Real("DewPoint", l.DewPoint, "F", InTemp(l.DewPoint))
        .Real("HeatIndex", l.HeatIndex, "F", InTemp(l.HeatIndex))
        .Real("Humidex", l.Humidex, "F", InTemp(l.Humidex))
        .Real("WindChill", l.WindChill, "F", InTemp(l.WindChill))
        .Real("RainIncrement", l.RainIncrement, "in")
        .Real("StationPressure", l.StationPressure, "inHg", InRange(RangeBarometer, l.StationPressure))
        .Real("AltimeterASOS", l.AltimeterASOS, "inHg", InRange(RangeBarometer, l.AltimeterASOS))
        .Real("AltimeterMADIS", l.AltimeterMADIS, "inHg", InRange(RangeBarometer, l.AltimeterMADIS))
        .Real("SeaLevelPressureM", l.SeaLevelPressureM, "inHg", InRange(RangeBarometer, l.SeaLevelPressureM))
        .Real("SeaLevelPressureU", l.SeaLevelPressureU, "inHg", InRange(RangeBarometer, l.SeaLevelPressureU));
}

void AddSetupBitsFields(TOutRecord& out, const TSetupBits& b) {
    out.Text("ClockMode", b.ClockMode ? "24 hour clock" : "AM/PM")
        .Int("IsAm", b.IsAm)
        .Text("DateOrder", b.DateOrder ? "Day/Month" : "Month/Day")
        .Text("CupSize", b.CupSize ? "Large" : "Small")
        .Int("RainCollector", b.RainCollector, "(" + RainCollectorText(b.RainCollector) + ")")
        .Real("ClickSize", b.ClickSize, "in")
        .Int("Bit6", b.Bit6)
        .Int("Bit7", b.Bit7);
}

void AddRxCheckFields(TOutRecord& out, const TRxCheck& rx) {
    out.Int("Received", rx.Received)
        .Int("Missed", rx.Missed)
        .Int("Resyncs", rx.Resyncs)
        .Int("BestPacketRun", rx.BestPacketRun)
        .Int("CrcErrors", rx.CrcErrors)
        .Int("Percent", RxCheckPercent(rx), "%");
}

// Averages come from `s` and the highs, lows and totals of the interval from `x`, so both must
// stem from the same record. The order of the fields is also the order of the CSV columns, and
// absent readings must still be added or the columns would shift.
void AddArchiveFields(TOutRecord& out, const TSensorData& s, const TArchiveExtras& x) {
    out.Int("Interval", x.Interval, "min")
        .Real("TempOut", s.TempOut, "F", InTemp(s.TempOut))
        .Real("TempOutHigh", x.TempOutHigh, "F", InTemp(x.TempOutHigh))
        .Real("TempOutLow", x.TempOutLow, "F", InTemp(x.TempOutLow))
        .Real("TempIn", s.TempIn, "F", InTemp(s.TempIn))
        .Real("Barometer", s.Barometer, "inHg", InRange(RangeBarometer, s.Barometer))
        .Int("HumOut", s.HumOut, "%", InRange(RangeHumidity, s.HumOut))
        .Int("HumIn", s.HumIn, "%", InRange(RangeHumidity, s.HumIn))
        .Real("Rain", x.Rain, "in", InRange(RangeRain, x.Rain))
        .Real("RainRateHigh", x.RainRateHigh, "in/h", InRange(RangeRainRate, x.RainRateHigh))
        .Real("WindSpeed", s.WindSpeed, "mph", InRange(RangeWindSpeed, s.WindSpeed))
        .Real("WindSpeedHigh", x.WindSpeedHigh, "mph", InRange(RangeWindSpeed, x.WindSpeedHigh))
        .Int("WindDir", s.WindDir, "deg", InRange(RangeWindDir, s.WindDir))
        .Int("WindDirHigh", x.WindDirHigh, "deg", InRange(RangeWindDir, x.WindDirHigh))
        .Int("WindSamples", x.WindSamples)
        .Int("Solar", s.Solar, "W/m2", InRange(RangeSolar, s.Solar))
        .Int("SolarHigh", x.SolarHigh, "W/m2", InRange(RangeSolar, x.SolarHigh))
        .Real("UvIndex", s.UvIndex, "", InRange(RangeUv, s.UvIndex))
        .Real("UvHigh", x.UvHigh, "", InRange(RangeUv, x.UvHigh))
        .Int("ExtraRad", x.ExtraRad);
    std::vector<TOutValue> news, moisture, wetness;
    for (uint16_t v : x.NewSensors)
        news.push_back(TOutRecord::IntValue(v));
    // Added between the loops to keep the field order; the two remaining lists are filled next and
    // added below.
    out.List("NewSensors", news).Int("Forecast", x.Forecast).Real("Et", x.Et, "in", InRange(RangeRain, x.Et));
    for (float v : s.SoilMoisture)
        moisture.push_back(TOutRecord::RealValue(v, InRange(RangeSoilMoisture, v)));
    for (uint8_t v : s.LeafWetness)
        wetness.push_back(TOutRecord::IntValue(v, InRange(RangeLeafWetness, v)));
    out.List("LeafTemp", Temps(s.LeafTemp.data(), s.LeafTemp.size()), "F")
        .List("SoilTemp", Temps(s.SoilTemp.data(), s.SoilTemp.size()), "F")
        .List("SoilMoisture", moisture, "cb")
        .List("LeafWetness", wetness)
        .List("ExtraTemp", Temps(s.ExtraTemp.data(), s.ExtraTemp.size()), "F")
        .List("ExtraHum", Hums(s.ExtraHum.data(), s.ExtraHum.size(), RangeHumidity), "%");
}

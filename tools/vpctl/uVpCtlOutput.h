// What vpctl prints: named fields, each a number, a text or a list of them, that
// can be written as aligned text for a person or as one JSON object for a
// program. A reading outside the valid range of its kind is absent: the text
// shows it as the decoder left it with "(absent)" (or "--" in compact lines),
// the JSON has null. Numbers always use a point as decimal separator.
#pragma once

#include "uClock.h"
#include "uLoop.h"
#include "uValueRanges.h"
#include "uVpRecords.h"

#include <cstdint>
#include <string>
#include <vector>

struct TOutValue {
    std::string Text;    // the number as written, or the text
    bool Quoted = false; // a JSON string rather than a number
    bool Present = true;
};

struct TOutField {
    std::string Name;
    std::vector<TOutValue> Values;
    bool IsList = false;
    std::string Unit;
};

class TOutRecord {
public:
    // A single-precision reading: up to seven significant digits, so 72.1 stays 72.1.
    TOutRecord& Real(const std::string& name, double value, const std::string& unit = "",
                     bool present = true);
    // A value with a fixed number of decimals (fixed-point values, computed times).
    TOutRecord& Fixed(const std::string& name, double value, int decimals, const std::string& unit = "",
                      bool present = true);
    TOutRecord& Int(const std::string& name, int64_t value, const std::string& unit = "",
                    bool present = true);
    TOutRecord& Hex(const std::string& name, uint32_t value, int digits); // JSON gets the number
    TOutRecord& Text(const std::string& name, const std::string& value, bool present = true);
    TOutRecord& Bool(const std::string& name, bool value);
    TOutRecord& List(const std::string& name, std::vector<TOutValue> values, const std::string& unit = "");
    // Appends a field of another record, under a prefix.
    TOutRecord& Field(TOutField field, const std::string& prefix = "");

    static TOutValue RealValue(double value, bool present = true);
    static TOutValue IntValue(int64_t value, bool present = true);

    // One line per field (list items as Name[1], Name[2] ...): name, value, unit.
    std::string AsText() const;
    // All fields on one line: Name=value, absent values as "--", lists as [a,b,...].
    std::string AsLine() const;
    // One JSON object on one line.
    std::string AsJson() const;

    const std::vector<TOutField>& Fields() const { return mFields; }

private:
    std::vector<TOutField> mFields;
};

std::string JsonQuote(const std::string& text);
// "2026-06-15T12:00:00" (seconds rounded; with a trailing Z for UTC values), or
// with milliseconds "2026-06-15T12:00:00.250".
std::string IsoDateTime(TDateTime t, bool utc, bool milliseconds = false);
std::string IsoDate(TDateTime t);
std::string HourMinute(TDateTime timeOfDay);

// Every decoded and derived field of a LOOP packet (and the reduction data it used).
void AddLoopFields(TOutRecord& out, const TLoop& loop);
void AddBarDataFields(TOutRecord& out, const TBarData& barData, const std::string& prefix = "");
void AddSetupBitsFields(TOutRecord& out, const TSetupBits& bits);
void AddRxCheckFields(TOutRecord& out, const TRxCheck& rx);

// A WeatherLink weather record, decoded.
void AddArchiveFields(TOutRecord& out, const TSensorData& sensors, const TArchiveExtras& extras);

// "0.01 in", "0.2 mm", "0.1 mm", or "unknown".
std::string RainCollectorText(uint8_t code);

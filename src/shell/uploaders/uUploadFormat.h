// What every network's request is made of: numbers with a point whatever the
// user's regional settings, unit conversions from the console's units, times in
// the forms the networks ask for, and a query string whose values are always
// percent-encoded, so no value can add a parameter or end the query.
#pragma once

#include "uUploader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace UploadFormat {

// value with exactly `decimals` digits after the point, rounded half away from zero.
std::string Num(double value, int decimals);
// Whole number, rounded half away from zero.
std::string Int(double value);

double FahrenheitToCelsius(double f);
double MphToMs(double mph);
double MphToKmh(double mph);
double MphToKnots(double mph);
double InHgToHpa(double inHg);
double InchesToMm(double inches);

// "YYYY-MM-DD HH:MM:SS" and "YYYY-MM-DDTHH:MM:SSZ" of Unix seconds in UTC.
std::string UtcText(int64_t utcSeconds);
std::string UtcIso(int64_t utcSeconds);
// The local wall time of Unix seconds as a day-count value.
double LocalDateTime(int64_t utcSeconds);

// Percent-encoding of everything but A-Z a-z 0-9 - . _ ~ (the Weather Underground
// uploader's, shared by all).
std::string Escape(std::string_view value);

// A query string built one parameter at a time: "?a=1&b=2".
class TQuery {
public:
    void Add(std::string_view key, std::string_view value);
    const std::string& Text() const { return mText; }

private:
    std::string mText;
};

// The usual reading of an HTTP status: 2xx accepted, 401/403 credentials refused,
// 429 too often, 5xx (and no status at all) the service not there, any other refused.
TJudgement StatusJudgement(int status);
// The number after "key": in a flat JSON text, if there is one.
std::optional<double> JsonNumber(std::string_view json, std::string_view key);
// The string after "key": in a flat JSON text (escapes are not decoded).
std::optional<std::string> JsonText(std::string_view json, std::string_view key);
// Unix seconds of "YYYY-MM-DDTHH:MM:SS..." read as UTC.
std::optional<int64_t> ParseIsoUtc(std::string_view text);
// A network's base address: the environment's envName when set, else the build's.
std::string Base(const char* envName, const char* buildDefault);
// "Brevio <version>".
std::string SoftwareName();

} // namespace UploadFormat

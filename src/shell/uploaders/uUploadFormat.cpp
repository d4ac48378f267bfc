#include "uUploadFormat.h"

#include "uClock.h"
#include "uFormatSettings.h"
#include "uStrUtils.h"
#include "uWindowsUtils.h"
#include "uWunderground.h"

#include <charconv>
#include <cmath>

namespace UploadFormat {

std::string Num(double value, int decimals) {
    if (!std::isfinite(value))
        return std::string();
    // Rounded here (half away from zero) so the text never depends on the library's rule.
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    if (rounded == 0)
        rounded = 0; // no "-0.0"
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, rounded, std::chars_format::fixed, decimals);
    return std::string(buf, res.ptr);
}

std::string Int(double value) {
    return Num(value, 0);
}

double FahrenheitToCelsius(double f) {
    return (f - 32.0) * 5.0 / 9.0;
}
double MphToMs(double mph) {
    return mph * 0.44704;
}
double MphToKmh(double mph) {
    return mph * 1.609344;
}
double MphToKnots(double mph) {
    return mph * 0.868976;
}
double InHgToHpa(double inHg) {
    return inHg * 33.8638866667;
}
double InchesToMm(double inches) {
    return inches * 25.4;
}

std::string UtcText(int64_t utcSeconds) {
    const TDateTimeFields t = DecodeDateTime(DateTimeOfUnix(utcSeconds));
    return Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

std::string UtcIso(int64_t utcSeconds) {
    std::string text = UtcText(utcSeconds);
    text[10] = 'T';
    return text + "Z";
}

double LocalDateTime(int64_t utcSeconds) {
    return TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utcSeconds));
}

std::string Escape(std::string_view value) {
    return TWunderground::UrlEscape(value);
}

void TQuery::Add(std::string_view key, std::string_view value) {
    mText += mText.empty() ? '?' : '&';
    mText += Escape(key);
    mText += '=';
    mText += Escape(value);
}

TJudgement StatusJudgement(int status) {
    if (status >= 200 && status < 300)
        return {TUploadVerdict::Accepted, 0};
    if (status == 401 || status == 403)
        return {TUploadVerdict::BadCredentials, 0};
    if (status == 429)
        return {TUploadVerdict::RateLimited, 0};
    if (status <= 0 || status >= 500)
        return {TUploadVerdict::Unavailable, 0};
    return {TUploadVerdict::Rejected, 0};
}

namespace {
// Where the value of "key" starts, past the colon and blanks; npos when absent.
size_t ValueAt(std::string_view json, std::string_view key) {
    const std::string quoted = "\"" + std::string(key) + "\"";
    size_t at = json.find(quoted);
    if (at == std::string_view::npos)
        return at;
    at += quoted.size();
    while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\r' || json[at] == '\n'))
        ++at;
    if (at >= json.size() || json[at] != ':')
        return std::string_view::npos;
    ++at;
    while (at < json.size() && (json[at] == ' ' || json[at] == '\t' || json[at] == '\r' || json[at] == '\n'))
        ++at;
    return at;
}
} // namespace

std::optional<double> JsonNumber(std::string_view json, std::string_view key) {
    size_t at = ValueAt(json, key);
    if (at == std::string_view::npos)
        return std::nullopt;
    if (at < json.size() && json[at] == '"')
        ++at; // a number written as a string
    double value = 0;
    const auto res = std::from_chars(json.data() + at, json.data() + json.size(), value);
    if (res.ec != std::errc())
        return std::nullopt;
    return value;
}

std::optional<std::string> JsonText(std::string_view json, std::string_view key) {
    size_t at = ValueAt(json, key);
    if (at == std::string_view::npos || at >= json.size() || json[at] != '"')
        return std::nullopt;
    const size_t end = json.find('"', at + 1);
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(json.substr(at + 1, end - at - 1));
}

std::optional<int64_t> ParseIsoUtc(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (text.size() < 19)
        return std::nullopt;
    auto num = [&](size_t at, size_t n, int& out) {
        const auto res = std::from_chars(text.data() + at, text.data() + at + n, out);
        return res.ec == std::errc() && res.ptr == text.data() + at + n;
    };
    if (!num(0, 4, y) || text[4] != '-' || !num(5, 2, mo) || text[7] != '-' || !num(8, 2, d) ||
        (text[10] != 'T' && text[10] != ' ') || !num(11, 2, h) || text[13] != ':' || !num(14, 2, mi) ||
        text[16] != ':' || !num(17, 2, s))
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    return DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 +
           mi * 60 + s;
}

std::string Base(const char* envName, const char* buildDefault) {
    return ServiceBase(envName, buildDefault);
}

std::string SoftwareName() {
    return "Brevio " + TWindowsUtils::OwnFileVersion();
}

} // namespace UploadFormat

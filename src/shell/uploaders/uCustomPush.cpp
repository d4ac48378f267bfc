#include "uCustomPush.h"

#include "uFormatSettings.h"
#include "uJson.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uStrUtils.h"
#include "uUploadFormat.h"

#include <algorithm>

using namespace UploadFormat;

namespace {

enum class TKind : uint8_t { Temp, Wind, Pressure, Rain, RainRate, Plain };

void PutNumber(TPushFields& f, const std::string& name, double v, int decimals) {
    f[name] = TPushValue{true, TObservation::Has(v) ? Num(v, decimals) : std::string()};
}

// The field in the JSON API's unit and in each unit the suffixes name.
void Put(TPushFields& f, const std::string& name, double v, TKind kind) {
    const bool has = TObservation::Has(v);
    switch (kind) {
    case TKind::Temp:
        PutNumber(f, name, v, 1);
        PutNumber(f, name + "_f", v, 1);
        PutNumber(f, name + "_c", has ? FahrenheitToCelsius(v) : v, 1);
        break;
    case TKind::Wind:
        PutNumber(f, name, v, 1);
        PutNumber(f, name + "_mph", v, 1);
        PutNumber(f, name + "_kmh", has ? MphToKmh(v) : v, 1);
        PutNumber(f, name + "_ms", has ? MphToMs(v) : v, 1);
        PutNumber(f, name + "_kn", has ? MphToKnots(v) : v, 1);
        break;
    case TKind::Pressure:
        PutNumber(f, name, v, 3);
        PutNumber(f, name + "_inhg", v, 3);
        PutNumber(f, name + "_hpa", has ? InHgToHpa(v) : v, 1);
        break;
    case TKind::Rain:
        PutNumber(f, name, v, 2);
        PutNumber(f, name + "_in", v, 2);
        PutNumber(f, name + "_mm", has ? InchesToMm(v) : v, 1);
        break;
    case TKind::RainRate:
        PutNumber(f, name, v, 2);
        PutNumber(f, name + "_inh", v, 2);
        PutNumber(f, name + "_mmh", has ? InchesToMm(v) : v, 1);
        break;
    case TKind::Plain:
        PutNumber(f, name, v, 0);
        break;
    }
}

std::string LocalIso(int64_t utcSeconds) {
    const TDateTimeFields t = DecodeDateTime(LocalDateTime(utcSeconds));
    return Format("%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
}

std::string JsonStringContent(const std::string& text) {
    std::string quoted;
    TJsonWriter::AppendString(quoted, text);
    return quoted.substr(1, quoted.size() - 2);
}

std::string Encode(const TPushValue& v, TPushPlace place, bool inJsonString) {
    switch (place) {
    case TPushPlace::Url:
    case TPushPlace::FormBody:
        return Escape(v.Text);
    case TPushPlace::JsonBody:
        if (inJsonString)
            return JsonStringContent(v.Text);
        if (v.Text.empty())
            return "null";
        if (v.Number)
            return v.Text;
        return "\"" + JsonStringContent(v.Text) + "\"";
    case TPushPlace::TextBody:
        return v.Text;
    }
    return std::string();
}

class TCustomPush : public IUploader {
public:
    explicit TCustomPush(TSettings& s) : mS(s) {}
    std::string Name() const override { return "Custom push"; }
    std::string Key() const override { return "custom"; }
    bool Enabled() const override { return mS.CustomEnabled; }
    std::string Missing() const override { return mS.CustomUrl.empty() ? "the address template" : ""; }
    TUploadSchedule Schedule() const override { return {std::max(mS.CustomInterval, 0) * 60, false, 10}; }
    std::vector<std::string> Secrets() const override { return {mS.CustomSecretKey}; }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        const TPushFields fields = CustomPushFields(o, mS.CustomSecretKey);
        r.Url = ExpandPushTemplate(mS.CustomUrl, fields, TPushPlace::Url);
        r.Method = UpperCase(mS.CustomMethod.empty() ? std::string("GET") : mS.CustomMethod);
        if (r.Method != "GET") {
            const std::string type = LowerCase(mS.CustomContentType);
            const TPushPlace place = type.find("json") != std::string::npos ? TPushPlace::JsonBody
                                     : type.find("x-www-form-urlencoded") != std::string::npos
                                         ? TPushPlace::FormBody
                                         : TPushPlace::TextBody;
            r.Body = ExpandPushTemplate(mS.CustomBody, fields, place);
            if (!mS.CustomContentType.empty())
                r.Headers.emplace_back("Content-Type", mS.CustomContentType);
        }
        return true;
    }

    TJudgement Judge(const TUploadAnswer& a) const override { return StatusJudgement(a.Status); }

private:
    TSettings& mS;
};

} // namespace

TPushFields CustomPushFields(const TObservation& o, const std::string& secret) {
    TPushFields f;
    Put(f, "temp_out", o.TempOut, TKind::Temp);
    Put(f, "temp_in", o.TempIn, TKind::Temp);
    Put(f, "dew_point", o.DewPoint, TKind::Temp);
    Put(f, "hum_out", o.HumOut, TKind::Plain);
    Put(f, "hum_in", o.HumIn, TKind::Plain);
    Put(f, "wind_speed", o.WindSpeed, TKind::Wind);
    Put(f, "wind_10min_avg", o.WindAvg, TKind::Wind);
    Put(f, "wind_gust", o.WindGust, TKind::Wind);
    Put(f, "wind_gust_5min_hi", o.WindGust, TKind::Wind);
    Put(f, "wind_dir", o.WindDir, TKind::Plain);
    Put(f, "barometer", o.Barometer, TKind::Pressure);
    Put(f, "station_pressure", o.StationPressure, TKind::Pressure);
    Put(f, "rain_day", o.RainDay, TKind::Rain);
    Put(f, "rain_1hr_sum", o.RainHour, TKind::Rain);
    Put(f, "rain_rate", o.RainRate, TKind::RainRate);
    Put(f, "solar", o.Solar, TKind::Plain);
    PutNumber(f, "uv_index", o.Uv, 1);
    f["time_unix"] = TPushValue{true, std::to_string(o.Time)};
    f["time_utc_iso"] = TPushValue{false, UtcIso(o.Time)};
    f["time_utc"] = TPushValue{false, UtcText(o.Time)};
    f["time_local_iso"] = TPushValue{false, LocalIso(o.Time)};
    f["secret"] = TPushValue{false, secret};
    f["software"] = TPushValue{false, SoftwareName()};
    return f;
}

std::string ExpandPushTemplate(const std::string& tmpl, const TPushFields& fields, TPushPlace place) {
    std::string out;
    out.reserve(tmpl.size() + 64);
    bool inString = false; // inside a JSON string of the template
    for (size_t i = 0; i < tmpl.size(); ++i) {
        const char c = tmpl[i];
        if (c == '{') {
            const size_t end = tmpl.find('}', i + 1);
            const std::string name =
                end == std::string::npos ? std::string() : tmpl.substr(i + 1, end - i - 1);
            const bool isName = !name.empty() && std::all_of(name.begin(), name.end(), [](char ch) {
                return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_';
            });
            if (isName) {
                const auto it = fields.find(name);
                out += Encode(it == fields.end() ? TPushValue{} : it->second, place, inString);
                i = end;
                continue;
            }
        }
        if (place == TPushPlace::JsonBody && c == '"') {
            // A quote escaped by an odd run of backslashes does not end the string.
            size_t slashes = 0;
            for (size_t k = out.size(); k > 0 && out[k - 1] == '\\'; --k)
                ++slashes;
            if (slashes % 2 == 0)
                inString = !inString;
        }
        out.push_back(c);
    }
    return out;
}

std::unique_ptr<IUploader> MakeCustomPush(TSettings& settings) {
    return std::make_unique<TCustomPush>(settings);
}

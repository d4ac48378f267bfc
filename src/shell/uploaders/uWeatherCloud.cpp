// WeatherCloud: GET /v01/set with the device id and key in the query and every
// value a whole number, most in tenths of the metric unit. Every 10 minutes on a
// free account. Live only.
#include "BrevioServices.h"
#include "uFormatSettings.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uStrUtils.h"
#include "uUploadFormat.h"

#include <algorithm>
#include <cmath>

using namespace UploadFormat;

namespace {

class TWeatherCloud : public IUploader {
public:
    explicit TWeatherCloud(TSettings& s) : mS(s) {}
    std::string Name() const override { return "WeatherCloud"; }
    std::string Key() const override { return "weathercloud"; }
    bool Enabled() const override { return mS.WcloudEnabled; }
    std::string Missing() const override {
        if (mS.WcloudId.empty())
            return "the WeatherCloud ID";
        return mS.WcloudKey.empty() ? "the key" : "";
    }
    TUploadSchedule Schedule() const override { return {std::max(mS.WcloudInterval, 1) * 60, false, 60}; }
    std::vector<std::string> Secrets() const override { return {mS.WcloudKey}; }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        TQuery q;
        q.Add("wid", mS.WcloudId);
        q.Add("key", mS.WcloudKey);
        auto tenths = [&q](const char* key, double v) {
            if (TObservation::Has(v))
                q.Add(key, Int(v * 10.0));
        };
        auto whole = [&q](const char* key, double v) {
            if (TObservation::Has(v))
                q.Add(key, Int(v));
        };
        auto c = [](double f) { return TObservation::Has(f) ? FahrenheitToCelsius(f) : f; };
        auto ms = [](double mph) { return TObservation::Has(mph) ? MphToMs(mph) : mph; };
        auto mm = [](double in) { return TObservation::Has(in) ? InchesToMm(in) : in; };
        tenths("temp", c(o.TempOut));
        tenths("tempin", c(o.TempIn));
        tenths("dew", c(o.DewPoint));
        whole("hum", o.HumOut);
        whole("humin", o.HumIn);
        tenths("wspd", ms(o.WindSpeed));
        tenths("wspdavg", ms(o.WindAvg));
        tenths("wspdhi", ms(o.WindGust));
        if (TObservation::Has(o.WindDir))
            q.Add("wdir", Int(std::fmod(std::round(o.WindDir), 360.0))); // 0-359
        tenths("bar", TObservation::Has(o.Barometer) ? InHgToHpa(o.Barometer) : o.Barometer);
        tenths("rain", mm(o.RainDay));
        tenths("rainrate", mm(o.RainRate));
        tenths("solarrad", o.Solar);
        tenths("uvi", o.Uv);
        const TDateTimeFields t = DecodeDateTime(DateTimeOfUnix(o.Time));
        q.Add("date", Format("%.4d%.2d%.2d", t.Year, t.Month, t.Day));
        q.Add("time", Format("%.2d%.2d", t.Hour, t.Minute));
        q.Add("software", SoftwareName());
        r.Url = Base("BREVIO_WEATHERCLOUD_URL", BREVIO_WEATHERCLOUD_URL) + "/v01/set" + q.Text();
        return true;
    }

    TJudgement Judge(const TUploadAnswer& a) const override { return StatusJudgement(a.Status); }

private:
    TSettings& mS;
};

} // namespace

std::unique_ptr<IUploader> MakeWeatherCloud(TSettings& settings) {
    return std::make_unique<TWeatherCloud>(settings);
}

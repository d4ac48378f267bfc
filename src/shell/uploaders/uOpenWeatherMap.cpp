// OpenWeatherMap, weather stations API 3.0: each observation is POSTed as a JSON
// array of one measurement to /data/3.0/measurements with the API key as appid;
// station_id is the id the API gave the station when it was registered. Each
// measurement carries its own time (dt), so missed archive records are sent
// afterwards.
#include "BrevioServices.h"
#include "uJson.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uUploadFormat.h"

#include <algorithm>

using namespace UploadFormat;

namespace {

class TOpenWeatherMap : public IUploader {
public:
    explicit TOpenWeatherMap(TSettings& s) : mS(s) {}
    std::string Name() const override { return "OpenWeatherMap"; }
    std::string Key() const override { return "openweathermap"; }
    bool Enabled() const override { return mS.OwmEnabled; }
    std::string Missing() const override {
        if (mS.OwmStationId.empty())
            return "the station id";
        return mS.OwmApiKey.empty() ? "the API key" : "";
    }
    TUploadSchedule Schedule() const override { return {mS.OwmInterval * 60, false, 60}; }
    TCatchUpRule CatchUp() const override {
        return mS.OwmCatchUp ? TCatchUpRule{BREVIO_CATCHUP_MAX_AGE_S, 10} : TCatchUpRule{};
    }
    std::vector<std::string> Secrets() const override { return {mS.OwmApiKey}; }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        TJsonWriter j;
        j.BeginArray();
        j.BeginObject();
        j.Member("station_id", mS.OwmStationId);
        j.Key("dt");
        j.Integer(o.Time);
        auto add = [&j](const char* key, double v, int decimals) {
            if (!TObservation::Has(v))
                return;
            j.Key(key);
            j.Number(v, decimals);
        };
        add("temperature", TObservation::Has(o.TempOut) ? FahrenheitToCelsius(o.TempOut) : o.TempOut, 1);
        add("wind_speed", TObservation::Has(o.WindSpeed) ? MphToMs(o.WindSpeed) : o.WindSpeed, 1);
        add("wind_gust", TObservation::Has(o.WindGust) ? MphToMs(o.WindGust) : o.WindGust, 1);
        add("wind_deg", o.WindDir, 0);
        add("pressure", TObservation::Has(o.Barometer) ? InHgToHpa(o.Barometer) : o.Barometer, 1);
        add("humidity", o.HumOut, 0);
        add("dew_point", TObservation::Has(o.DewPoint) ? FahrenheitToCelsius(o.DewPoint) : o.DewPoint, 1);
        add("rain_1h", TObservation::Has(o.RainHour) ? InchesToMm(o.RainHour) : o.RainHour, 1);
        j.EndObject();
        j.EndArray();
        TQuery q;
        q.Add("appid", mS.OwmApiKey);
        r.Method = "POST";
        r.Url = Base("BREVIO_OPENWEATHERMAP_URL", BREVIO_OPENWEATHERMAP_URL) + "/data/3.0/measurements" +
                q.Text();
        r.Headers.emplace_back("Content-Type", "application/json");
        r.Body = j.Take();
        return true;
    }

    // 204 No Content is success; 401 a bad key.
    TJudgement Judge(const TUploadAnswer& a) const override { return StatusJudgement(a.Status); }

private:
    TSettings& mS;
};

} // namespace

std::unique_ptr<IUploader> MakeOpenWeatherMap(TSettings& settings) {
    return std::make_unique<TOpenWeatherMap>(settings);
}

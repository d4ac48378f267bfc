// Windy, stations API v2: one GET per observation to /api/v2/observation/update
// with the values in the query (metric), the station id as "id" and the station
// password (not the account's API key) as a bearer token, so the password stays
// out of the address. At most one observation every 5 minutes. Live only: no
// past times are documented.
#include "BrevioServices.h"
#include "uClock.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uUploadFormat.h"

#include <algorithm>

using namespace UploadFormat;

namespace {

class TWindy : public IUploader {
public:
    explicit TWindy(TSettings& s) : mS(s) {}
    std::string Name() const override { return "Windy"; }
    std::string Key() const override { return "windy"; }
    bool Enabled() const override { return mS.WindyEnabled; }
    std::string Missing() const override {
        if (mS.WindyStationId.empty())
            return "the station id";
        return mS.WindyPassword.empty() ? "the station password" : "";
    }
    TUploadSchedule Schedule() const override { return {std::max(mS.WindyInterval, 5) * 60, false, 300}; }
    std::vector<std::string> Secrets() const override { return {mS.WindyPassword}; }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        TQuery q;
        q.Add("id", mS.WindyStationId);
        q.Add("ts", std::to_string(o.Time));
        auto add = [&q](const char* key, double v, int decimals) {
            if (TObservation::Has(v))
                q.Add(key, Num(v, decimals));
        };
        add("temp", TObservation::Has(o.TempOut) ? FahrenheitToCelsius(o.TempOut) : o.TempOut, 1);
        add("wind", TObservation::Has(o.WindSpeed) ? MphToMs(o.WindSpeed) : o.WindSpeed, 1);
        add("gust", TObservation::Has(o.WindGust) ? MphToMs(o.WindGust) : o.WindGust, 1);
        add("winddir", o.WindDir, 0);
        add("humidity", o.HumOut, 0);
        add("dewpoint", TObservation::Has(o.DewPoint) ? FahrenheitToCelsius(o.DewPoint) : o.DewPoint, 1);
        add("pressure", TObservation::Has(o.Barometer) ? InHgToHpa(o.Barometer) * 100.0 : o.Barometer, 0);
        const double rain = mS.WindyPrecipToday ? o.RainDay : o.RainHour;
        add("precip", TObservation::Has(rain) ? InchesToMm(rain) : rain, 1);
        add("uv", o.Uv, 1);
        add("solarradiation", o.Solar, 0);
        q.Add("softwaretype", SoftwareName());
        r.Url = Base("BREVIO_WINDY_URL", BREVIO_WINDY_URL) + "/api/v2/observation/update" + q.Text();
        r.Headers.emplace_back("Authorization", "Bearer " + mS.WindyPassword);
        return true;
    }

    TJudgement Judge(const TUploadAnswer& a) const override {
        if (a.Status == 409)
            return {TUploadVerdict::Accepted, 0}; // the same observation again: it is there
        if (a.Status == 429 || a.Body.find("too soon") != std::string::npos) {
            int wait = 0;
            if (const auto until = JsonText(a.Body, "retry_after")) {
                if (const auto t = ParseIsoUtc(*until))
                    wait = static_cast<int>(
                        std::clamp<int64_t>(*t - UnixSecondsOf(TRuntime::Clock().NowUtc()) + 10, 10, 3600));
            }
            return {TUploadVerdict::RateLimited, wait};
        }
        if (a.Status == 400) {
            // A wrong password and a payload that failed checks share the status.
            return a.Body.find("assword") != std::string::npos ? TJudgement{TUploadVerdict::BadCredentials, 0}
                                                               : TJudgement{TUploadVerdict::Rejected, 0};
        }
        return StatusJudgement(a.Status);
    }

private:
    TSettings& mS;
};

} // namespace

std::unique_ptr<IUploader> MakeWindy(TSettings& settings) {
    return std::make_unique<TWindy>(settings);
}

// PWSweather: the Weather Underground query ("updateraw") to its own endpoint,
// station id and password in plain text, imperial units. Past dateutc values are
// taken, so missed archive records are sent afterwards.
#include "BrevioServices.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uUploadFormat.h"

using namespace UploadFormat;

namespace {

class TPwsWeather : public IUploader {
public:
    explicit TPwsWeather(TSettings& s) : mS(s) {}
    std::string Name() const override { return "PWSweather"; }
    std::string Key() const override { return "pwsweather"; }
    bool Enabled() const override { return mS.PwsEnabled; }
    std::string Missing() const override {
        if (mS.PwsId.empty())
            return "the station id";
        return mS.PwsPassword.empty() ? "the API key" : "";
    }
    TUploadSchedule Schedule() const override { return {mS.PwsInterval * 60, false, 60}; }
    TCatchUpRule CatchUp() const override {
        // No age limit is published: the build's (a week by default).
        return mS.PwsCatchUp ? TCatchUpRule{BREVIO_CATCHUP_MAX_AGE_S, 10} : TCatchUpRule{};
    }
    std::vector<std::string> Secrets() const override { return {mS.PwsPassword}; }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        TQuery q;
        q.Add("ID", mS.PwsId);
        q.Add("PASSWORD", mS.PwsPassword);
        q.Add("dateutc", UtcText(o.Time));
        auto add = [&q](const char* key, double v, int decimals) {
            if (TObservation::Has(v))
                q.Add(key, Num(v, decimals));
        };
        add("tempf", o.TempOut, 1);
        add("dewptf", o.DewPoint, 1);
        add("humidity", o.HumOut, 0);
        add("windspeedmph", o.WindSpeed, 1);
        add("windgustmph", o.WindGust, 1);
        add("winddir", o.WindDir, 0);
        add("baromin", o.Barometer, 3);
        add("rainin", o.RainHour, 2);
        add("dailyrainin", o.RainDay, 2);
        add("solarradiation", o.Solar, 0);
        add("UV", o.Uv, 1);
        q.Add("softwaretype", SoftwareName());
        q.Add("action", "updateraw");
        r.Url = Base("BREVIO_PWSWEATHER_URL", BREVIO_PWSWEATHER_URL) + "/pwsupdate/pwsupdate.php" + q.Text();
        return true;
    }

    TJudgement Judge(const TUploadAnswer& a) const override {
        // A line starting "ERROR" is a refused login; one with "invalid", a refused post.
        if (a.Body.rfind("ERROR", 0) == 0 || a.Body.find("\nERROR") != std::string::npos)
            return {TUploadVerdict::BadCredentials, 0};
        if (a.Status >= 200 && a.Status < 300 && a.Body.find("invalid") != std::string::npos)
            return {TUploadVerdict::Rejected, 0};
        return StatusJudgement(a.Status);
    }

private:
    TSettings& mS;
};

} // namespace

std::unique_ptr<IUploader> MakePwsWeather(TSettings& settings) {
    return std::make_unique<TPwsWeather>(settings);
}

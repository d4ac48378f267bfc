// WOW-BE (the Belgian RMI's WOW): GET /api/v2/send with the WOW query fields,
// the site id (station UUID) and authentication key in plain text, imperial
// units. Assumed at most every 5 minutes, as WOW always asked. Live only.
#include "BrevioServices.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uUploadFormat.h"

#include <algorithm>

using namespace UploadFormat;

namespace {

class TWowBe : public IUploader {
public:
    explicit TWowBe(TSettings& s) : mS(s) {}
    std::string Name() const override { return "WOW-BE"; }
    std::string Key() const override { return "wowbe"; }
    bool Enabled() const override { return mS.WowBeEnabled; }
    std::string Missing() const override {
        if (mS.WowBeSiteId.empty())
            return "the site id";
        return mS.WowBeAuthKey.empty() ? "the authentication key" : "";
    }
    TUploadSchedule Schedule() const override { return {std::max(mS.WowBeInterval, 5) * 60, false, 300}; }
    std::vector<std::string> Secrets() const override { return {mS.WowBeAuthKey}; }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        TQuery q;
        q.Add("siteid", mS.WowBeSiteId);
        q.Add("siteAuthenticationKey", mS.WowBeAuthKey);
        q.Add("dateutc", UtcText(o.Time));
        q.Add("softwaretype", SoftwareName());
        auto add = [&q](const char* key, double v, int decimals) {
            if (TObservation::Has(v))
                q.Add(key, Num(v, decimals));
        };
        add("baromin", o.Barometer, 3);
        add("absbaromin", o.StationPressure, 3);
        add("tempf", o.TempOut, 1);
        add("dewptf", o.DewPoint, 1);
        add("humidity", o.HumOut, 0);
        add("windspeedmph", o.WindSpeed, 1);
        add("windgustmph", o.WindGust, 1);
        add("winddir", o.WindDir, 0);
        add("windgustdir", o.WindGustDir, 0);
        add("rainin", o.RainHour, 2);
        add("dailyrainin", o.RainDay, 3);
        add("solarradiation", o.Solar, 2);
        q.Add("action", "updateraw");
        r.Url = Base("BREVIO_WOWBE_URL", BREVIO_WOWBE_URL) + "/api/v2/send" + q.Text();
        return true;
    }

    TJudgement Judge(const TUploadAnswer& a) const override { return StatusJudgement(a.Status); }

private:
    TSettings& mS;
};

} // namespace

std::unique_ptr<IUploader> MakeWowBe(TSettings& settings) {
    return std::make_unique<TWowBe>(settings);
}

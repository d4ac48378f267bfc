// AWEKAS: every value in one parameter "val", separated by semicolons, the place
// giving the meaning; the user name and the MD5 of the password lead. The JSON
// answer is asked for: it says stored / bad login / too soon. Live only.
#include "BrevioServices.h"
#include "uClock.h"
#include "uFormatSettings.h"
#include "uMd5.h"
#include "uNetworks.h"
#include "uSettings.h"
#include "uStrUtils.h"
#include "uUploadFormat.h"
#include "uWindowsUtils.h"

#include <algorithm>

using namespace UploadFormat;

namespace {

// A semicolon inside a value would move every later field.
std::string Field(std::string text) {
    std::replace(text.begin(), text.end(), ';', ' ');
    return text;
}

class TAwekas : public IUploader {
public:
    explicit TAwekas(TSettings& s) : mS(s) {}
    std::string Name() const override { return "AWEKAS"; }
    std::string Key() const override { return "awekas"; }
    bool Enabled() const override { return mS.AwekasEnabled; }
    std::string Missing() const override {
        if (mS.AwekasUser.empty())
            return "the user name";
        return mS.AwekasPassword.empty() ? "the password" : "";
    }
    // At most one post every 5 minutes (members of AWEKAS+ every minute).
    TUploadSchedule Schedule() const override { return {std::max(mS.AwekasInterval, 1) * 60, false, 60}; }
    std::vector<std::string> Secrets() const override {
        return {mS.AwekasPassword, Md5Hex(mS.AwekasPassword)};
    }

    bool Build(const TObservation& o, TUploadRequest& r) const override {
        const double when = mS.AwekasLocalTime ? LocalDateTime(o.Time) : DateTimeOfUnix(o.Time);
        const TDateTimeFields t = DecodeDateTime(when);
        auto n = [](double v, int decimals) {
            return TObservation::Has(v) ? Num(v, decimals) : std::string();
        };
        std::string f[26]; // 1-based places 1..25
        f[1] = Field(mS.AwekasUser);
        f[2] = Md5Hex(mS.AwekasPassword);
        f[3] = Format("%.2d.%.2d.%.4d", t.Day, t.Month, t.Year);
        f[4] = Format("%.2d:%.2d", t.Hour, t.Minute);
        f[5] = n(TObservation::Has(o.TempOut) ? FahrenheitToCelsius(o.TempOut) : o.TempOut, 1);
        f[6] = n(o.HumOut, 0);
        f[7] = n(TObservation::Has(o.Barometer) ? InHgToHpa(o.Barometer) : o.Barometer, 1);
        f[8] = n(TObservation::Has(o.RainDay) ? InchesToMm(o.RainDay) : o.RainDay, 1);
        f[9] = n(TObservation::Has(o.WindSpeed) ? MphToKmh(o.WindSpeed) : o.WindSpeed, 1);
        f[10] = n(o.WindDir, 0);
        f[14] = Field(mS.AwekasLanguage);
        f[16] = n(TObservation::Has(o.WindGust) ? MphToKmh(o.WindGust) : o.WindGust, 1);
        f[17] = n(o.Solar, 1);
        f[18] = n(o.Uv, 1);
        f[22] = n(TObservation::Has(o.RainRate) ? InchesToMm(o.RainRate) : o.RainRate, 1);
        f[23] = "Brevio_" + TWindowsUtils::OwnFileVersion();
        std::string val;
        for (int i = 1; i <= 25; ++i) {
            if (i > 1)
                val += ';';
            val += f[i];
        }
        TQuery q;
        q.Add("output", "json");
        q.Add("val", val);
        r.Url = Base("BREVIO_AWEKAS_URL", BREVIO_AWEKAS_URL) + "/eingabe_pruefung.php" + q.Text();
        return true;
    }

    TJudgement Judge(const TUploadAnswer& a) const override {
        if (a.Status != 200)
            return StatusJudgement(a.Status);
        // The plain-text answer of the older form, should the server give it.
        if (a.Body.rfind("OK", 0) == 0)
            return {TUploadVerdict::Accepted, 0};
        if (a.Body.find("Benutzer/Passwort Fehler") != std::string::npos)
            return {TUploadVerdict::BadCredentials, 0};
        const std::optional<double> status = JsonNumber(a.Body, "status");
        if (!status)
            return {TUploadVerdict::Rejected, 0};
        const std::optional<double> minUpload = JsonNumber(a.Body, "minuploadtime");
        if (*status >= 1) { // 2 stored, 1 partly stored; the account's shortest interval with it
            TJudgement j{TUploadVerdict::Accepted, 0};
            // Honoured up to a day: a larger figure is no interval an account can have.
            if (minUpload && *minUpload > 0)
                j.MinIntervalSeconds = static_cast<int>(std::min(*minUpload, 86400.0));
            return j;
        }
        const std::optional<double> auth = JsonNumber(a.Body, "authentication");
        if (auth && *auth == 0 && minUpload && *minUpload > 0)
            return {TUploadVerdict::BadCredentials, 0};
        if (minUpload && *minUpload == 0)
            return {TUploadVerdict::RateLimited, 0};
        return {TUploadVerdict::Rejected, 0};
    }

private:
    TSettings& mS;
};

} // namespace

std::unique_ptr<IUploader> MakeAwekas(TSettings& settings) {
    return std::make_unique<TAwekas>(settings);
}

#include "uWunderground.h"

#include "BrevioServices.h"
#include "BrevioVersion.h"
#include "uClock.h"
#include "uDiagnostic.h"
#include "uFormatSettings.h"
#include "uHttpGet.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uStrUtils.h"
#include "uTranslate.h"
#include "uUploadDriver.h"
#include "uUploadFormat.h"
#include "uValueRanges.h"
#include "uWDisplayUtils.h"
#include "uWindowsUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Longest server answer quoted in the log; anything longer is cut.
constexpr size_t kMaxLoggedAnswer = 200;

void ReplaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty())
        return;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

} // namespace

TWunderground::TWunderground(IShellHost& host) : TWunderground(host, TSettings::Instance()) {}

TWunderground::TWunderground(IShellHost& host, TSettings& settings)
    : mHost(host), mSettings(settings), mDriver(std::make_unique<TUploadDriver>(*this, host, settings)) {
    // The request waits as long as it always did for a server that says nothing, and a
    // server that trickles without end is given up after twice that.
    mDriver->TimeoutMs = 60000;
    mDriver->DeadlineMs = 120000;
    mDriver->OnOutcome = [this](const TUploadAnswer& answer, const TJudgement& judgement, bool networkError,
                                const std::string& errorText) {
        Outcome(answer, judgement, networkError, errorText);
    };
}

TWunderground::~TWunderground() = default;

std::string TWunderground::NormalBase() {
    return ServiceBase("BREVIO_WUNDERGROUND_URL", BREVIO_WUNDERGROUND_URL);
}

std::string TWunderground::RapidFireBase() {
    return ServiceBase("BREVIO_RAPIDFIRE_URL", BREVIO_RAPIDFIRE_URL);
}

std::string TWunderground::UrlEscape(std::string_view value) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0F]);
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------
// When an upload is due

bool TWunderground::Due(uint32_t now) const {
    int64_t frequency = mSettings.WunderFrequency;
    // After a failure RapidFire falls back to once a minute; while an answer is
    // awaited, to every two minutes, so a slow server slows the uploads down
    // instead of having them pile up.
    if (mWunderState != wsSucceeded && frequency < kNormalFrom)
        frequency = mWunderState == wsFailed ? 60000 : 120000;
    const int64_t elapsed = static_cast<uint32_t>(now - mLastWunderTick);
    if (frequency <= 60000)
        return elapsed >= frequency;
    // Longer periods keep to the clock: a 5-minute setting uploads in minutes 0, 5,
    // 10 ... of the day, at the first call in that minute, never twice in it.
    const int64_t minute = LocalMillisecondsOfDay() / 60000;
    return minute % (frequency / 60000) == 0 && elapsed >= frequency - 60000;
}

// ---------------------------------------------------------------------------------
// The query

std::string TWunderground::BuildQuery(const TLoop& loop, const TStatsData& stats) const {
    const TFormatSettings& point = TWDisplayUtils::PointFormat();
    const TSensorData& s = loop.Sensors;
    const TSettings& st = mSettings;
    std::string q;
    auto add = [&q](const char* key, std::string_view value) {
        q += key;
        q += UrlEscape(value);
    };
    auto wind = [&](float v) { return TWDisplayUtils::WindStr(v, uwMph, false, point); };
    auto temp = [&](float v) { return TWDisplayUtils::TempStr(v, utFahrenheit, false, point); };
    auto rain = [&](float v) { return TWDisplayUtils::RainStr(v, urInches, false, point); };

    add("?ID=", st.WunderId);
    add("&PASSWORD=", st.WunderPassword);
    // The packet's time is UTC already; rounded to the whole second before it is split.
    const TDateTimeFields t = DecodeDateTime(std::round(loop.Time * 86400.0) / 86400.0);
    add("&dateutc=",
        Format("%.4d-%.2d-%.2d %.2d:%.2d:%.2d", t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second));

    if (!st.BadWindDir && InRange(RangeWindDir, s.WindDir))
        add("&winddir=", TWDisplayUtils::WindDirStr(s.WindDir, udDegrees, false));
    if (!st.BadWindSpeed && InRange(RangeWindSpeed, s.WindSpeed))
        add("&windspeedmph=", wind(s.WindSpeed));
    if (!st.BadWindSpeed && InRange(RangeWindSpeed, stats.WindGust5MinHi))
        add("&windgustmph=", wind(stats.WindGust5MinHi));
    if (!st.BadWindSpeed && InRange(RangeWindSpeed, stats.WindSpeed2MinAvg))
        add("&windspdmph_avg2m=", wind(stats.WindSpeed2MinAvg));
    if (!st.BadWindDir && InRange(RangeWindDir, stats.WindDir2MinAvg))
        add("&winddir_avg2m=", TWDisplayUtils::WindDirStr(stats.WindDir2MinAvg, udDegrees, false));
    if (!st.BadWindSpeed && InRange(RangeWindSpeed, stats.WindGust10MinHi))
        add("&windgustmph_10m=", wind(stats.WindGust10MinHi));
    if (!st.BadHumidityOut && InRange(RangeHumidity, s.HumOut))
        add("&humidity=", TWDisplayUtils::HumidityStr(s.HumOut, false));
    if (!st.BadTempOut && !st.BadHumidityOut && InRange(RangeTemperature, loop.DewPoint))
        add("&dewptf=", temp(loop.DewPoint));
    if (!st.BadTempOut && InRange(RangeTemperature, s.TempOut))
        add("&tempf=", temp(s.TempOut));
    if (!st.BadRain && InRange(RangeRain, stats.Rain1HrSum))
        add("&rainin=", rain(stats.Rain1HrSum));
    if (!st.BadRain && InRange(RangeRain, loop.Console.RainDay))
        add("&dailyrainin=", rain(loop.Console.RainDay));
    if (!st.BadPressure && InRange(RangeBarometer, s.Barometer))
        add("&baromin=", TWDisplayUtils::BarometerStr(s.Barometer, ubInHg, true, false, point));
    // Solar radiation and UV go whenever their sensor is there and not marked bad;
    // the WunderSolar and WunderUV settings do not hold them back.
    if (!st.BadSolar && InRange(RangeSolar, s.Solar))
        add("&solarradiation=", TWDisplayUtils::SolarStr(s.Solar, false));
    if (!st.BadUV && InRange(RangeUv, s.UvIndex))
        add("&UV=", TWDisplayUtils::UvStr(s.UvIndex, false, point));
    add("&softwaretype=", "Brevio " + TWindowsUtils::OwnFileVersion());
    return q;
}

std::string TWunderground::BuildUrl(const TLoop& loop, const TStatsData& stats) const {
    if (mSettings.WunderFrequency >= kNormalFrom)
        return NormalBase() + kPath + BuildQuery(loop, stats);
    return RapidFireBase() + kPath + BuildQuery(loop, stats) + kRapidFireSuffix;
}

// ---------------------------------------------------------------------------------
// Uploading

void TWunderground::UploadWunderground() {
    if (!mSettings.WunderEnabled || mHost.Station() == nullptr || !mHost.StationConnected())
        return;
    const TLoop* loop = mHost.CurLoop();
    if (!loop)
        return;
    const uint32_t now = TRuntime::Clock().TickCount();
    if (!Due(now))
        return;

    mLastWunderTick = now;
    LogNotify(TDiagnosticLevel::Info, Tr("Uploading to Wunderground"));
    TStatsData stats;
    if (!mHost.StationStats(stats))
        return; // the station went away in between: nothing to send
    const std::string url = BuildUrl(*loop, stats);
    mWunderState =
        (mWunderState == wsSucceeded || mWunderState == wsPending) ? wsPending : wsPendingAfterFail;
    // A request still under way keeps running; the driver ignores this start.
    TUploadRequest request;
    request.Url = url;
    mDriver->Send(request, UnixSecondsOf(loop->Time));
}

std::string TWunderground::LoggableAnswer(const std::string& answer) const {
    std::string text = answer;
    // A server that echoes the request would otherwise put the password into the
    // log. Masked before the answer is cut, so no part of it survives at the cut.
    const std::string& password = mSettings.WunderPassword;
    if (!password.empty()) {
        ReplaceAll(text, UrlEscape(password), "****");
        ReplaceAll(text, password, "****");
    }
    // One log line: control characters (line ends of an HTML error page, for
    // instance) become blanks.
    return LoggableText(text, kMaxLoggedAnswer);
}

void TWunderground::WunderDone(THttpGet*, const std::string& answer) {
    if (answer.find("success") != std::string::npos) {
        if (mWunderState == wsPendingAfterFail || mWunderState == wsFailed)
            LogNotify(TDiagnosticLevel::Warning, Tr("Wunderground uploads working again"));
        mWunderState = wsSucceeded;
        return;
    }
    mWunderState = wsFailed;
    LogNotify(TDiagnosticLevel::Error, Tr("Wunderground upload failed: ") + LoggableAnswer(answer));
}

void TWunderground::Outcome(const TUploadAnswer& answer, const TJudgement&, bool networkError,
                            const std::string& errorText) {
    // An HTTP error status was a failed request before the driver delivered statuses,
    // and is said as one.
    if (networkError || answer.Status >= 400)
        WunderError(nullptr,
                    answer.Status >= 400 ? "HTTP status " + std::to_string(answer.Status) : errorText);
    else
        WunderDone(nullptr, answer.Body);
}

bool TWunderground::Enabled() const {
    return mSettings.WunderEnabled;
}

TUploadSchedule TWunderground::Schedule() const {
    TUploadSchedule s;
    s.OwnerDriven = true;
    s.IntervalSeconds = static_cast<int>(std::max<int32_t>(mSettings.WunderFrequency / 1000, 1));
    s.MinSpacingSeconds = 2;
    return s;
}

TCatchUpRule TWunderground::CatchUp() const {
    TCatchUpRule rule;
    // No age limit is published for past dateutc values: a week, a build setting.
    rule.MaxAgeSeconds = BREVIO_CATCHUP_MAX_AGE_S;
    rule.SpacingSeconds = 5;
    return rule;
}

std::vector<std::string> TWunderground::Secrets() const {
    return {mSettings.WunderPassword};
}

TJudgement TWunderground::Judge(const TUploadAnswer& answer) const {
    if (answer.Status == 401 || answer.Body.find("INVALIDPASSWORDID") != std::string::npos)
        return {TUploadVerdict::BadCredentials, 0};
    if (answer.Status >= 500)
        return {TUploadVerdict::Unavailable, 0};
    if (answer.Status == 429)
        return {TUploadVerdict::RateLimited, 0};
    if (answer.Body.find("success") != std::string::npos && (answer.Status == 0 || answer.Status < 300))
        return {TUploadVerdict::Accepted, 0};
    return {TUploadVerdict::Rejected, 0};
}

bool TWunderground::Build(const TObservation& o, TUploadRequest& request) const {
    using namespace UploadFormat;
    TQuery q;
    q.Add("ID", mSettings.WunderId);
    q.Add("PASSWORD", mSettings.WunderPassword);
    q.Add("dateutc", UtcText(o.Time));
    auto add = [&q](const char* key, double v, int decimals) {
        if (TObservation::Has(v))
            q.Add(key, Num(v, decimals));
    };
    add("winddir", o.WindDir, 0);
    add("windspeedmph", o.WindSpeed, 1);
    add("windgustmph", o.WindGust, 1);
    add("windgustdir", o.WindGustDir, 0);
    add("humidity", o.HumOut, 0);
    add("dewptf", o.DewPoint, 1);
    add("tempf", o.TempOut, 1);
    add("rainin", o.RainHour, 2);
    add("dailyrainin", o.RainDay, 2);
    add("baromin", o.Barometer, 3);
    add("solarradiation", o.Solar, 0);
    add("UV", o.Uv, 1);
    q.Add("softwaretype", "Brevio " + TWindowsUtils::OwnFileVersion());
    q.Add("action", "updateraw");
    // Never over RapidFire: a past record goes to the normal endpoint.
    request.Method = "GET";
    request.Url = NormalBase() + kPath + q.Text();
    return true;
}

void TWunderground::WunderError(THttpGet*, const std::string& error) {
    // The getter's text is not quoted: the message says what the user can act on.
    LogNotify(TDiagnosticLevel::Error, Tr("Wunderground upload failed: probably a network problem"));
    // An HTTP status came back, so the network carried the request there and back: what
    // failed is at the other end, and the line above alone would send the owner to check
    // a network that works.
    static const std::string kStatus = "HTTP status ";
    if (error.rfind(kStatus, 0) == 0) {
        const std::string code = error.substr(kStatus.size(), 3);
        const bool server = !code.empty() && code[0] == '5';
        LogNotify(TDiagnosticLevel::Error,
                  Format(server
                             ? Tr("(Weather Underground answered with HTTP status %s: the network is fine, "
                                  "their server failed; uploads go on at the next interval)")
                             : Tr("(Weather Underground answered with HTTP status %s: the network is fine, "
                                  "the server refused the upload; check WunderId and the station key)"),
                         code.c_str()));
    }
    mWunderState = wsFailed;
}

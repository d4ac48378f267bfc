// Every weather network's uploader over real HTTP on 127.0.0.1: a fake of each
// network checks the request against the network's published form (method,
// path, parameters, units, rounding, encoding, authentication) and answers as
// the network does — accepted, credentials refused, too often — and hostile
// servers (huge answer, no answer, endless trickle) cost one log line each while
// other uploads go on.
#include "../unit/shell/files/ShellFakes.h"
#include "FakeNetworkServer.h"
#include "IntegrationSupport.h"
#include "uMd5.h"
#include "uNetworks.h"
#include "uQtHttpGet.h"
#include "uQtPlatformTimer.h"
#include "uUploadDriver.h"

#include "BrevioVersion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace shellfakes;

namespace {

using TParams = std::map<std::string, std::string>;

// Which of the parameters of got are expected, and no others besides those named free.
void ExpectParams(const TParams& got, const TParams& expected, const std::vector<std::string>& free = {}) {
    for (const auto& [k, v] : expected) {
        const auto it = got.find(k);
        if (it == got.end())
            ADD_FAILURE() << "missing " << k;
        else
            EXPECT_EQ(it->second, v) << k;
    }
    for (const auto& [k, v] : got) {
        if (!expected.count(k) && std::find(free.begin(), free.end(), k) == free.end())
            ADD_FAILURE() << "unexpected " << k << "=" << v;
    }
}

const std::string kSoftware = "Brevio " BREVIO_FILE_VERSION;

struct TNetworkCase {
    const char* Key;
    const char* EnvName; // the base address override, empty for the custom push
    std::function<void(TSettings&, const std::string& base)> Setup;
    std::function<void(const TNetRequest&)> Check;
    std::function<QByteArray(const TNetRequest&)> Accept, Refuse, TooOften;
};

std::vector<TNetworkCase> Cases() {
    using S = TFakeNetworkServer;
    return {
        {"pwsweather", "BREVIO_PWSWEATHER_URL",
         [](TSettings& s, const std::string&) {
             s.PwsEnabled = true;
             s.PwsId = "KPWS 1";
             s.PwsPassword = "p&w=d#1";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "GET");
             EXPECT_EQ(r.Path, "/pwsupdate/pwsupdate.php");
             ExpectParams(r.Params, {{"ID", "KPWS 1"},
                                     {"PASSWORD", "p&w=d#1"},
                                     {"dateutc", "2026-06-15 12:00:03"},
                                     {"tempf", "68.2"},
                                     {"dewptf", "55.0"},
                                     {"humidity", "63"},
                                     {"windspeedmph", "7.0"},
                                     {"windgustmph", "12.0"},
                                     {"winddir", "225"},
                                     {"baromin", "29.920"},
                                     {"rainin", "0.02"},
                                     {"dailyrainin", "0.10"},
                                     {"solarradiation", "512"},
                                     {"UV", "4.5"},
                                     {"softwaretype", kSoftware},
                                     {"action", "updateraw"}});
         },
         [](const TNetRequest&) { return S::Response(200, "Data Logged and posted in METAR mirror."); },
         [](const TNetRequest&) { return S::Response(200, "ERROR: Not a vailid Station ID or Password"); },
         [](const TNetRequest&) { return S::Response(429, "Too Many Requests"); }},

        {"awekas", "BREVIO_AWEKAS_URL",
         [](TSettings& s, const std::string&) {
             s.AwekasEnabled = true;
             s.AwekasUser = "ann;e";
             s.AwekasPassword = "secret";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "GET");
             EXPECT_EQ(r.Path, "/eingabe_pruefung.php");
             ExpectParams(
                 r.Params,
                 {{"output", "json"},
                  {"val",
                   "ann e;5ebe2294ecd0e0f08eab7690d2a6ee69;15.06.2026;12:00;20.1;63;"
                   "1013.2;2.5;11.3;225;;;;en;;19.3;512.0;4.5;;;;1.0;Brevio_" BREVIO_FILE_VERSION ";;"}});
         },
         [](const TNetRequest&) {
             return S::Response(200, R"({"status":2,"authentication":1,"minuploadtime":300})");
         },
         [](const TNetRequest&) {
             return S::Response(200, R"({"status":0,"authentication":0,"minuploadtime":300})");
         },
         [](const TNetRequest&) {
             return S::Response(200, R"({"status":0,"authentication":1,"minuploadtime":0})");
         }},

        {"windy", "BREVIO_WINDY_URL",
         [](TSettings& s, const std::string&) {
             s.WindyEnabled = true;
             s.WindyStationId = "f07f453a";
             s.WindyPassword = "stationpw";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "GET");
             EXPECT_EQ(r.Path, "/api/v2/observation/update");
             // The station password as a bearer token, never the account's API key, never in the address.
             EXPECT_EQ(r.Headers.count("authorization") ? r.Headers.at("authorization") : "",
                       "Bearer stationpw");
             EXPECT_EQ(r.RawTarget.find("stationpw"), std::string::npos);
             ExpectParams(r.Params, {{"id", "f07f453a"},
                                     {"ts", "1781524803"},
                                     {"temp", "20.1"},
                                     {"wind", "3.1"},
                                     {"gust", "5.4"},
                                     {"winddir", "225"},
                                     {"humidity", "63"},
                                     {"dewpoint", "12.8"},
                                     {"pressure", "101321"},
                                     {"precip", "0.5"},
                                     {"uv", "4.5"},
                                     {"solarradiation", "512"},
                                     {"softwaretype", kSoftware}});
         },
         [](const TNetRequest&) { return S::Response(200, "OK"); },
         [](const TNetRequest&) {
             return S::Response(
                 400, R"({"message":"Provided password is invalid","error":"Bad Request","statusCode":400})",
                 "application/json");
         },
         [](const TNetRequest&) {
             return S::Response(429, R"({"retry_after":"2026-06-15T12:05:00.000Z"})", "application/json");
         }},

        {"openweathermap", "BREVIO_OPENWEATHERMAP_URL",
         [](TSettings& s, const std::string&) {
             s.OwmEnabled = true;
             s.OwmStationId = "5ed21a12cca8ce0001f1aef1";
             s.OwmApiKey = "owm-key";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "POST");
             EXPECT_EQ(r.Path, "/data/3.0/measurements");
             ExpectParams(r.Params, {{"appid", "owm-key"}});
             EXPECT_EQ(r.Headers.count("content-type") ? r.Headers.at("content-type") : "",
                       "application/json");
             QJsonParseError error;
             const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body), &error);
             ASSERT_TRUE(doc.isArray()) << r.Body;
             ASSERT_EQ(doc.array().size(), 1);
             const QJsonObject m = doc.array()[0].toObject();
             EXPECT_EQ(m.value("station_id").toString().toStdString(), "5ed21a12cca8ce0001f1aef1");
             EXPECT_EQ(m.value("dt").toInteger(), 1781524803);
             const std::map<std::string, double> numbers = {
                 {"temperature", 20.1}, {"wind_speed", 3.1}, {"wind_gust", 5.4},  {"wind_deg", 225},
                 {"pressure", 1013.2},  {"humidity", 63},    {"dew_point", 12.8}, {"rain_1h", 0.5}};
             for (const auto& [k, v] : numbers)
                 EXPECT_DOUBLE_EQ(m.value(QString::fromStdString(k)).toDouble(-1), v) << k;
             EXPECT_EQ(m.size(), 10) << r.Body;
         },
         [](const TNetRequest&) { return QByteArray("HTTP/1.1 204 No Content\r\n\r\n"); },
         [](const TNetRequest&) {
             return S::Response(401, R"({"cod":401,"message":"Invalid API key."})", "application/json");
         },
         [](const TNetRequest&) { return S::Response(429, R"({"cod":429})", "application/json"); }},

        {"weathercloud", "BREVIO_WEATHERCLOUD_URL",
         [](TSettings& s, const std::string&) {
             s.WcloudEnabled = true;
             s.WcloudId = "0123456789abcdef";
             s.WcloudKey = "wc-key";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "GET");
             EXPECT_EQ(r.Path, "/v01/set");
             // Whole numbers, tenths of the metric unit for most.
             ExpectParams(r.Params, {{"wid", "0123456789abcdef"},
                                     {"key", "wc-key"},
                                     {"temp", "201"},
                                     {"tempin", "219"},
                                     {"dew", "128"},
                                     {"hum", "63"},
                                     {"humin", "41"},
                                     {"wspd", "31"},
                                     {"wspdavg", "24"},
                                     {"wspdhi", "54"},
                                     {"wdir", "225"},
                                     {"bar", "10132"},
                                     {"rain", "25"},
                                     {"rainrate", "10"},
                                     {"solarrad", "5120"},
                                     {"uvi", "45"},
                                     {"date", "20260615"},
                                     {"time", "1200"},
                                     {"software", kSoftware}});
         },
         [](const TNetRequest&) { return S::Response(200, ""); },
         [](const TNetRequest&) { return S::Response(401, ""); },
         [](const TNetRequest&) { return S::Response(429, ""); }},

        {"wowbe", "BREVIO_WOWBE_URL",
         [](TSettings& s, const std::string&) {
             s.WowBeEnabled = true;
             s.WowBeSiteId = "9a1b2c3d-0000-4000-8000-123456789abc";
             s.WowBeAuthKey = "my key";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "GET");
             EXPECT_EQ(r.Path, "/api/v2/send");
             ExpectParams(r.Params, {{"siteid", "9a1b2c3d-0000-4000-8000-123456789abc"},
                                     {"siteAuthenticationKey", "my key"},
                                     {"dateutc", "2026-06-15 12:00:03"},
                                     {"softwaretype", kSoftware},
                                     {"baromin", "29.920"},
                                     {"absbaromin", "29.123"},
                                     {"tempf", "68.2"},
                                     {"dewptf", "55.0"},
                                     {"humidity", "63"},
                                     {"windspeedmph", "7.0"},
                                     {"windgustmph", "12.0"},
                                     {"winddir", "225"},
                                     {"rainin", "0.02"},
                                     {"dailyrainin", "0.100"},
                                     {"solarradiation", "512.00"},
                                     {"action", "updateraw"}});
         },
         [](const TNetRequest&) { return S::Response(200, ""); },
         [](const TNetRequest&) { return S::Response(401, "Unauthorized"); },
         [](const TNetRequest&) { return S::Response(429, "Too frequent observations"); }},

        {"custom", "",
         [](TSettings& s, const std::string& base) {
             s.CustomEnabled = true;
             s.CustomUrl =
                 base + "/wx/{time_utc_iso}/{secret}?t={temp_out_c}&g={wind_gust_mph}&k={secret}#{secret}";
             s.CustomSecretKey = "a&b=c#d/e?\"q\" \xC3\xA9";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "GET");
             // The secret stays one path segment and one parameter, whatever it holds.
             EXPECT_EQ(r.Path, "/wx/2026-06-15T12:00:03Z/a&b=c#d/e?\"q\" \xC3\xA9");
             EXPECT_EQ(std::count(r.RawTarget.begin(), r.RawTarget.end(), '/'), 3) << r.RawTarget;
             ExpectParams(r.Params, {{"t", "20.1"}, {"g", "12.0"}, {"k", "a&b=c#d/e?\"q\" \xC3\xA9"}});
         },
         [](const TNetRequest&) { return S::Response(200, "ok"); },
         [](const TNetRequest&) { return S::Response(403, "forbidden"); },
         [](const TNetRequest&) { return S::Response(429, "slow down"); }},
        {"custom", "",
         [](TSettings& s, const std::string& base) {
             s.CustomEnabled = true;
             s.CustomUrl = base + "/in?station={secret}";
             s.CustomMethod = "POST";
             s.CustomContentType = "application/json";
             s.CustomBody = R"({"id":"{secret}","t":{temp_out_c},"g":{wind_gust_ms},"at":{time_utc_iso},)"
                            R"("none":{extra_nothing},"q":"x\"{secret}"})";
             s.CustomSecretKey = "a\"b\\c}{\n\xC3\xA9&#/";
         },
         [](const TNetRequest& r) {
             EXPECT_EQ(r.Method, "POST");
             EXPECT_EQ(r.Path, "/in");
             ExpectParams(r.Params, {{"station", "a\"b\\c}{\n\xC3\xA9&#/"}});
             EXPECT_EQ(r.Headers.count("content-type") ? r.Headers.at("content-type") : "",
                       "application/json");
             QJsonParseError error;
             const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(r.Body), &error);
             ASSERT_TRUE(doc.isObject()) << error.errorString().toStdString() << " in " << r.Body;
             const QJsonObject o = doc.object();
             EXPECT_EQ(o.value("id").toString().toStdString(), "a\"b\\c}{\n\xC3\xA9&#/");
             EXPECT_DOUBLE_EQ(o.value("t").toDouble(), 20.1);
             EXPECT_DOUBLE_EQ(o.value("g").toDouble(), 5.4);
             EXPECT_EQ(o.value("at").toString().toStdString(), "2026-06-15T12:00:03Z");
             EXPECT_TRUE(o.value("none").isNull());
             EXPECT_EQ(o.value("q").toString().toStdString(), "x\"a\"b\\c}{\n\xC3\xA9&#/");
             EXPECT_EQ(o.size(), 6);
         },
         [](const TNetRequest&) { return S::Response(201, ""); },
         [](const TNetRequest&) { return S::Response(401, ""); },
         [](const TNetRequest&) { return S::Response(429, ""); }},
    };
}

} // namespace

// Puts the Qt timer back under the shared timer once the virtual clock of the
// fixture has gone (it is a base constructed before, so destroyed after, the clock),
// for the tests that run after these.
struct TRestoreQtTimer {
    ~TRestoreQtTimer() {
        TQtPlatformTimer::InstallFactory();
        TScheduler::ResetInstance();
        TSharedTimer::ResetInstance();
    }
};

class NetworkUploadTest : public TRestoreQtTimer, public ShellFilesTest {
protected:
    NetworkUploadTest() {
        TQtHttpGet::InstallFactory();
        host.Receive(SampleLoop());
        host.Stats = SampleStats();
    }
    ~NetworkUploadTest() override { THttpGet::SetFactory(nullptr); }

    // A fresh driver for the network, one live upload, answered as the server does.
    std::unique_ptr<TUploadDriver> UploadOnce(IUploader& network, TFakeNetworkServer& server) {
        auto driver = std::make_unique<TUploadDriver>(network, host, settings);
        driver->TimeoutMs = 1000;
        driver->DeadlineMs = 2000;
        const size_t before = server.Requests.size();
        driver->Tick();
        EXPECT_TRUE(driver->Busy());
        EXPECT_TRUE(WaitFor([&] { return !driver->Busy(); }, 10000));
        EXPECT_EQ(server.Requests.size(), before + 1);
        return driver;
    }
};

TEST_F(NetworkUploadTest, EachNetworkGetsItsDocumentedFormAndItsAnswersAreRead) {
    for (const TNetworkCase& c : Cases()) {
        SCOPED_TRACE(c.Key);
        TFakeNetworkServer server;
        ASSERT_TRUE(server.Listening());
        TEnvScope base(*c.EnvName ? c.EnvName : "BREVIO_UNUSED_URL", server.Base().c_str());
        c.Setup(settings, server.Base());
        std::unique_ptr<IUploader> network;
        for (auto& n : MakeNetworks(settings))
            if (n->Key() == c.Key)
                network = std::move(n);
        ASSERT_NE(network, nullptr);

        const struct {
            const char* name;
            std::function<QByteArray(const TNetRequest&)> respond;
            TLampColor lamp;
            TDiagnosticLevel level;
            const char* said; // "" when nothing is to be said
        } answers[] = {
            {"accepted", c.Accept, TLampColor::Lime, TDiagnosticLevel::Info, ""},
            {"credentials refused", c.Refuse, TLampColor::Red, TDiagnosticLevel::Error,
             "refused the station id or password"},
            {"too often", c.TooOften, TLampColor::Red, TDiagnosticLevel::Warning, "asks for fewer uploads"},
        };
        for (const auto& a : answers) {
            SCOPED_TRACE(a.name);
            server.Respond = a.respond;
            log.Messages.clear();
            auto driver = UploadOnce(*network, server);
            ASSERT_FALSE(server.Requests.empty());
            c.Check(server.Requests.back());
            EXPECT_EQ(driver->Lamp(), a.lamp);
            if (*a.said) {
                EXPECT_EQ(log.Count(a.level, a.said), 1) << log.Dump();
            }
            // One line at most, and no secret in it.
            EXPECT_LE(log.Messages.size(), 1u) << log.Dump();
            for (const std::string& secret : network->Secrets())
                for (const TCapturedMessage& m : log.Messages)
                    EXPECT_EQ(m.Text.find(secret), std::string::npos) << m.Text;
        }
    }
}

TEST_F(NetworkUploadTest, HostileServersCostOneLineEachAndOtherUploadsGoOn) {
    TFakeNetworkServer hostile, good;
    ASSERT_TRUE(hostile.Listening() && good.Listening());
    TEnvScope hostileBase("BREVIO_PWSWEATHER_URL", hostile.Base().c_str());
    TEnvScope goodBase("BREVIO_WEATHERCLOUD_URL", good.Base().c_str());
    good.Respond = [](const TNetRequest&) { return TFakeNetworkServer::Response(200, ""); };
    settings.PwsEnabled = settings.WcloudEnabled = true;
    settings.PwsId = settings.WcloudId = "ID1";
    settings.PwsPassword = settings.WcloudKey = "pw-123";
    std::unique_ptr<IUploader> pws = MakePwsWeather(settings), wcloud = MakeWeatherCloud(settings);

    const struct {
        const char* name;
        TFakeNetworkServer::TMode mode;
        const char* said;
    } cases[] = {
        {"huge answer", TFakeNetworkServer::TMode::Huge, "reply larger than 16384 bytes"},
        {"never answers", TFakeNetworkServer::TMode::Silent, "timed out"},
        {"endless trickle", TFakeNetworkServer::TMode::Trickle, "timed out"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hostile.Mode = c.mode;
        log.Messages.clear();
        TUploadDriver bad(*pws, host, settings);
        bad.TimeoutMs = 1000;
        bad.DeadlineMs = 2000;
        bad.Tick();
        ASSERT_TRUE(bad.Busy());
        // While the hostile server holds its request, another network's upload goes
        // through: nothing waits on it.
        const size_t goodBefore = good.Requests.size();
        TUploadDriver other(*wcloud, host, settings);
        other.Tick();
        ASSERT_TRUE(WaitFor([&] { return !other.Busy(); }, 10000));
        EXPECT_EQ(good.Requests.size(), goodBefore + 1);
        EXPECT_EQ(other.Lamp(), TLampColor::Lime);
        ASSERT_TRUE(WaitFor([&] { return !bad.Busy(); }, 10000));
        EXPECT_EQ(bad.Lamp(), TLampColor::Red);
        EXPECT_EQ(log.Messages.size(), 1u) << log.Dump();
        EXPECT_EQ(
            log.Count(TDiagnosticLevel::Warning, std::string("PWSweather cannot be reached (") + c.said), 1)
            << log.Dump();
    }
}

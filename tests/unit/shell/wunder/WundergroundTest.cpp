// The Weather Underground uploader, driven through a fake owner and a fake HTTP
// getter in virtual time.
#include "../files/ShellFakes.h"
#include "uWunderground.h"

#include "BrevioVersion.h"

#include <algorithm>
#include <functional>

using namespace shellfakes;

namespace {

const std::string kPath = "/weatherstation/updateweatherstation.php";
const std::string kRapid = "&action=updateraw&realtime=1&rtfreq=2.5";

const std::string kSampleQuery = "?ID=KXYZ12&PASSWORD=secret&dateutc=2026-06-15%2012%3A00%3A03&winddir=225"
                                 "&windspeedmph=7&windgustmph=12&windspdmph_avg2m=6.4&winddir_avg2m=230"
                                 "&windgustmph_10m=14.5&humidity=63&dewptf=55&tempf=68.2&rainin=0.02"
                                 "&dailyrainin=0.10&baromin=29.920&solarradiation=512&UV=4.5"
                                 "&softwaretype=" BREVIO_PRODUCT_NAME "%20" BREVIO_FILE_VERSION;

const char* const kOptionalKeys[] = {"&winddir=",        "&windspeedmph=",
                                     "&windgustmph=",    "&windspdmph_avg2m=",
                                     "&winddir_avg2m=",  "&windgustmph_10m=",
                                     "&humidity=",       "&dewptf=",
                                     "&tempf=",          "&rainin=",
                                     "&dailyrainin=",    "&baromin=",
                                     "&solarradiation=", "&UV="};

} // namespace

class WundergroundTest : public ShellFilesTest {
protected:
    WundergroundTest() {
        settings.WunderEnabled = true;
        settings.WunderId = "KXYZ12";
        settings.WunderPassword = "secret";
        host.Receive(SampleLoop());
        host.Stats = SampleStats();
    }

    TFakeHttpGet* Getter() const { return http.Made.empty() ? nullptr : http.Made.back(); }
    size_t Starts() const { return Getter() ? Getter()->StartedUrls.size() : 0; }

    // Calls the uploader every stepMs for totalMs; answer (when set) judges each new
    // request at once. Returns the elapsed ms of each start.
    std::vector<uint32_t> Run(uint32_t stepMs, uint32_t totalMs,
                              const std::function<void(TFakeHttpGet&)>& answer) {
        std::vector<uint32_t> starts;
        const uint64_t begin = clock.Elapsed();
        for (uint32_t t = stepMs; t <= totalMs; t += stepMs) {
            clock.Advance(stepMs);
            const size_t before = Starts();
            wunder.UploadWunderground();
            if (Starts() > before) {
                starts.push_back(static_cast<uint32_t>(clock.Elapsed() - begin));
                if (answer)
                    answer(*Getter());
            }
        }
        return starts;
    }

    THttpFactoryScope http;
    TEnvScope normalBase{"BREVIO_WUNDERGROUND_URL", "http://127.0.0.1:8080/"};
    TEnvScope rapidBase{"BREVIO_RAPIDFIRE_URL", "http://127.0.0.1:8081"};
    TWunderground wunder{host, settings};
};

TEST_F(WundergroundTest, UploadsFallDueByFrequencyAndGoToTheirEndpoint) {
    const auto success = [](TFakeHttpGet& g) { g.Answer("success\n"); };
    struct Case {
        const char* name;
        int32_t frequency;
        uint32_t stepMs, totalMs;
        std::vector<uint32_t> starts;
        std::string base, suffix;
    };
    const Case cases[] = {
        // Packets every 2 s: an upload at every other packet, never closer than 2.5 s.
        {"RapidFire 2.5 s at each packet",
         2500,
         2000,
         20000,
         {2000, 6000, 10000, 14000, 18000},
         "http://127.0.0.1:8081",
         kRapid},
        {"RapidFire 15 s, once a second",
         15000,
         1000,
         40000,
         {1000, 16000, 31000},
         "http://127.0.0.1:8081",
         kRapid},
        {"1 minute, once a second",
         60000,
         1000,
         185000,
         {1000, 61000, 121000, 181000},
         "http://127.0.0.1:8080",
         ""},
        // On the clock: 12:00:01 (first call), then 12:15:00, 12:30:00, 12:45:00, 13:00:00.
        {"15 minutes, once a second",
         900000,
         1000,
         3600000,
         {1000, 900000, 1800000, 2700000, 3600000},
         "http://127.0.0.1:8080",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        settings.WunderFrequency = c.frequency;
        http.Made.clear(); // the previous case's getters went with its uploader
        TWunderground caseWunder(host, settings);
        // Each case starts at 12:00:00 of a following day.
        clock.Advance(86400000 - clock.Elapsed() % 86400000);
        std::vector<uint32_t> starts;
        std::vector<std::string> urls;
        const uint64_t begin = clock.Elapsed();
        for (uint32_t t = c.stepMs; t <= c.totalMs; t += c.stepMs) {
            clock.Advance(c.stepMs);
            const size_t getters = http.Made.size();
            const size_t before = getters ? http.Made.back()->StartedUrls.size() : 0;
            caseWunder.UploadWunderground();
            TFakeHttpGet* g = http.Made.empty() ? nullptr : http.Made.back();
            if (g && (http.Made.size() > getters || g->StartedUrls.size() > before)) {
                starts.push_back(static_cast<uint32_t>(clock.Elapsed() - begin));
                urls.push_back(g->StartedUrls.back());
                success(*g);
            }
        }
        EXPECT_EQ(starts, c.starts);
        for (const std::string& url : urls) {
            EXPECT_EQ(url.rfind(c.base + kPath + "?ID=KXYZ12&", 0), 0u) << url;
            const std::string tail =
                std::string("&softwaretype=" BREVIO_PRODUCT_NAME "%20" BREVIO_FILE_VERSION) + c.suffix;
            EXPECT_EQ(url.substr(url.size() - tail.size()), tail) << url;
        }
    }
}

TEST_F(WundergroundTest, FailuresSlowRapidFireDownAndTheFirstSuccessIsLoggedOnce) {
    settings.WunderFrequency = 2500;
    std::vector<std::string> answers = {"INVALIDPASSWORDID|Password or key and/or id are incorrect\n",
                                        "INVALIDPASSWORDID|Password or key and/or id are incorrect\n",
                                        "success\n", "success\n"};
    std::vector<uint8_t> statesWhileUnderWay;
    size_t next = 0;
    const std::vector<uint32_t> starts = Run(2000, 130000, [&](TFakeHttpGet& g) {
        statesWhileUnderWay.push_back(wunder.WunderState());
        if (next < answers.size())
            g.Answer(answers[next++]);
    });
    // After each failure the next upload waits a full minute; after the success the
    // 2.5 s rhythm returns.
    EXPECT_EQ(starts, (std::vector<uint32_t>{2000, 62000, 122000, 126000, 130000}));
    EXPECT_EQ(statesWhileUnderWay, (std::vector<uint8_t>{1, 2, 2, 1, 1}));
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error,
                        "Wunderground upload failed: INVALIDPASSWORDID|Password or key "
                        "and/or id are incorrect"),
              2)
        << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Wunderground uploads working again"), 1) << log.Dump();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Uploading to Wunderground"), 5);
}

TEST_F(WundergroundTest, AnAnswerStillAwaitedHoldsRapidFireToEveryTwoMinutes) {
    settings.WunderFrequency = 2500;
    const std::vector<uint32_t> starts = Run(1000, 300000, nullptr);
    // 12:00:01, then the even minutes at least a minute later: 12:02:00, 12:04:00.
    EXPECT_EQ(starts, (std::vector<uint32_t>{1000, 120000, 240000}));
    EXPECT_EQ(wunder.WunderState(), TWunderground::wsPending);

    Getter()->Fail("Connection refused");
    EXPECT_EQ(wunder.WunderState(), TWunderground::wsFailed);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "Wunderground upload failed: probably a network problem"),
              1);
    EXPECT_EQ(log.Count("the network is fine"), 0) << log.Dump(); // it may well not be
    // A failure ends the two-minute hold: the next upload goes as soon as a minute has
    // passed since the last start (here at once), not at 12:06:00.
    EXPECT_EQ(Run(1000, 60000, nullptr), (std::vector<uint32_t>{1000}));
    EXPECT_EQ(wunder.WunderState(), TWunderground::wsPendingAfterFail);
}

TEST_F(WundergroundTest, AnswerCountsAsSuccessWhenItContainsSuccess) {
    const struct {
        const char* answer;
        uint8_t state;
    } cases[] = {
        {"success\r\n", TWunderground::wsSucceeded},
        {"success", TWunderground::wsSucceeded},
        {"<html>success</html>", TWunderground::wsSucceeded},
        {"Success\n", TWunderground::wsFailed},
        {"", TWunderground::wsFailed},
        {"INVALIDPASSWORDID|Password or key and/or id are incorrect\n", TWunderground::wsFailed},
    };
    settings.WunderFrequency = 60000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        clock.Advance(61000);
        const size_t before = Starts();
        wunder.UploadWunderground();
        ASSERT_EQ(Starts(), before + 1);
        Getter()->Answer(c.answer);
        EXPECT_EQ(wunder.WunderState(), c.state);
    }
}

TEST_F(WundergroundTest, NothingHappensWithoutAConnectedStationAPacketOrTheSetting) {
    const struct {
        const char* name;
        std::function<void(TLoopHost&, TSettings&)> change;
    } cases[] = {
        {"station disconnected", [](TLoopHost& h, TSettings&) { h.Connected = false; }},
        {"no station", [](TLoopHost& h, TSettings&) { h.HasStation = false; }},
        {"no packet yet", [](TLoopHost& h, TSettings&) { h.Cur.reset(); }},
        {"uploads switched off",
         [](TLoopHost& h, TSettings& s) {
             (void)h;
             s.WunderEnabled = false;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLoopHost caseHost;
        caseHost.Receive(SampleLoop());
        settings.WunderEnabled = true;
        c.change(caseHost, settings);
        TWunderground caseWunder(caseHost, settings);
        log.Messages.clear();
        for (int i = 0; i < 5; ++i) {
            clock.Advance(61000);
            caseWunder.UploadWunderground();
        }
        EXPECT_TRUE(http.Made.empty());
        EXPECT_TRUE(log.Messages.empty()) << log.Dump();
        EXPECT_EQ(caseWunder.LastWunderTick(), 0u);
    }
}

TEST_F(WundergroundTest, QueryCarriesEveryFieldInOrderWithAPointAndTheGetterIsSetUp) {
    settings.WunderFrequency = 300000;
    wunder.UploadWunderground();
    ASSERT_NE(Getter(), nullptr);
    ASSERT_EQ(Starts(), 1u);
    EXPECT_EQ(Getter()->StartedUrls[0], "http://127.0.0.1:8080" + kPath + kSampleQuery);
    EXPECT_EQ(Getter()->Agent, BREVIO_PRODUCT_NAME "/" BREVIO_FILE_VERSION);
    EXPECT_EQ(Getter()->MaxBodyBytes, 64u * 1024u); // an answer is a word or a short page
    EXPECT_EQ(Getter()->Referer, "");
    EXPECT_FALSE(Getter()->BinaryData);
    EXPECT_FALSE(Getter()->UseCache);

    // One getter, reused.
    Getter()->Answer("success");
    clock.Advance(300000);
    wunder.UploadWunderground();
    EXPECT_EQ(http.Made.size(), 1u);
    EXPECT_EQ(Starts(), 2u);
}

TEST_F(WundergroundTest, BadSensorFlagsAndAbsentValuesLeaveTheirFieldsOut) {
    struct Case {
        const char* name;
        std::function<void(TSettings&, TLoop&, TStatsData&)> change;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"all present, WunderSolar and WunderUV off", [](TSettings&, TLoop&, TStatsData&) {}, {}},
        {"BadTempOut",
         [](TSettings& s, TLoop&, TStatsData&) { s.BadTempOut = true; },
         {"&tempf=", "&dewptf="}},
        {"BadHumidityOut",
         [](TSettings& s, TLoop&, TStatsData&) { s.BadHumidityOut = true; },
         {"&humidity=", "&dewptf="}},
        {"BadWindSpeed",
         [](TSettings& s, TLoop&, TStatsData&) { s.BadWindSpeed = true; },
         {"&windspeedmph=", "&windgustmph=", "&windspdmph_avg2m=", "&windgustmph_10m="}},
        {"BadWindDir",
         [](TSettings& s, TLoop&, TStatsData&) { s.BadWindDir = true; },
         {"&winddir=", "&winddir_avg2m="}},
        {"BadRain",
         [](TSettings& s, TLoop&, TStatsData&) { s.BadRain = true; },
         {"&rainin=", "&dailyrainin="}},
        {"BadPressure", [](TSettings& s, TLoop&, TStatsData&) { s.BadPressure = true; }, {"&baromin="}},
        {"BadSolar and BadUV",
         [](TSettings& s, TLoop&, TStatsData&) { s.BadSolar = s.BadUV = true; },
         {"&solarradiation=", "&UV="}},
        {"barometer absent",
         [](TSettings&, TLoop& l, TStatsData&) { l.Sensors.Barometer = 0; },
         {"&baromin="}},
        {"outside sensors absent",
         [](TSettings&, TLoop& l, TStatsData&) {
             l.Sensors.TempOut = 165;
             l.DewPoint = 65535;
             l.Sensors.HumOut = 255;
         },
         {"&tempf=", "&dewptf=", "&humidity="}},
        {"wind absent",
         [](TSettings&, TLoop& l, TStatsData& st) {
             l.Sensors.WindSpeed = 255;
             l.Sensors.WindDir = 65535;
             st.WindDir2MinAvg = 65535;
             st.WindGust5MinHi = 255;
             st.WindSpeed2MinAvg = 255;
             st.WindGust10MinHi = 255;
         },
         {"&winddir=", "&windspeedmph=", "&windgustmph=", "&windspdmph_avg2m=", "&winddir_avg2m=",
          "&windgustmph_10m="}},
        {"solar, UV and rain absent",
         [](TSettings&, TLoop& l, TStatsData& st) {
             l.Sensors.Solar = 32767;
             l.Sensors.UvIndex = 255;
             l.Console.RainDay = -1;
             st.Rain1HrSum = 300;
         },
         {"&solarradiation=", "&UV=", "&rainin=", "&dailyrainin="}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TSettings caseSettings(work.File("Case.ini"));
        caseSettings.WunderId = "KXYZ12";
        caseSettings.WunderPassword = "secret";
        TLoop loop = SampleLoop();
        TStatsData stats = SampleStats();
        c.change(caseSettings, loop, stats);
        TWunderground caseWunder(host, caseSettings);
        log.Messages.clear();
        const std::string query = caseWunder.BuildQuery(loop, stats);
        EXPECT_TRUE(log.Messages.empty()) << log.Dump(); // an absent value is no news
        for (const char* key : kOptionalKeys) {
            const bool absent = std::find(c.absent.begin(), c.absent.end(), key) != c.absent.end();
            EXPECT_EQ(query.find(key) == std::string::npos, absent) << key << " in " << query;
        }
        if (c.absent.empty()) {
            EXPECT_EQ(query, kSampleQuery);
        }
    }
}

TEST_F(WundergroundTest, IdAndPasswordAreEscaped) {
    settings.WunderId = "K X&Y=1";
    settings.WunderPassword = "p@ss w&rd=%+/?#\xC3\xA9";
    const std::string query = wunder.BuildQuery(SampleLoop(), SampleStats());
    EXPECT_EQ(query.rfind("?ID=K%20X%26Y%3D1&PASSWORD=p%40ss%20w%26rd%3D%25%2B%2F%3F%23%C3%A9&dateutc=", 0),
              0u)
        << query;
    EXPECT_EQ(TWunderground::UrlEscape("AZaz09-._~"), "AZaz09-._~");
}

TEST_F(WundergroundTest, PasswordNeverReachesTheLog) {
    const std::string password = "Hunter2 Secret&";
    settings.WunderPassword = password;
    settings.WunderFrequency = 60000;
    log.Messages.clear();

    wunder.UploadWunderground();
    const std::string url = Getter()->StartedUrls.at(0);
    const std::string escaped = TWunderground::UrlEscape(password);
    ASSERT_NE(url.find(escaped), std::string::npos);
    // A server that echoes the request, and one that repeats the password.
    Getter()->Answer("<html><body>Bad request:\r\n" + url + "</body></html>");
    clock.Advance(60000);
    wunder.UploadWunderground();
    Getter()->Answer("password '" + password + "' rejected");
    clock.Advance(60000);
    wunder.UploadWunderground();
    Getter()->Fail("Host unreachable: " + url);

    ASSERT_EQ(log.Count(TDiagnosticLevel::Error, "Wunderground upload failed"), 3) << log.Dump();
    for (const TCapturedMessage& m : log.Messages) {
        EXPECT_EQ(m.Text.find(password), std::string::npos) << m.Text;
        EXPECT_EQ(m.Text.find(escaped), std::string::npos) << m.Text;
        EXPECT_EQ(m.Text.find('\n'), std::string::npos) << m.Text;
    }
    EXPECT_EQ(log.Count("password '****' rejected"), 1) << log.Dump();
}

// A server that answers with an error status is reached through a working network: the
// usual line stays, and what is true follows it.
TEST_F(WundergroundTest, AnHttpErrorStatusIsNotLeftAtANetworkProblem) {
    const struct {
        const char* error;
        const char* after; // "" when nothing follows
    } cases[] = {
        {"HTTP status 500", "HTTP status 500: the network is fine, their server failed"},
        {"HTTP status 503", "HTTP status 503: the network is fine, their server failed"},
        {"HTTP status 401", "HTTP status 401: the network is fine, the server refused the upload"},
        {"Host not found", ""},
    };
    settings.WunderFrequency = 300000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        log.Messages.clear();
        Run(1000, 300000, nullptr);
        ASSERT_NE(Getter(), nullptr);
        Getter()->Fail(c.error);
        EXPECT_EQ(
            log.Count(TDiagnosticLevel::Error, "Wunderground upload failed: probably a network problem"), 1);
        EXPECT_EQ(log.Count(TDiagnosticLevel::Error, "the network is fine"), *c.after ? 1 : 0) << log.Dump();
        if (*c.after) {
            EXPECT_EQ(log.Count(c.after), 1) << log.Dump();
        }
    }
}

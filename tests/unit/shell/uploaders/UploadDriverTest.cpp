// The shared upload driver in virtual time, through a fake HTTP getter: what it
// logs per kind of failure, its lamp, one request at a time, and catching up
// after an outage from a real history store file, across a restart.
#include "../files/ShellFakes.h"
#include "uDeliveryCursor.h"
#include "uHistoryStore.h"
#include "uNetworks.h"
#include "uUploadDriver.h"
#include "uUploadFormat.h"
#include "uWunderground.h"

#include <map>

using namespace shellfakes;

namespace {

// The query parameters of a URL, decoded.
std::map<std::string, std::string> Params(const std::string& url) {
    std::map<std::string, std::string> out;
    const size_t q = url.find('?');
    if (q == std::string::npos)
        return out;
    for (const std::string& pair : Split(url.substr(q + 1), '&')) {
        const size_t eq = pair.find('=');
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        std::string plain;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '%' && i + 2 < value.size()) {
                plain.push_back(static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16)));
                i += 2;
            } else {
                plain.push_back(value[i] == '+' ? ' ' : value[i]);
            }
        }
        out[pair.substr(0, eq)] = plain;
    }
    return out;
}

constexpr int64_t kStart = 1781524800; // 2026-06-15 12:00:00 UTC, the fixture's start

THistoryRecord Record(int64_t t) {
    THistoryRecord r;
    r.Time = t;
    r.Interval = 5;
    r.Values.fill(kHistoryNoData);
    r.Values[static_cast<int>(THistoryField::TempOut)] = 60.0 + static_cast<double>((t - kStart) / 300) * 0.1;
    r.Values[static_cast<int>(THistoryField::HumOut)] = 70;
    r.Values[static_cast<int>(THistoryField::Rain)] = 0.01;
    return r;
}

} // namespace

class UploadDriverTest : public ShellFilesTest {
protected:
    UploadDriverTest() {
        settings.PwsEnabled = true;
        settings.PwsId = "KPWS1";
        settings.PwsPassword = "pw-secret";
        settings.PwsInterval = 5;
        host.Receive(SampleLoop());
        host.Stats = SampleStats();
        OpenStore();
    }

    void OpenStore() {
        store = THistoryStore::OpenWriter(work.File("history.sqlite"));
        ASSERT_NE(store, nullptr);
        cursor = std::make_unique<TDeliveryCursor>(*store);
        ASSERT_TRUE(cursor->Ready());
        pws = MakePwsWeather(settings);
        driver = std::make_unique<TUploadDriver>(*pws, host, settings);
        driver->SetHistory(store.get(), cursor.get());
    }
    // A restart: everything in memory goes, the store file stays.
    void Restart() {
        driver.reset();
        http.Made.clear(); // its getter went with it
        pws.reset();
        cursor.reset();
        store.reset();
        OpenStore();
    }

    TFakeHttpGet* Getter() const { return http.Made.empty() ? nullptr : http.Made.back(); }
    size_t Starts() const { return Getter() ? Getter()->StartedUrls.size() : 0; }

    struct TSent {
        uint64_t AtMs;
        std::string DateUtc;
    };
    // Runs the once-a-second tick for seconds; a record goes into the store every
    // 5 minutes as the console writes it; each request is answered by answer().
    void Run(int seconds, const std::function<void(TFakeHttpGet&)>& answer) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            const int64_t now = UnixSecondsOf(clock.NowUtc());
            host.Cur->Time = DateTimeOfUnix(now) + 3.0 / 86400.0; // a packet 3 s after the second
            if (now % 300 == 0)
                store->Insert({Record(now)});
            const size_t before = Starts();
            driver->Tick();
            if (Starts() > before) {
                sent.push_back({clock.Elapsed(), Params(Getter()->StartedUrls.back())["dateutc"]});
                answer(*Getter());
            }
        }
    }

    static void Accept(TFakeHttpGet& g) {
        g.Status = 200;
        g.Answer("");
    }
    static void Down(TFakeHttpGet& g) { g.Fail("connection refused"); }

    THttpFactoryScope http;
    TEnvScope base{"BREVIO_PWSWEATHER_URL", "http://127.0.0.1:9"};
    std::unique_ptr<THistoryStore> store;
    std::unique_ptr<TDeliveryCursor> cursor;
    std::unique_ptr<IUploader> pws;
    std::unique_ptr<TUploadDriver> driver;
    std::vector<TSent> sent;
};

TEST_F(UploadDriverTest, EachKindOfFailureIsLoggedOnceAndTheLampFollows) {
    const auto answerWith = [](int status, const char* body) {
        return [status, body](TFakeHttpGet& g) {
            g.Status = status;
            g.Answer(body);
        };
    };
    struct Case {
        const char* name;
        std::function<void(TFakeHttpGet&)> failure;
        TDiagnosticLevel level;
        const char* said;
        const char* back; // the line when it works again, "" for none
    };
    const Case cases[] = {
        {"credentials refused", answerWith(200, "ERROR: Not a vailid Station ID or Password"),
         TDiagnosticLevel::Error, "PWSweather refused the station id or password",
         "PWSweather accepts the station's credentials again"},
        {"401", answerWith(401, "Unauthorized"), TDiagnosticLevel::Error,
         "PWSweather refused the station id or password", "accepts the station's credentials again"},
        {"network down", Down, TDiagnosticLevel::Warning, "PWSweather cannot be reached (connection refused)",
         "PWSweather is reachable again"},
        {"server error", answerWith(503, "<html>busy</html>"), TDiagnosticLevel::Warning,
         "PWSweather cannot be reached (HTTP 503 <html>busy</html>)", "reachable again"},
        {"observation refused", answerWith(200, "invalid dateutc"), TDiagnosticLevel::Warning,
         "PWSweather refused an upload: HTTP 200 invalid dateutc", ""},
    };
    settings.PwsCatchUp = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        log.Messages.clear();
        sent.clear();
        EXPECT_EQ(driver->Lamp(), TLampColor::Gray);
        // Four failed tries, 5 minutes apart, then one that is accepted.
        int tries = 0;
        Run(4 * 300 + 300, [&](TFakeHttpGet& g) {
            if (++tries <= 4) {
                c.failure(g);
                EXPECT_EQ(driver->Lamp(), TLampColor::Red);
                EXPECT_EQ(driver->FailedTries(), tries) << "each failed try counts once";
            } else {
                Accept(g);
            }
        });
        EXPECT_EQ(tries, 5);
        EXPECT_EQ(driver->Lamp(), TLampColor::Lime);
        EXPECT_EQ(driver->FailedTries(), 0);
        EXPECT_EQ(log.Count(c.level, c.said), 1) << log.Dump();
        if (*c.back) {
            EXPECT_EQ(log.Count(TDiagnosticLevel::Info, c.back), 1) << log.Dump();
        }
        // Nothing else was said, and the password never.
        EXPECT_EQ(log.Messages.size(), *c.back ? 2u : 1u) << log.Dump();
        for (const TCapturedMessage& m : log.Messages)
            EXPECT_EQ(m.Text.find("pw-secret"), std::string::npos) << m.Text;
    }
}

TEST_F(UploadDriverTest, RateLimitWaitsAndOnlyOneRequestIsEverUnderWay) {
    settings.PwsCatchUp = false;
    // An answer that never comes: no second request while the first is under way.
    Run(1200, [](TFakeHttpGet&) {});
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_TRUE(driver->Busy());
    Getter()->Status = 429;
    Getter()->Answer("slow down");
    EXPECT_EQ(driver->FailedTries(), 0) << "a network that asks to wait is not failing";
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "PWSweather asks for fewer uploads"), 1) << log.Dump();
    // No network wait given: twice the minimum spacing (2 minutes), then the interval.
    sent.clear();
    Run(600, Accept);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].AtMs - (clock.Elapsed() - 600000), 120000u);
}

TEST_F(UploadDriverTest, AfterAnHourDownTheMissedRecordsGoOnceInOrderAcrossARestart) {
    // Running normally: the cursor follows the accepted uploads.
    Run(600, Accept);
    ASSERT_EQ(sent.size(), 2u);
    const std::optional<int64_t> before = cursor->Get("pwsweather");
    ASSERT_TRUE(before.has_value());

    // An hour without the network: every try fails, records pile up in the store.
    sent.clear();
    Run(3600, Down);
    EXPECT_EQ(sent.size(), 12u); // one try per interval
    EXPECT_EQ(cursor->Get("pwsweather"), before);

    // Back: the first live upload is accepted, then the records it missed follow.
    sent.clear();
    int answered = 0;
    Run(120, [&](TFakeHttpGet& g) {
        ++answered;
        Accept(g);
    });
    ASSERT_GE(sent.size(), 2u);
    const size_t firstBatch = sent.size() - 1;
    // The restart in the middle of the catch-up.
    Restart();
    Run(600, Accept);
    std::vector<std::string> all;
    std::vector<uint64_t> times;
    for (size_t i = 0; i < sent.size(); ++i) {
        // Archive records are stamped on the 5-minute marks; live uploads 3 s past a second.
        const std::string& d = sent[i].DateUtc;
        if (d.substr(17) == "00" && (std::stoi(d.substr(14, 2)) % 5) == 0) {
            all.push_back(d);
            times.push_back(sent[i].AtMs);
        }
    }
    // Exactly the records after the cursor, up to the comeback, each once, oldest first.
    std::vector<std::string> expected;
    for (int64_t t = (*before / 300 + 1) * 300; t < kStart + 600 + 3600 + 5; t += 300)
        expected.push_back(UploadFormat::UtcText(t));
    EXPECT_EQ(all, expected);
    // Never faster than the catch-up spacing (10 s).
    for (size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(times[i] - times[i - 1], 10000u) << i;
    EXPECT_GT(firstBatch, 1u); // the restart did come in the middle
    EXPECT_LT(firstBatch, expected.size() + 1);
    EXPECT_EQ(answered, static_cast<int>(firstBatch) + 1);
    EXPECT_EQ(driver->CatchUpPending(), 0u);
    EXPECT_GE(cursor->Get("pwsweather").value_or(0), kStart + 600 + 3600);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "PWSweather: caught up"), 1) << log.Dump();
}

TEST_F(UploadDriverTest, PerRecordUploadsQueueThroughAnOutageAndNeverRepeat) {
    settings.PwsInterval = 0; // each archive record
    auto record = [&](int64_t t) {
        store->Insert({Record(t)});
        TArchiveSample sample = ArchiveSampleOf(t, 5, Record(t).Values);
        driver->ArchiveRecord(sample);
    };
    bool up = true;
    std::vector<std::string> accepted;
    const auto answer = [&](TFakeHttpGet& g) {
        if (!up)
            return Down(g);
        accepted.push_back(Params(g.StartedUrls.back())["dateutc"]);
        Accept(g);
    };
    // The tick goes on every second; a record comes every 5 minutes.
    auto run = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            const int64_t now = UnixSecondsOf(clock.NowUtc());
            const size_t before = Starts();
            if (now % 300 == 0)
                record(now);
            driver->Tick();
            if (Starts() > before)
                answer(*Getter());
        }
    };
    run(900); // 12:05, 12:10, 12:15
    EXPECT_EQ(accepted, (std::vector<std::string>{"2026-06-15 12:05:00", "2026-06-15 12:10:00",
                                                  "2026-06-15 12:15:00"}));
    up = false;
    run(1800); // 12:20 .. 12:45 fail
    up = true;
    accepted.clear();
    run(300); // 12:50 comes, and everything since 12:20 with it
    std::vector<std::string> expected;
    for (int m = 20; m <= 50; m += 5)
        expected.push_back("2026-06-15 12:" + std::to_string(m) + ":00");
    EXPECT_EQ(accepted, expected);
    EXPECT_EQ(cursor->Get("pwsweather"), kStart + 3000);
}

TEST_F(UploadDriverTest, WeatherUndergroundCatchesUpWithPastDateutcOnTheNormalEndpoint) {
    TEnvScope normal{"BREVIO_WUNDERGROUND_URL", "http://127.0.0.1:8080"};
    TEnvScope rapid{"BREVIO_RAPIDFIRE_URL", "http://127.0.0.1:8081"};
    settings.PwsEnabled = false;
    settings.WunderEnabled = true;
    settings.WunderId = "KXYZ12";
    settings.WunderPassword = "secret";
    settings.WunderFrequency = 2500; // RapidFire live
    http.Made.clear();
    TWunderground wunder(host, settings);
    wunder.Driver().SetHistory(store.get(), cursor.get());
    bool up = true;
    auto run = [&](int seconds) {
        for (int i = 0; i < seconds; ++i) {
            clock.Advance(1000);
            const int64_t now = UnixSecondsOf(clock.NowUtc());
            host.Cur->Time = DateTimeOfUnix(now);
            if (now % 300 == 0)
                store->Insert({Record(now)});
            const size_t before = Starts();
            wunder.UploadWunderground();
            wunder.Driver().Tick();
            if (Starts() > before) {
                if (up)
                    Getter()->Answer("success\n");
                else
                    Getter()->Fail("connection refused");
            }
        }
    };
    run(30);
    up = false;
    const size_t downFrom = Starts();
    run(1200); // four records written meanwhile
    up = true;
    run(120);
    std::vector<std::string> pastRecords;
    for (size_t i = downFrom; i < Getter()->StartedUrls.size(); ++i) {
        const std::string& url = Getter()->StartedUrls[i];
        if (url.find("realtime=1") != std::string::npos)
            continue; // a live RapidFire upload
        EXPECT_EQ(
            url.rfind(
                "http://127.0.0.1:8080/weatherstation/updateweatherstation.php?ID=KXYZ12&PASSWORD=secret&",
                0),
            0u)
            << url;
        EXPECT_NE(url.find("&action=updateraw"), std::string::npos) << url;
        pastRecords.push_back(Params(url)["dateutc"]);
    }
    EXPECT_EQ(pastRecords, (std::vector<std::string>{"2026-06-15 12:05:00", "2026-06-15 12:10:00",
                                                     "2026-06-15 12:15:00", "2026-06-15 12:20:00"}));
    // Its own log lines, as always: no driver texts.
    EXPECT_EQ(log.Count("Weather Underground cannot be reached"), 0) << log.Dump();
}

TEST_F(UploadDriverTest, AnIntervalTheNetworkAsksForIsKept) {
    // AWEKAS says in each answer how often the account may send.
    settings.AwekasEnabled = true;
    settings.AwekasUser = "ann";
    settings.AwekasPassword = "pw";
    settings.AwekasInterval = 5;
    http.Made.clear();
    std::unique_ptr<IUploader> awekas = MakeAwekas(settings);
    TUploadDriver d(*awekas, host, settings);
    std::vector<uint64_t> starts;
    for (int i = 0; i < 1800; ++i) {
        clock.Advance(1000);
        const size_t before = Starts();
        d.Tick();
        if (Starts() > before) {
            starts.push_back(clock.Elapsed());
            Getter()->Status = 200;
            Getter()->Answer(R"({"status":2,"authentication":1,"minuploadtime":600})");
        }
    }
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_EQ(starts[1] - starts[0], 600000u);
    EXPECT_EQ(starts[2] - starts[1], 600000u);
}

// The shared upload driver in virtual time, through a fake HTTP getter: what it
// logs per kind of failure, its lamp, one request at a time, and catching up
// after an outage from a real history store file, across a restart.
#include "../files/ShellFakes.h"
#include "uDeliveryCursor.h"
#include "uHistoryStore.h"
#include "uNetworks.h"
#include "uUploadDriver.h"
#include "uUploadFormat.h"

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
            } else {
                Accept(g);
            }
        });
        EXPECT_EQ(tries, 5);
        EXPECT_EQ(driver->Lamp(), TLampColor::Lime);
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

// The custom push's templates: a value lands encoded for its place, so no value
// can change the address's structure or break a JSON body; and the helpers the
// networks share (MD5 for AWEKAS, numbers with a point, the delivery cursor).
#include "uCustomPush.h"
#include "uDeliveryCursor.h"
#include "uHistoryStore.h"
#include "uMd5.h"
#include "uUploadFormat.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

TPushFields Hostile() {
    TObservation o;
    o.Time = 1781524800; // 2026-06-15 12:00:00 UTC
    o.TempOut = 68.0;
    o.WindGust = 12.0;
    TPushFields f = CustomPushFields(o, "k&y=1#frag/../\"q\" \xC3\xA9\xE2\x82\xAC");
    f["station"] = TPushValue{false, "a&b=c#d/e?f \"quoted\" 'single' \xC3\xB8"};
    return f;
}

} // namespace

TEST(CustomPush, ValuesNeverChangeTheAddressStructure) {
    const TPushFields f = Hostile();
    const std::string url =
        ExpandPushTemplate("http://127.0.0.1:8000/push/"
                           "{station}?t={temp_out_c}&g={wind_gust_mph}&at={time_utc_iso}&k={secret}#x",
                           f, TPushPlace::Url);
    EXPECT_EQ(url, "http://127.0.0.1:8000/push/a%26b%3Dc%23d%2Fe%3Ff%20%22quoted%22%20%27single%27%20%C3%B8"
                   "?t=20.0&g=12.0&at=2026-06-15T12%3A00%3A00Z"
                   "&k=k%26y%3D1%23frag%2F..%2F%22q%22%20%C3%A9%E2%82%AC#x");
    // One '?', one '#', the template's own '&'s and '/'s only.
    EXPECT_EQ(std::count(url.begin(), url.end(), '?'), 1);
    EXPECT_EQ(std::count(url.begin(), url.end(), '#'), 1);
    EXPECT_EQ(std::count(url.begin(), url.end(), '&'), 3);
    EXPECT_EQ(std::count(url.begin(), url.end(), '/'), 4);
}

TEST(CustomPush, BodyValuesAreEncodedForWhereTheyStand) {
    const TPushFields f = Hostile();
    const struct {
        const char* name;
        const char* tmpl;
        TPushPlace place;
        std::string expected;
    } cases[] = {
        {"JSON: strings inside quotes, numbers and null outside",
         R"({"id":"{station}","t":{temp_out_c},"rain":{rain_day_mm},"at":{time_utc_iso},"s":"x\"{station}"})",
         TPushPlace::JsonBody,
         R"({"id":"a&b=c#d/e?f \"quoted\" 'single' )"
         "\xC3\xB8"
         R"(","t":20.0,"rain":null,"at":"2026-06-15T12:00:00Z","s":"x\"a&b=c#d/e?f \"quoted\" 'single' )"
         "\xC3\xB8"
         R"("})"},
        {"form", "id={station}&t={temp_out_f}", TPushPlace::FormBody,
         "id=a%26b%3Dc%23d%2Fe%3Ff%20%22quoted%22%20%27single%27%20%C3%B8&t=68.0"},
        {"unknown and unclosed names", "{nope} {temp_out_c", TPushPlace::TextBody, " {temp_out_c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpandPushTemplate(c.tmpl, f, c.place), c.expected);
    }
}

TEST(UploadHelpers, Md5NumbersAndTimes) {
    // RFC 1321's own vectors, a two-block tail, and the AWEKAS example.
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
              "57edf4a22be3c955ac49da2e2107b67a");
    EXPECT_EQ(Md5Hex("secret"), "5ebe2294ecd0e0f08eab7690d2a6ee69");
    // A point whatever the locale, rounded half away from zero, no "-0".
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(UploadFormat::Num(20.25, 1), "20.3");
    EXPECT_EQ(UploadFormat::Num(-0.04, 1), "0.0");
    EXPECT_EQ(UploadFormat::Num(1013.2, 0), "1013");
    if (old)
        std::setlocale(LC_NUMERIC, "C");
    EXPECT_EQ(UploadFormat::ParseIsoUtc("2026-06-15T12:00:10.000Z"), 1781524810);
    EXPECT_EQ(UploadFormat::ParseIsoUtc("2026-13-15T12:00:10Z"), std::nullopt);
    EXPECT_EQ(UploadFormat::UtcText(1781524810), "2026-06-15 12:00:10");
}

TEST(DeliveryCursor, RemembersPerNameAcrossReopening) {
    const std::string path = ::testing::TempDir() + "cursor-test.sqlite";
    std::remove(path.c_str());
    {
        auto store = THistoryStore::OpenWriter(path);
        ASSERT_NE(store, nullptr);
        TDeliveryCursor cursor(*store);
        ASSERT_TRUE(cursor.Ready());
        EXPECT_EQ(cursor.Get("pwsweather"), std::nullopt);
        EXPECT_TRUE(cursor.Set("pwsweather", 100));
        EXPECT_TRUE(cursor.Set("pwsweather", 200));
        EXPECT_TRUE(cursor.Set("it's \"odd\"; DROP TABLE archive;", 5));
    }
    auto store = THistoryStore::OpenWriter(path);
    ASSERT_NE(store, nullptr);
    TDeliveryCursor cursor(*store);
    EXPECT_EQ(cursor.Get("pwsweather"), 200);
    EXPECT_EQ(cursor.Get("it's \"odd\"; DROP TABLE archive;"), 5);
    EXPECT_EQ(cursor.Get("wunderground"), std::nullopt);
    EXPECT_EQ(store->RecordCount(), 0); // the archive table is still there
    std::remove(path.c_str());
}

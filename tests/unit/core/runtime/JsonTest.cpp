// The JSON writer: every text it makes must parse, whatever went into it.
#include "uJson.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

// Each byte that cannot be part of valid UTF-8 becomes its own U+FFFD (EF BF BD), so the cut
// sequence E2 98 gives two, not one.
TEST(JsonTest, StringsAreEscapedAndBrokenUtf8IsReplaced) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The explicit length 9 keeps the embedded NUL, where a plain literal would end. "\xB0" and
    // "F" are separate literals because a hex escape would take the F as another digit.
    const Case cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\r\nnext\ttab", "\"line\\r\\nnext\\ttab\""},
        {std::string("nul\0bell\x07", 9), "\"nul\\u0000bell\\u0007\""},
        {"\x7F", "\"\\u007f\""},
        {"26 °C ☀", "\"26 °C ☀\""},
        {"\xB0"
         "F",
         "\"\xEF\xBF\xBD"
         "F\""},                                                      // a Latin-1 degree sign
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                 // an overlong '/'
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""}, // a surrogate
        {"cut \xE2\x98", "\"cut \xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const Case& c : cases) {
        std::string out;
        TJsonWriter::AppendString(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(JsonTest, NumbersUseAPointAndMissingOnesAreNull) {
    // A regional setting with a decimal comma must not reach the text.
    const char* old = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    struct Case {
        double value;
        int decimals;
        const char* out;
    };
    // The double nearest 20.15 lies just below it, hence 20.1; -0.04 rounds to zero and must lose
    // its sign.
    const Case cases[] = {
        {20.15, 1, "20.1"},
        {-0.04, 1, "0.0"},
        {1013.25, 2, "1013.25"},
        {29.9214, 3, "29.921"},
        {42, 0, "42"},
        {-7.5, 1, "-7.5"},
        {std::nan(""), 1, "null"},
        {std::numeric_limits<double>::infinity(), 1, "null"},
    };
    for (const Case& c : cases) {
        TJsonWriter json;
        json.Number(c.value, c.decimals);
        EXPECT_EQ(json.Text(), c.out) << c.value;
    }
    // setlocale returns null if that locale is not installed, and then changes nothing. Otherwise
    // the setting is process-wide and would reach later tests.
    if (old)
        std::setlocale(LC_NUMERIC, "C");
}

TEST(JsonTest, NestingPlacesTheCommas) {
    TJsonWriter json;
    json.BeginObject();
    json.Member("a", "x");
    json.Key("list");
    json.BeginArray();
    json.Integer(1);
    // An empty object still counts as an element, so the null after it needs a comma.
    json.BeginObject();
    json.EndObject();
    json.Null();
    json.EndArray();
    // The comma here depends on the outer object's state surviving the nested array.
    json.Key("ok");
    json.Bool(true);
    json.Key("inner");
    json.BeginObject();
    json.Key("n");
    json.Number(1.5, 1);
    json.EndObject();
    json.EndObject();
    EXPECT_EQ(json.Text(), R"({"a":"x","list":[1,{},null],"ok":true,"inner":{"n":1.5}})");
}

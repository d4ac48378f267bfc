// The label file English.ini, which a user may edit or a translator replace.
//
// Input: three bytes that pick a barometer trend, a forecast rule and a forecast
// icon to look up, then the file's bytes.
//
// What must hold:
//  - the lists and texts load without reading astray, and every unit label the
//    display asks for is that list's entry or, when the list is too short, empty;
//  - every comma list read from the file is written back as comma text (each
//    entry quoted) and read again unchanged;
//  - the looked-up texts come from the file, never from outside it;
//  - a byte-order mark in front changes nothing (Windows editors write one).
#include "FuzzSupport.h"

#include "uValueServer.h"
#include "uWDisplayUtils.h"

#include <vector>

namespace {

struct TLabels {
    std::vector<std::vector<std::string>> Lists;
    std::vector<std::string> Texts;
    bool operator==(const TLabels& o) const { return Lists == o.Lists && Texts == o.Texts; }
};

TLabels Load(const std::string& text) {
    const std::string file = TFuzzScratch::File("English.ini");
    TFuzzScratch::Write(file, text);
    TValueServer& vs = TValueServer::Instance();
    vs.Language = 1;
    vs.Load(file);
    return {{vs.TempLabels, vs.WindLabels, vs.BarometerLabels, vs.RainLabels, vs.RainRateLabels,
             vs.DistanceLabels, vs.CardinalLabels, vs.Sky},
            {vs.WindDirLabel, vs.UvUnitsLabel, vs.UvDoseLabel, vs.SolarLabel, vs.VoltsLabel,
             vs.SoilMoistureLabel, vs.StationLabel, vs.RepeaterLabel, vs.BatteriesLabel, vs.OkLabel,
             vs.LowLabel, vs.RainLabel, vs.SnowLabel, vs.TwelveHoursLabel}};
}

std::string Quoted(const std::vector<std::string>& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        out += i ? ",\"" : "\"";
        for (char c : list[i])
            out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    return out;
}

template <typename TUnits> void CheckUnits(const std::vector<std::string>& list) {
    // Every real unit and a few beyond, and the same with the high bit set.
    for (unsigned u : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 127u, 128u, 129u, 130u, 131u, 132u, 255u}) {
        const std::string text = TWDisplayUtils::UnitsText(static_cast<TUnits>(u));
        const unsigned at = u & 0x7Fu;
        FUZZ_CHECK(text == (at < list.size() ? list[at] : std::string()), "a unit label is its list's entry");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TFuzzInput in(data, size);
    const int trend = static_cast<int8_t>(in.Byte());
    const int rule = in.Byte();
    const uint8_t icon = in.Byte();
    const std::string text = in.Rest();

    const TLabels labels = Load(text);
    TValueServer& vs = TValueServer::Instance();
    CheckUnits<TUnitsTemp>(vs.TempLabels);
    CheckUnits<TUnitsWind>(vs.WindLabels);
    CheckUnits<TUnitsBarometer>(vs.BarometerLabels);
    CheckUnits<TUnitsRain>(vs.RainLabels);
    CheckUnits<TUnitsDistance>(vs.DistanceLabels);
    for (uint16_t dir = 0; dir <= 360; dir += 5)
        TWDisplayUtils::WindDirStr(dir, udCompass, true);
    TWDisplayUtils::ForecastIconStr(icon);
    TWDisplayUtils::BatteryStr(icon);

    for (const auto& list : labels.Lists)
        FUZZ_CHECK(TValueServer::ParseCommaText(Quoted(list)) == list,
                   "a comma list survives being written back");

    // The reader takes a NUL for a blank.
    std::string file = text;
    for (char& c : file)
        c = c == '\0' ? ' ' : c;
    const std::string trendText = vs.BarTrendText(trend);
    FUZZ_CHECK(trendText == "Lack of data" || file.find(trendText) != std::string::npos,
               "a trend text comes from the file");
    const std::string ruleText = vs.ForecastRuleText(rule);
    FUZZ_CHECK(file.find(ruleText) != std::string::npos, "a forecast text comes from the file");

    if (text.compare(0, 3, "\xEF\xBB\xBF") != 0)
        FUZZ_CHECK(Load("\xEF\xBB\xBF" + text) == labels, "a byte-order mark changes nothing");
    return 0;
}

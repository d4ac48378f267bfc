/*
 * Holds the program's version texts and the label texts shown with readings. Construction fills
 * the version texts but opens no label file, so labels stay empty until Load, SetLanguage or
 * ReadValues runs. Those replace the lists and texts in one pass, with ParseCommaText cutting list
 * values into entries. Trend and forecast texts are fetched later, when asked for, from the file
 * LabelFilePath names at that moment, and the last one of each kind is kept.
 */
#include "uValueServer.h"

#include "uDiagnostic.h"
#include "uIniFile.h"
#include "uStrUtils.h"
#include "uWindowsUtils.h"

namespace {
const char* const kUnitLabels = "UnitLabels";
const char* const kBattery = "Battery";
const char* const kForecastIcon = "ForecastIcon";
const char* const kBarometerTrends = "BarometerTrends";
const char* const kForecastRules = "ForecastRules";
const char* const kLackOfData = "Lack of data";

bool IsBlank(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= ' ';
}
} // namespace

TValueServer& TValueServer::Instance() {
    static TValueServer instance;
    return instance;
}

TValueServer::TValueServer() {
    Create();
}

// Shared by the constructor and ResetForTests, so each public field is set or cleared by hand.
// mLabelPath is not touched here.
void TValueServer::Create() {
    const std::string program = TWindowsUtils::ProgramFileName();
    ProgramFolder = TWindowsUtils::FolderOf(program);
    ProductName = TWindowsUtils::GetProductName(program);
    FileVersion = TWindowsUtils::GetFileVersion(program);
    LegalCopyright = TWindowsUtils::GetLegalCopyright(program);
    FileDescription = TWindowsUtils::GetFileDescription(program);
    Comments = TWindowsUtils::GetComments(program);
    Language = 0;
    // A new label field belongs in one of these two loops and in ReadValues, or a reset would keep
    // its old text.
    for (auto* list : {&TempLabels, &WindLabels, &BarometerLabels, &RainLabels, &RainRateLabels,
                       &DistanceLabels, &CardinalLabels, &Sky})
        list->clear();
    for (auto* text : {&WindDirLabel, &UvUnitsLabel, &UvDoseLabel, &SolarLabel, &VoltsLabel,
                       &SoilMoistureLabel, &StationLabel, &RepeaterLabel, &BatteriesLabel, &OkLabel,
                       &LowLabel, &RainLabel, &SnowLabel, &TwelveHoursLabel})
        text->clear();
    ClearCaches();
}

void TValueServer::ResetForTests() {
    mLabelPath.clear();
    Create();
}

// A cached entry is matched by its number alone, which cannot show that the text came from an
// earlier file, so this must run whenever the path or the language changes.
void TValueServer::ClearCaches() {
    mBarTrendCached = false;
    mBarTrendCode = 0;
    mBarTrendText.clear();
    mForecastRuleCached = false;
    mForecastRule = 0;
    mForecastRuleText.clear();
}

void TValueServer::SetLanguage(uint8_t language) {
    Language = language;
    ClearCaches();
    ReadValues();
}

void TValueServer::Load(const std::string& path) {
    mLabelPath = path;
    ClearCaches();
    ReadValues();
}

std::string TValueServer::LanguageFileName() const {
    if (Language != 1)
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Error, "TValueServer.ReadValues: unknown language");
    return "English.ini";
}

std::string TValueServer::LabelFilePath() const {
    // Asked for even when a path is set, so an unknown language is logged at each reading of the
    // file, cache misses included.
    const std::string name = LanguageFileName();
    return mLabelPath.empty() ? ProgramFolder + name : mLabelPath;
}

void TValueServer::ReadValues() {
    const TIniFile ini(LabelFilePath());
    // No return on failure: the reads below still run and replace the labels of an earlier file
    // with their empty defaults, so no old texts linger.
    if (ini.LoadResult() != TIniFile::TLoadResult::Ok) {
        // The program runs on without labels: numbers show with empty unit texts.
        const char* why = ini.LoadResult() == TIniFile::TLoadResult::Missing ? "not found" : "cannot be read";
        std::string message = Format("Label file %s: %s", why, ini.FileName().c_str());
        if (!ini.LoadError().empty())
            message += " (" + ini.LoadError() + ")";
        TDiagnostic::Instance().Notify(TDiagnosticLevel::Warning, message);
    }
    // A missing key gives an empty list, and the number of entries is not checked, so code that
    // indexes a list must compare with its size.
    auto list = [&](const char* section, const char* key) {
        return ParseCommaText(ini.ReadString(section, key, ""));
    };
    auto text = [&](const char* section, const char* key) { return ini.ReadString(section, key, ""); };

    TempLabels = list(kUnitLabels, "TempLabels");
    WindLabels = list(kUnitLabels, "WindLabels");
    BarometerLabels = list(kUnitLabels, "BarometerLabels");
    RainLabels = list(kUnitLabels, "RainLabels");
    RainRateLabels = list(kUnitLabels, "RainRateLabels");
    DistanceLabels = list(kUnitLabels, "DistanceLabels");
    WindDirLabel = text(kUnitLabels, "WindDirLabel");
    UvUnitsLabel = text(kUnitLabels, "UvUnitsLabel");
    UvDoseLabel = text(kUnitLabels, "UvDoseLabel");
    SolarLabel = text(kUnitLabels, "SolarLabel");
    VoltsLabel = text(kUnitLabels, "VoltsLabel");
    SoilMoistureLabel = text(kUnitLabels, "SoilMoistureLabel");
    CardinalLabels = list(kUnitLabels, "CardinalLabels");

    StationLabel = text(kBattery, "Station");
    RepeaterLabel = text(kBattery, "Repeater");
    BatteriesLabel = text(kBattery, "Batteries");
    OkLabel = text(kBattery, "Ok");
    LowLabel = text(kBattery, "Low");

    Sky = list(kForecastIcon, "Sky");
    RainLabel = text(kForecastIcon, "Rain");
    SnowLabel = text(kForecastIcon, "Snow");
    TwelveHoursLabel = text(kForecastIcon, "12Hours");
}

std::string TValueServer::BarTrendText(int code) {
    if (mBarTrendCached && code == mBarTrendCode)
        return mBarTrendText;
    const TIniFile ini(LabelFilePath());
    mBarTrendText = ini.ReadString(kBarometerTrends, std::to_string(code), kLackOfData);
    mBarTrendCode = code;
    mBarTrendCached = true;
    return mBarTrendText;
}

std::string TValueServer::ForecastRuleText(int rule) {
    if (mForecastRuleCached && rule == mForecastRule)
        return mForecastRuleText;
    const TIniFile ini(LabelFilePath());
    mForecastRuleText = ini.ReadString(kForecastRules, std::to_string(rule), "");
    // A missing key and an empty text look alike here. The text of key 200 is then cached under
    // the rule asked for, so asking again does not open the file.
    if (mForecastRuleText.empty())
        mForecastRuleText = ini.ReadString(kForecastRules, "200", "");
    mForecastRule = rule;
    mForecastRuleCached = true;
    return mForecastRuleText;
}

std::vector<std::string> TValueServer::ParseCommaText(std::string_view text) {
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    auto skipBlanks = [&] {
        while (i < n && IsBlank(text[i]))
            ++i;
    };
    skipBlanks();
    // Each turn takes one entry and at most one comma: a b,"c d",, gives five entries, namely a,
    // b, c d and two empty ones. An unquoted entry may be empty, but then a comma comes next and
    // is consumed, so the loop still moves on.
    while (i < n) {
        std::string entry;
        if (text[i] == '"') {
            // Quoted: up to the closing quote; a doubled quote stands for one. An
            // unterminated quote runs to the end of the text.
            ++i;
            while (i < n) {
                if (text[i] == '"') {
                    // The pair adds one quote and is skipped whole, so that its second half is not
                    // taken for the closing quote: "5"" rain" gives 5" rain.
                    if (i + 1 < n && text[i + 1] == '"') {
                        entry.push_back('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                entry.push_back(text[i++]);
            }
        } else {
            const size_t start = i;
            while (i < n && !IsBlank(text[i]) && text[i] != ',')
                ++i;
            entry.assign(text.substr(start, i - start));
        }
        out.push_back(std::move(entry));
        skipBlanks();
        if (i < n && text[i] == ',') {
            // Tested before stepping over the comma, because the loop ends at n and would never
            // produce this entry.
            if (i + 1 == n)
                out.emplace_back(); // a trailing comma ends in an empty entry
            ++i;
            skipBlanks();
        }
    }
    return out;
}

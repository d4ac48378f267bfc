// The holder of program-wide texts: the program's folder, its version texts, the
// chosen language and the label tables that turn unit values, compass points,
// battery states, forecast icons, barometer trends and forecast rules into words.
//
// The labels come from an INI file ("English.ini"). Where that file is found is
// the caller's decision (the settings store passes the path it resolved through
// the data-folder rules); until a path is given, "English.ini" in ProgramFolder
// is used. Lists and texts are read by ReadValues; barometer-trend
// and forecast-rule texts are read from the file on demand, one cached entry
// each, so a new number opens the file again.
//
// Single-threaded: used from the main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TValueServer {
public:
    static TValueServer& Instance();

    // Stores the language, empties both caches and reloads the lists and texts.
    void SetLanguage(uint8_t language);
    // Uses `path` as the label file from now on, empties both caches and reloads.
    void Load(const std::string& path);
    // Reloads every list and text of the UnitLabels, Battery and ForecastIcon sections.
    void ReadValues();
    // Always "English.ini"; for a language other than 1 it first logs the error
    // "TValueServer.ReadValues: unknown language" (the English file is used).
    std::string LanguageFileName() const;
    // The file that ReadValues and the lookups read.
    std::string LabelFilePath() const;

    // Text of a barometer-trend code; "Lack of data" when the file has none.
    std::string BarTrendText(int code);
    // Text of a forecast rule; the text of key 200 when the rule has none (or an
    // empty one); empty when key 200 is missing as well.
    std::string ForecastRuleText(int rule);

    // Splits comma text: entries are separated by commas, and blanks outside double
    // quotes separate entries too; a quoted entry may hold blanks, commas and
    // doubled double quotes (one quote each). ",," gives an empty entry, as does a
    // trailing comma; an empty text gives no entries.
    static std::vector<std::string> ParseCommaText(std::string_view text);

    // Back to the state after creation, and forgets the label file path (tests only).
    void ResetForTests();

    // Folder of the program's executable, with its trailing separator, and the
    // version texts of the program file; all taken when the object is created.
    std::string ProgramFolder;
    std::string ProductName;
    std::string FileVersion;
    std::string LegalCopyright;
    std::string FileDescription;
    std::string Comments;
    // Language of the label file; 0 until the settings store sets it.
    uint8_t Language = 0;

    std::vector<std::string> TempLabels;
    std::vector<std::string> WindLabels;
    std::vector<std::string> BarometerLabels;
    std::vector<std::string> RainLabels;
    std::vector<std::string> RainRateLabels;
    std::vector<std::string> DistanceLabels;
    std::vector<std::string> CardinalLabels; // 16 compass points, north first, clockwise
    std::vector<std::string> Sky;            // indexed by forecast icon bits 1 to 3

    std::string WindDirLabel;
    std::string UvUnitsLabel;
    std::string UvDoseLabel; // loaded, not shown
    std::string SolarLabel;
    std::string VoltsLabel;
    std::string SoilMoistureLabel;

    // Section Battery.
    std::string StationLabel;
    std::string RepeaterLabel;
    std::string BatteriesLabel; // loaded, not shown
    std::string OkLabel;
    std::string LowLabel;

    // Section ForecastIcon.
    std::string RainLabel;
    std::string SnowLabel;
    std::string TwelveHoursLabel; // key 12Hours

    TValueServer(const TValueServer&) = delete;
    TValueServer& operator=(const TValueServer&) = delete;

private:
    TValueServer();
    void Create();
    void ClearCaches();

    std::string mLabelPath; // empty: the data-folder rules decide

    // One-entry caches. A flag marks them valid so that every number, 255 included,
    // is looked up at least once.
    bool mBarTrendCached = false;
    int mBarTrendCode = 0;
    std::string mBarTrendText;
    bool mForecastRuleCached = false;
    int mForecastRule = 0;
    std::string mForecastRuleText;
};

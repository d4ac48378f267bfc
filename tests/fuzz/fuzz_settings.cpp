// The settings file Tolvane.ini as a person (or a damaged disk) left it.
//
// Input: the file's bytes.
//
// What must hold:
//  - loading never fails, and the adjustments of loading hold (the log file gets
//    at least the warnings, ZeroElevation never survives);
//  - the file written at the end of loading loads the same values again, and
//    saving those writes the very same file: nothing drifts from one start of the
//    program to the next;
//  - a byte-order mark in front changes nothing (Windows editors write one).
#include "FuzzSupport.h"

#include "uCredentials.h"
#include "uDataFolder.h"
#include "uDiagnostic.h"
#include "uSettings.h"

namespace {

// Loads the text as the settings file; returns the file as the store saved it.
std::string LoadAndSave(const std::string& text, std::unique_ptr<TSettings>& store) {
    const std::string file = TFuzzScratch::File(TSettings::kFileName);
    TFuzzScratch::Write(file, text);
    store = std::make_unique<TSettings>(file);
    return TFuzzScratch::Read(file);
}

// The file with every sealed credential replaced by one placeholder: two loads of
// a file without credentials seal the defaults afresh, each with its own nonce.
std::string WithoutSeals(const std::string& text) {
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(pos, end - pos);
        const size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string value = line.substr(eq + 1);
            if (!value.empty() && value.back() == '\n')
                value.pop_back();
            if (TCredentials::IsProtected(value))
                line = line.substr(0, eq + 1) + "<sealed>\n";
        }
        out += line;
        pos = end;
    }
    return out;
}

void CheckSame(const TSettings& a, const TSettings& b) {
    FUZZ_CHECK(a.Language == b.Language && a.LogFileLevel == b.LogFileLevel &&
                   a.CsvFrequency == b.CsvFrequency && a.Declination == b.Declination &&
                   a.Elevation == b.Elevation && a.RainCollectorSize == b.RainCollectorSize,
               "numbers load the same after a save");
    FUZZ_CHECK(a.ComMode == b.ComMode && a.ComPort == b.ComPort && a.ComBaud == b.ComBaud &&
                   a.ComFlow == b.ComFlow && a.TcpAddress == b.TcpAddress && a.TcpPort == b.TcpPort &&
                   a.TcpExtraTime == b.TcpExtraTime && a.SyncTime == b.SyncTime,
               "the connection settings load the same after a save");
    FUZZ_CHECK(a.UnitsTemp == b.UnitsTemp && a.UnitsWind == b.UnitsWind && a.UnitsWindDir == b.UnitsWindDir &&
                   a.UnitsBarometer == b.UnitsBarometer && a.UnitsRain == b.UnitsRain &&
                   a.UnitsRainRate == b.UnitsRainRate && a.UnitsDistance == b.UnitsDistance,
               "units load the same after a save");
    FUZZ_CHECK(a.EmptyValueString == b.EmptyValueString && a.WLLocation == b.WLLocation &&
                   a.WLDataLocation == b.WLDataLocation && a.AprsCallsign == b.AprsCallsign &&
                   a.AprsFilename == b.AprsFilename && a.WunderId == b.WunderId,
               "texts load the same after a save");
    FUZZ_CHECK(a.AprsPasscode == b.AprsPasscode && a.WunderPassword == b.WunderPassword,
               "credentials load the same after a save");
    FUZZ_CHECK(a.AprsLatDegs == b.AprsLatDegs && a.AprsLongSecs == b.AprsLongSecs &&
                   a.AprsLatNorth == b.AprsLatNorth && a.AprsFrequency == b.AprsFrequency &&
                   a.WunderFrequency == b.WunderFrequency && a.WunderEnabled == b.WunderEnabled,
               "upload settings load the same after a save");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Never the user's key: a key file of this run's own.
    TCredentials::Instance().SetKeyFileName(TFuzzScratch::File("credential.key"));
    TDataFolder::SetProgramFolder(TFuzzScratch::Folder().string() + "/");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::unique_ptr<TSettings> first, second;
    const std::string saved = LoadAndSave(text, first);
    FUZZ_CHECK(static_cast<int8_t>(first->LogFileLevel) >= static_cast<int8_t>(TDiagnosticLevel::Warning),
               "the log file gets at least the warnings");
    FUZZ_CHECK(!first->ZeroElevation, "ZeroElevation never survives a load");
    FUZZ_CHECK(first->ComBaud >= 0, "a baud rate is never negative");

    const std::string resaved = LoadAndSave(saved, second);
    CheckSame(*first, *second);
    FUZZ_CHECK(resaved == saved, "saving what was loaded from a saved file writes the same file");

    if (text.compare(0, 3, "\xEF\xBB\xBF") != 0) {
        std::unique_ptr<TSettings> marked;
        const std::string markedSaved = LoadAndSave("\xEF\xBB\xBF" + text, marked);
        CheckSame(*first, *marked);
        FUZZ_CHECK(WithoutSeals(markedSaved) == WithoutSeals(saved), "a byte-order mark changes nothing");
    }
    return 0;
}

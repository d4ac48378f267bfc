// data.csv, barometer.csv and the APRS text file, driven through a fake owner in
// virtual time with hand-built LOOP copies.
#include "ShellFakes.h"
#include "uDataFiles.h"
#include "uWDisplayUtils.h"

#include "BrevioVersion.h"

#include <cmath>
#include <filesystem>
#include <functional>

using namespace shellfakes;

namespace {

const std::string kSampleCsv = "1.00,2026,6,15,12,0,3,5.3,7,225,41,63,71.5,68.2,29.921,12.345,0.10,"
                               "0.0,0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,0.0,512,68.2,0.0,0.0,55,0.04,"
                               "0.0,0.0,0.0,0.0,0.0,0.0";

std::string WithFields(std::string line, std::initializer_list<std::pair<int, std::string>> fields) {
    std::vector<std::string> f = Split(line, ',');
    for (const auto& [number, text] : fields)
        f.at(number - 1) = text;
    line.clear();
    for (size_t i = 0; i < f.size(); ++i)
        line += (i ? "," : "") + f[i];
    return line;
}

} // namespace

class DataFilesTest : public ShellFilesTest {
protected:
    TDataFiles files{host, settings};
};

TEST_F(DataFilesTest, DataCsvLineHoldsEveryFieldWithAPointAndDashesForAbsentValues) {
    struct Case {
        const char* name;
        const char* tz;
        std::function<void(TLoop&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"all present", nullptr, [](TLoop&) {}, kSampleCsv},
        {"outside temperature absent, so wind chill and dew point too", nullptr,
         [](TLoop& l) {
             l.Sensors.TempOut = 165; // the raw 255 of a missing sensor
             l.WindChill = 65535;
             l.DewPoint = 65535;
         },
         WithFields(kSampleCsv, {{14, "--"}, {29, "--"}, {32, "--"}})},
        // After the same absent readings with the usual text: each takes the text now set.
        {"absent values in the text set for them", nullptr,
         [](TLoop& l) {
             l.Sensors.TempOut = 165;
             l.WindChill = 65535;
             l.DewPoint = 65535;
             TWDisplayUtils::SetEmptyValueString("n/a");
         },
         WithFields(kSampleCsv, {{14, "n/a"}, {29, "n/a"}, {32, "n/a"}})},
        {"absent barometer, humidity, wind and solar", nullptr,
         [](TLoop& l) {
             l.AltimeterMADIS = 0;
             l.Sensors.HumOut = 255;
             l.Sensors.WindDir = 65535;
             l.Console.Wind10MinAvg = 255;
             l.Sensors.Solar = 32767;
         },
         WithFields(kSampleCsv, {{8, "--"}, {10, "--"}, {12, "--"}, {15, "--"}, {28, "--"}})},
        {"local time of a zone four hours behind UTC in summer", "EST5EDT,M3.2.0,M11.1.0", [](TLoop&) {},
         WithFields(kSampleCsv, {{5, "8"}})},
        {"seconds rounded across midnight into the next day", nullptr,
         [](TLoop& l) { l.Time = 46188.0 + (86400.0 - 0.4) / 86400.0; },
         WithFields(kSampleCsv, {{4, "16"}, {5, "0"}, {6, "0"}, {7, "0"}})},
        {"all present again", nullptr, [](TLoop&) {}, kSampleCsv},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TEnvScope tz("TZ", c.tz ? c.tz : "UTC0");
        TLoop loop = SampleLoop();
        c.change(loop);
        const std::string line = TDataFiles::DataCsvLine(loop);
        TWDisplayUtils::SetEmptyValueString("--");
        EXPECT_EQ(line, c.expected);
        EXPECT_EQ(Split(line, ',').size(), 39u);
    }
}

TEST_F(DataFilesTest, DataCsvIsReplacedWholeAndNeverGrows) {
    host.Receive(SampleLoop());
    files.WriteDataCsv();
    EXPECT_EQ(ReadFile(work.File("data.csv")), kSampleCsv);

    // A shorter line next: nothing of the longer one may remain behind it.
    TLoop dashed = SampleLoop();
    dashed.Sensors.TempOut = 165;
    dashed.WindChill = dashed.DewPoint = 65535;
    host.Receive(dashed);
    clock.Advance(2000);
    files.WriteDataCsv();
    const std::string expected = TDataFiles::DataCsvLine(dashed);
    EXPECT_LT(expected.size(), kSampleCsv.size());
    EXPECT_EQ(std::filesystem::file_size(work.File("data.csv")), expected.size());
    EXPECT_EQ(ReadFile(work.File("data.csv")), expected);
    EXPECT_FALSE(Exists(work.File("data.csv.tmp")));
}

TEST_F(DataFilesTest, CsvFrequencyDecidesWhichCallsWrite) {
    auto steps = [](uint32_t step, int count) {
        std::vector<uint32_t> v;
        for (int i = 1; i <= count; ++i)
            v.push_back(step * i);
        return v;
    };
    struct Case {
        const char* name;
        bool enabled;
        int32_t frequency;
        std::vector<uint32_t> calls;  // ms after a whole hour
        std::vector<uint32_t> writes; // the calls that write
    };
    const Case cases[] = {
        {"every packet", true, 0, {2300, 4600, 4600, 6900}, {2300, 4600, 4600, 6900}},
        {"switched off", false, 0, {2300, 4600}, {}},
        // The first call is long after the (zero) last write; then the multiples of 5 s.
        {"5 s on the clock", true, 5000, steps(1000, 12), {1000, 5000, 10000}},
        // A pause longer than the period writes at the next call, wherever it falls.
        {"5 s after a pause", true, 5000, {1000, 2000, 9300, 10000, 11000}, {1000, 9300, 10000}},
        {"15 min on the clock", true, 900000, steps(60000, 31), {60000, 900000, 1800000}},
        // A damaged period below one second has no seconds to be a multiple of.
        {"damaged period below a second", true, 500, {100, 200, 800, 900}, {100, 800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts on a whole hour.
        clock.Advance(3600000 - clock.Elapsed() % 3600000);
        host.Receive(SampleLoop());
        settings.WriteDataCSV = c.enabled;
        settings.CsvFrequency = c.frequency;
        TDataFiles caseFiles(host, settings);
        std::vector<uint32_t> written;
        uint32_t at = 0;
        for (uint32_t call : c.calls) {
            clock.Advance(call - at);
            at = call;
            Remove(work.File("data.csv"));
            caseFiles.WriteDataCsv();
            if (Exists(work.File("data.csv")))
                written.push_back(call);
        }
        EXPECT_EQ(written, c.writes);
    }
}

TEST_F(DataFilesTest, DataCsvThatCannotBeReplacedIsReportedAndTriedAgain) {
    host.Receive(SampleLoop());
    std::filesystem::create_directory(work.File("data.csv")); // something that is no file holds the name
    files.WriteDataCsv();
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Could not open file " + work.File("data.csv")), 1)
        << log.Dump();

    Remove(work.File("data.csv"));
    clock.Advance(2500);
    files.WriteDataCsv();
    EXPECT_EQ(ReadFile(work.File("data.csv")), kSampleCsv);
}

// A folder that stays unwritable (an SD card gone read-only) must not flood the
// log: each file is reported once with the system's reason, again after an hour of
// failures, and once more when it can be written again.
TEST_F(DataFilesTest, AFileThatKeepsFailingIsReportedOnceAnHourAndWhenItWorksAgain) {
    struct Case {
        const char* file;
        std::function<void(TDataFiles&, int)> write; // the n-th write of the file
    };
    const Case cases[] = {
        {"data.csv", [](TDataFiles& f, int) { f.WriteDataCsv(); }},
        {"barometer.csv",
         [](TDataFiles& f, int n) {
             f.AppendBarometerLine("LOOP,,ComControl,noGoose," + std::to_string(n));
         }},
        {"aprs.txt",
         [this](TDataFiles& f, int n) {
             host.Vws = "report " + std::to_string(n);
             f.WriteAprsFile();
         }},
    };
    host.Receive(SampleLoop());
    host.HasStation = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        log.Messages.clear();
        TDataFiles caseFiles(host, settings);
        const std::string path = work.File(c.file);
        Remove(path);
        std::filesystem::create_directory(path); // every write of the file fails
        // A write every 2 s for 61 minutes: the first failure and the one an hour later.
        int n = 0;
        for (; n < 61 * 30; ++n) {
            c.write(caseFiles, n);
            clock.Advance(2000);
        }
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, path), 2) << log.Dump();
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Is a directory"), 2) << log.Dump();
        EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "still failing, 1801 failed writes"), 1) << log.Dump();
        EXPECT_EQ(log.Count(path), 2) << log.Dump();

        std::filesystem::remove(path);
        c.write(caseFiles, ++n);
        clock.Advance(2000);
        c.write(caseFiles, ++n);
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        EXPECT_EQ(log.Count(TDiagnosticLevel::Info, "Writing file " + path + " works again"), 1)
            << log.Dump();
        EXPECT_EQ(log.Count(path), 3) << log.Dump();
    }
}

TEST_F(DataFilesTest, BarometerCsvGetsALineOnlyWhenAValueMoved) {
    struct Step {
        const char* name;
        std::function<void(TLoop&)> change; // applied to the packet before
        bool adds;
    };
    const Step steps[] = {
        // The first packet is its own predecessor: nothing moved.
        {"first packet", [](TLoop&) {}, false},
        {"same values", [](TLoop&) {}, false},
        {"barometer up 0.001", [](TLoop& l) { l.Sensors.Barometer += 0.001f; }, true},
        {"virtual temperature within its threshold", [](TLoop& l) { l.BarData.VirtualTemp += 0.04f; }, false},
        {"elevation within its threshold", [](TLoop& l) { l.BarData.Elevation += 0.4f; }, false},
        {"calibration offset 0.001 (10 counts)", [](TLoop& l) { l.BarData.BarCal += 10; }, true},
        {"reduction ratio 0.0004 (4 counts)", [](TLoop& l) { l.BarData.R += 4; }, false},
        {"station pressure", [](TLoop& l) { l.StationPressure -= 0.002f; }, true},
        {"temperature alone is no barometer value", [](TLoop& l) { l.Sensors.TempOut += 3; }, false},
    };
    TLoop loop = SampleLoop();
    size_t lines = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.change(loop);
        host.Receive(loop);
        clock.Advance(2000);
        files.LogBarometerLine();
        const std::string text = ReadFile(work.File("barometer.csv"));
        const size_t now = Split(text, '\n').size() - 1;
        EXPECT_EQ(now, lines + (s.adds ? 1 : 0));
        lines = now;
    }
}

TEST_F(DataFilesTest, BarometerLineFieldByField) {
    TLoop first = SampleLoop();
    host.Receive(first);
    TLoop moved = first;
    moved.Sensors.Barometer = 29.921f;
    host.Receive(moved);
    clock.Advance(3000); // written at 12:00:03
    files.LogBarometerLine();

    const std::string text = ReadFile(work.File("barometer.csv"));
    ASSERT_GE(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    const std::vector<std::string> f = Split(text.substr(0, text.size() - 2), ',');
    ASSERT_EQ(f.size(), 26u) << text;
    const std::vector<std::string> expected = {
        "2026-06-15", "12:00:03", "v" BREVIO_FILE_VERSION,
        "LOOP",       "",         "ComControl",
        "noGoose",    "",         "820",
        "",           "",         "29.123",
        "29.921",     "29.921",   "1.0295",
        "1.0294",     "1.7",      "1.6", // the two reduction ratios and humidity corrections (below)
        "68.2",       "29.918",   "820",
        "54.9",       "66",       "1.2",
        "1.0291",     "-0.012"};
    // The ratios carry up to eight decimals; here their first four, and below the value.
    std::vector<std::string> shown = f;
    for (int i : {14, 15})
        shown[i] = f[i].substr(0, 6);
    EXPECT_EQ(shown, expected);

    // The console's sea-level reduction, worked from its definition for the sample:
    // 820 ft, humidity 63 %, outside 68.2 F, barometer virtual temperature 66 F, C 1.2 F.
    auto humidityCorrection = [](double rh, double tempF) {
        const double t = (tempF - 32) / 1.8;
        const double e = 6.112 * std::exp(17.62 * t / (t + 243.12)) * rh / 100; // Sonntag, hPa
        const double z = 820 * 0.3048;
        return e * (0.10743 + 0.00002225 * z + 0.0000000028322 * z * z);
    };
    auto ratio = [](double columnF, double g) {
        return std::pow(10.0, 820 / (122.8943111 * (columnF + 460 + 0.00275 * 820 / 2 + g)));
    };
    EXPECT_NEAR(std::stod(f[14]), ratio(66 + 1.2, 0), 1e-7);                            // dry, column VT + C
    EXPECT_NEAR(std::stod(f[15]), ratio(66, 1.8 * humidityCorrection(63, 68.2)), 1e-7); // humid, column VT
    EXPECT_NEAR(std::stod(f[16]), humidityCorrection(63, 68.2), 0.05);
    EXPECT_NEAR(std::stod(f[17]), humidityCorrection(63, 66), 0.05);
    EXPECT_EQ(files.LastBarometerLine(), text.substr(text.find("LOOP"), text.size() - 2 - text.find("LOOP")));
}

TEST_F(DataFilesTest, GooseFieldFollowsBarometerUpdates) {
    const struct {
        int32_t updates;
        const char* field;
    } cases[] = {{0, "noGoose"}, {15, "GOOSE:15"}, {60, "GOOSE:60"}};
    for (const auto& c : cases)
        EXPECT_EQ(Split(TDataFiles::BarometerLine(SampleLoop(), c.updates), ',')[3], c.field);
}

TEST_F(DataFilesTest, BarometerLineNotWrittenIsNotRememberedSoItIsWrittenLater) {
    std::filesystem::create_directory(work.File("barometer.csv"));
    files.AppendBarometerLine("LOOP,,ComControl,noGoose");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Could not open file " + work.File("barometer.csv")), 1)
        << log.Dump();
    EXPECT_EQ(files.LastBarometerLine(), "");

    Remove(work.File("barometer.csv"));
    files.AppendBarometerLine("LOOP,,ComControl,noGoose");
    files.AppendBarometerLine("LOOP,,ComControl,noGoose"); // the same line again adds nothing
    const std::string text = ReadFile(work.File("barometer.csv"));
    EXPECT_EQ(Split(text, '\n').size(), 2u) << text;
    EXPECT_NE(text.find(",v" BREVIO_FILE_VERSION ",LOOP,,ComControl,noGoose\r\n"), std::string::npos) << text;
}

TEST_F(DataFilesTest, AprsFileHoldsTheDatedTextAndTheProgramMarkWhenAsked) {
    const std::string vws = "Jun 15 2026 12:00\r\n225/007g012t068r000p000P010h63b10132";
    const struct {
        bool appendId;
        int model;
        std::string expected;
    } cases[] = {
        {true, 2, vws + "wBR1232"},
        {true, 0, vws + "wBR1230"},
        {false, 2, vws},
    };
    host.Vws = vws;
    for (const auto& c : cases) {
        settings.AprsAppendId = c.appendId;
        host.Model = c.model;
        clock.Advance(16000); // past the 15 s rule, so every case writes
        files.WriteAprsFile();
        EXPECT_EQ(ReadFile(work.File("aprs.txt")), c.expected);
    }
}

TEST_F(DataFilesTest, AprsFileWithin15SecondsIsWrittenOnlyWhenItChanged) {
    settings.AprsAppendId = false;
    struct Step {
        uint32_t advanceMs;
        const char* content;
        bool writes;
    };
    const Step steps[] = {
        {1000, "A", true},  {5000, "A", false}, // 5 s later, unchanged
        {1000, "B", true},                      // changed
        {4000, "B", false}, {4000, "", false},  // an empty text never replaces the file within 15 s
        {8000, "B", true},                      // 16 s after the last write: written even though unchanged
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.content) + " after " + std::to_string(s.advanceMs));
        clock.Advance(s.advanceMs);
        host.Vws = s.content;
        Remove(work.File("aprs.txt"));
        files.WriteAprsFile();
        EXPECT_EQ(Exists(work.File("aprs.txt")), s.writes);
    }
}

TEST_F(DataFilesTest, AprsFileHeldByAnotherIsTriedOnceMore300msLater) {
    host.Vws = "report";
    settings.AprsAppendId = false;

    // Held for a moment only: the second try succeeds, nothing is reported.
    std::filesystem::create_directory(work.File("aprs.txt"));
    files.WriteAprsFile();
    EXPECT_TRUE(files.AprsRetryPending());
    clock.Advance(299);
    Remove(work.File("aprs.txt"));
    clock.Advance(1);
    EXPECT_FALSE(files.AprsRetryPending());
    EXPECT_EQ(ReadFile(work.File("aprs.txt")), "report");
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "aprs.txt"), 0) << log.Dump();

    // Held for longer: reported after the second try.
    Remove(work.File("aprs.txt"));
    std::filesystem::create_directory(work.File("aprs.txt"));
    host.Vws = "report 2";
    files.WriteAprsFile();
    clock.Advance(300);
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Could not open file " + work.File("aprs.txt")), 1)
        << log.Dump();
    EXPECT_EQ(files.LastAprsFileText(), "report");

    // A file that does not exist and cannot be made is reported at once.
    settings.AprsFilename = "no-such-folder/aprs.txt";
    host.Vws = "report 3";
    files.WriteAprsFile();
    EXPECT_FALSE(files.AprsRetryPending());
    EXPECT_EQ(
        log.Count(TDiagnosticLevel::Warning, "Could not open file " + work.File("no-such-folder/aprs.txt")),
        1)
        << log.Dump();
}

TEST_F(DataFilesTest, ARelativeAprsFileNameMeansTheDataFolderNotTheWorkingFolder) {
    settings.AprsAppendId = false;
    host.Vws = "report";
    std::filesystem::create_directories(work.File("data/sub"));
    TDataFolder::SetDataFolder(work.File("data"));
    const struct {
        std::string setting, written;
    } cases[] = {
        {"aprs.txt", work.File("data/aprs.txt")},
        {"sub/aprs.txt", work.File("data/sub/aprs.txt")},
        {work.File("elsewhere.txt"), work.File("elsewhere.txt")}, // an absolute name stays
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        settings.AprsFilename = c.setting;
        clock.Advance(16000);
        files.WriteAprsFile();
        EXPECT_EQ(ReadFile(c.written), "report");
    }
    EXPECT_FALSE(Exists(work.File("aprs.txt")));
    EXPECT_FALSE(Exists(work.File("sub")));
}

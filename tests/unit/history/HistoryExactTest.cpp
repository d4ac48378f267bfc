// Rain and wind direction kept exactly: a store of the first schema (rain in
// 0.0001 in, directions in whole degrees) comes forward without losing a
// record or a click, and a real month file's totals are the sum of its clicks.
// Damage inside the file is found, at the open and at a read.
#include "uClimateSummary.h"
#include "uHistoryStore.h"
#include "uTimeUtils.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include "HistoryTestSupport.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The click sizes as the console decoder has them, and in micrometres.
struct TClick {
    const char* Name;
    double Inches;
    int64_t Micrometres;
};
constexpr TClick kClicks[] = {
    {"0.01 in", 0.01, 254}, {"0.2 mm", 0.007874016, 200}, {"0.1 mm", 0.003937008, 100}};

// What the first schema stored for a value: the decoder's float, rounded to the column's unit.
int64_t FirstSchema(double value, double scale) {
    const double v = static_cast<float>(value);
    return std::llround(std::round(v * scale) / scale * scale);
}

// A store as the first schema wrote it, made here by hand.
void MakeFirstSchemaStore(const std::string& path, const std::vector<std::map<std::string, int64_t>>& rows) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "CREATE TABLE archive (time INTEGER PRIMARY KEY, interval INTEGER NOT NULL";
    for (int i = 0; i < kHistoryFieldCount; ++i)
        sql += std::string(", ") + HistoryFieldInfo(static_cast<THistoryField>(i)).Column + " INTEGER";
    sql += "); CREATE TABLE daily (day INTEGER NOT NULL, field TEXT NOT NULL, min REAL, min_time INTEGER,"
           " max REAL, max_time INTEGER, sum REAL NOT NULL, count INTEGER NOT NULL, wind_x REAL, wind_y REAL,"
           " PRIMARY KEY (day, field)) WITHOUT ROWID; PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    for (const auto& row : rows) {
        std::string cols = "interval", vals = "5";
        for (const auto& [c, v] : row) {
            cols += ", " + c;
            vals += ", " + std::to_string(v);
        }
        const std::string ins = "INSERT INTO archive (" + cols + ") VALUES (" + vals + ")";
        ASSERT_EQ(sqlite3_exec(db, ins.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

double Value(const THistoryRecord& r, THistoryField f) {
    return r.Values[static_cast<size_t>(f)];
}

TEST(HistoryExact, AFirstSchemaStoreComesForwardWithEveryClickAndPoint) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    // Per collector a day of records: 1 to 300 clicks, a rate of up to 3000
    // clicks an hour, every one of the 16 points (as whole degrees), and the
    // month file's dash in extra_rad. One record before 1970.
    std::vector<std::map<std::string, int64_t>> rows;
    std::map<int64_t, int64_t> clicksAt;
    std::map<int64_t, double> clickAt;
    for (size_t c = 0; c < std::size(kClicks); ++c)
        for (int k = 0; k < 288; ++k) {
            const int64_t t = kT0 + static_cast<int64_t>(c) * 86400 + (k + 1) * 300;
            const int64_t clicks = (k * 37 + static_cast<int64_t>(c)) % 301;
            const int point = k % 16;
            clicksAt[t] = clicks;
            clickAt[t] = static_cast<double>(kClicks[c].Micrometres);
            rows.push_back(
                {{"time", t},
                 {"rain", FirstSchema(static_cast<double>(clicks) * kClicks[c].Inches, 10000)},
                 {"rain_rate_high", FirstSchema(static_cast<double>(clicks * 10) * kClicks[c].Inches, 10000)},
                 {"wind_speed", 40},
                 {"wind_dir", std::llround(point * 22.5 + 0.001)},
                 {"wind_dir_high", std::llround(((point + 3) % 16) * 22.5 + 0.001)},
                 {"extra_rad", 32768},
                 {"temp_out", 600}});
        }
    rows.push_back({{"time", -86400 * 400}, {"rain", 100}, {"temp_out", 320}});
    MakeFirstSchemaStore(path, rows);

    THistoryStatus status = THistoryStatus::Failed;
    std::string error;
    auto store = THistoryStore::OpenWriter(path, &status, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(status, THistoryStatus::Ok);
    EXPECT_EQ(store->RecordCount(), static_cast<int64_t>(rows.size())) << "no record lost";
    const auto records = store->Records(INT64_MIN, INT64_MAX);
    ASSERT_EQ(records.size(), rows.size());
    EXPECT_EQ(records[0].Time, -86400 * 400) << "a record before 1970 is kept and read";
    EXPECT_DOUBLE_EQ(Value(records[0], THistoryField::Rain), 0.01);
    int64_t pointsSeen = 0;
    for (size_t i = 1; i < records.size(); ++i) {
        const THistoryRecord& r = records[i];
        SCOPED_TRACE(r.Time);
        const double um = Value(r, THistoryField::Rain) * 25400;
        EXPECT_NEAR(um, static_cast<double>(clicksAt[r.Time]) * clickAt[r.Time], 1e-6);
        EXPECT_NEAR(Value(r, THistoryField::RainRateHigh) * 25400,
                    static_cast<double>(clicksAt[r.Time] * 10) * clickAt[r.Time], 1e-6);
        const double dir = Value(r, THistoryField::WindDir);
        EXPECT_DOUBLE_EQ(dir, std::round(dir / 22.5) * 22.5) << "one of the 16 points exactly";
        pointsSeen |= int64_t{1} << static_cast<int>(dir / 22.5);
        EXPECT_TRUE(std::isnan(Value(r, THistoryField::ExtraRad))) << "the dash is no reading";
    }
    EXPECT_EQ(pointsSeen, 0xFFFF);
    EXPECT_DOUBLE_EQ(Value(records[6], THistoryField::WindDir), 112.5);

    // The daily sums are rebuilt from the exact figures.
    for (size_t c = 0; c < std::size(kClicks); ++c) {
        const int64_t day = THistoryStore::LocalDayOf(kT0 + static_cast<int64_t>(c) * 86400 + 300);
        int64_t clicks = 0;
        for (const auto& [t, n] : clicksAt)
            if (THistoryStore::LocalDayOf(t) == day)
                clicks += n;
        const auto days = store->DailySummaries(day, day, {THistoryField::Rain});
        ASSERT_EQ(days.size(), 1u);
        EXPECT_NEAR(days[0].Sum * 25400, static_cast<double>(clicks * kClicks[c].Micrometres), 1e-6)
            << kClicks[c].Name;
    }
    store.reset();
    // Marked as this schema's: a reader takes it, and a second open changes nothing.
    auto reader = THistoryStore::OpenReader(path, &error);
    ASSERT_TRUE(reader) << error;
    const auto again = reader->Records(INT64_MIN, INT64_MAX, {THistoryField::Rain});
    ASSERT_EQ(again.size(), records.size());
    for (size_t i = 0; i < again.size(); ++i)
        EXPECT_EQ(Value(again[i], THistoryField::Rain), Value(records[i], THistoryField::Rain));
}

// 4 KB of garbage over a page in the middle of a store: the check at the open
// finds it (the file is moved aside), and without the check the read that
// meets it says so instead of giving part of the records as all of them.
TEST(HistoryExact, ADamagedPageIsFoundAtTheOpenAndAtTheRead) {
    TTempFolder dir;
    const std::string path = dir.File("history.sqlite");
    {
        auto store = THistoryStore::OpenWriter(path);
        ASSERT_TRUE(store);
        std::mt19937 rng(5);
        std::vector<THistoryRecord> records;
        for (int i = 0; i < 3000; ++i)
            records.push_back(RandomRecord(rng, kT0 + 300 * i));
        ASSERT_EQ(store->Insert(records), THistoryStatus::Ok);
    }
    const auto size = fs::file_size(path);
    ASSERT_GT(size, 16u * 4096);
    {
        std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(static_cast<std::streamoff>(size / 2 / 4096 * 4096));
        std::mt19937 rng(9);
        std::string garbage(4096, '\0');
        for (char& ch : garbage)
            ch = static_cast<char>(rng());
        f.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    }
    const std::string copy = dir.File("copy.sqlite");
    fs::copy_file(path, copy);

    std::string error;
    auto reader = THistoryStore::OpenReader(copy, &error);
    ASSERT_TRUE(reader) << error;
    const auto some = reader->Records(INT64_MIN, INT64_MAX, {THistoryField::TempOut});
    EXPECT_LT(some.size(), 3000u);
    EXPECT_TRUE(reader->IsDamaged());
    EXPECT_FALSE(reader->LastError().empty());
    reader.reset();

    auto unchecked = THistoryStore::OpenWriter(copy, nullptr, &error, 0);
    ASSERT_TRUE(unchecked) << error;
    EXPECT_FALSE(unchecked->IsDamaged());
    unchecked->Records(INT64_MIN, INT64_MAX);
    EXPECT_TRUE(unchecked->IsDamaged());
    unchecked.reset();

    THistoryStatus status = THistoryStatus::Ok;
    auto store = THistoryStore::OpenWriter(path, &status, &error);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(status, THistoryStatus::Damaged);
    EXPECT_EQ(store->AsideReason().rfind("damaged (", 0), 0u) << store->AsideReason();
    EXPECT_TRUE(fs::exists(store->MovedAside()));
    EXPECT_EQ(store->RecordCount(), 0);
    EXPECT_FALSE(store->IsDamaged());
}

// The real month file (a 0.01 in collector), as it is and with its records
// marked as of a 0.2 mm collector: the month's total and every day's amount
// are the sum of the clicks, and the days of rain agree with the amounts printed.
TEST(HistoryExact, ARealMonthFilesTotalsAreTheSumOfItsClicks) {
    struct TCase {
        const char* Name;
        uint16_t Code; // the collector bits of the rain word
        int64_t Micrometres;
    };
    for (const TCase c : {TCase{"0.01 in", 0x1000, 254}, TCase{"0.2 mm", 0x2000, 200}}) {
        SCOPED_TRACE(c.Name);
        TTempFolder dir;
        auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
        ASSERT_TRUE(store);
        TWlkFile wlk;
        ASSERT_TRUE(wlk.Open(2016, 4, std::string(BREVIO_FIXTURES) + "/wlk/"));
        std::vector<THistoryRecord> records;
        std::map<int, int64_t> clicksOfDay;
        int64_t clicks = 0;
        double firstSchemaInches = 0;
        TArchiveDayClock clock;
        for (int day = 1; day <= 31; ++day) {
            const int16_t count = wlk.RecordsInDay(day);
            if (count <= 0 || !wlk.SeekDay(day))
                continue;
            const TDateTime dayDate =
                TDateTimeUtils::Instance().MakeDate(2016, 4, static_cast<uint16_t>(day));
            TWlkWeatherRecord rec;
            for (int k = 0; k < count && wlk.ReadNextData(&rec); ++k) {
                if (rec.DataType() != 1)
                    continue;
                const uint16_t word = static_cast<uint16_t>(rec.Bytes[20] | rec.Bytes[21] << 8);
                const uint16_t relabelled = static_cast<uint16_t>(c.Code | (word & 0x0FFF));
                rec.Bytes[20] = static_cast<uint8_t>(relabelled & 0xFF);
                rec.Bytes[21] = static_cast<uint8_t>(relabelled >> 8);
                TArchiveSample s;
                s.Utc = clock.RecordUtc(dayDate, rec.PackedTime());
                VpU::DecodeArchiveRecord(rec, s.Sensors, s.Extras);
                THistoryRecord r;
                r.Time = UnixSecondsOf(s.Utc);
                r.Interval = s.Extras.Interval;
                r.Values = HistoryValuesOf(s);
                records.push_back(r);
                clicks += word & 0x0FFF;
                clicksOfDay[static_cast<int>(THistoryStore::LocalDayOf(r.Time) -
                                             THistoryStore::DayNumber(2016, 4, 1)) +
                            1] += word & 0x0FFF;
                firstSchemaInches += static_cast<double>(FirstSchema(s.Extras.Rain, 10000)) / 10000;
            }
        }
        ASSERT_EQ(records.size(), 7130u);
        ASSERT_EQ(store->Insert(records), THistoryStatus::Ok);
        ASSERT_GT(clicks, 0);
        const double exact = static_cast<double>(clicks * c.Micrometres) / 25400;
        char want[16];
        std::snprintf(want, sizeof want, "%.2f", exact);
        const std::string text = ClimateSummaryMonth(*store, 2016, 4, TClimateUnits{});
        // The period's line: the 8th word is its rain.
        std::istringstream in(text);
        std::string line, total;
        for (int rules = 0; std::getline(in, line);)
            if (line.rfind("-----", 0) == 0 && ++rules == 2 && std::getline(in, line)) {
                std::istringstream words(line);
                for (int w = 0; w < 8 && words >> total; ++w) {
                }
            }
        EXPECT_EQ(total, want) << text;
        std::printf("[ month 2016-04 as %s ] %lld clicks: exact %.4f in, first schema %.4f in\n", c.Name,
                    static_cast<long long>(clicks), exact, firstSchemaInches);
        // Every day's amount and the count of days of 0.01 in or more beside them.
        int days = 0;
        std::istringstream again(text);
        while (std::getline(again, line)) {
            std::istringstream words(line);
            std::vector<std::string> w;
            for (std::string x; words >> x;)
                w.push_back(x);
            if (w.size() != 13 || w[0].find_first_not_of("0123456789") != std::string::npos)
                continue;
            const int day = std::stoi(w[0]);
            char amount[16];
            std::snprintf(amount, sizeof amount, "%.2f",
                          static_cast<double>(clicksOfDay[day] * c.Micrometres) / 25400);
            EXPECT_EQ(w[8], amount) << "day " << day;
            days += std::stod(w[8]) >= 0.01;
        }
        EXPECT_NE(text.find("Days of rain: " + std::to_string(days) + " (>= 0.01)"), std::string::npos)
            << text;
    }
}

// A day's dominant direction from the console's points as the decoder gives
// them (113 for 112.5): 101 records from the east and 100 from east-south-east
// lean, exactly, to the east (101.2°); 113 in place of 112.5 would tip it to ESE.
TEST(HistoryExact, TheDominantDirectionIsBuiltFromTheExactPoints) {
    TTempFolder dir;
    auto store = THistoryStore::OpenWriter(dir.File("history.sqlite"));
    ASSERT_TRUE(store);
    const int64_t day = 1780272000; // 2026-06-01 00:00 UTC
    std::vector<THistoryRecord> records;
    for (int k = 1; k <= 201; ++k) {
        TArchiveSample s;
        s.Utc = DateTimeOfUnix(day + k * 300);
        s.Extras.Interval = 5;
        s.Sensors.WindSpeed = 5;
        s.Sensors.WindDir = k % 2 ? 90 : 113;
        s.Sensors.TempOut = 60;
        records.push_back({day + k * 300, 5, HistoryValuesOf(s)});
    }
    ASSERT_EQ(store->Insert(records), THistoryStatus::Ok);
    const std::string text = ClimateSummaryMonth(*store, 2026, 6, TClimateUnits{});
    std::istringstream in(text);
    std::string line, dom;
    while (std::getline(in, line))
        if (line.rfind("1 ", 0) == 0)
            dom = line.substr(line.find_last_of(' ') + 1);
    EXPECT_EQ(dom, "E") << text;
}

} // namespace

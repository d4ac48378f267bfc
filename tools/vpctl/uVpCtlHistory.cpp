// vpctl history: the records and climate summaries of Brevio's history store,
// read-only (also while brevio writes to it), and the import of WeatherLink
// month files into it.
#include "uVpCtl.h"

#include "uClimateSummary.h"
#include "uDataFolder.h"
#include "uHistoryHighLow.h"
#include "uHistoryRecords.h"
#include "uHistoryReport.h"
#include "uHistoryStore.h"
#include "uIniFile.h"
#include "uTimeUtils.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>

namespace {

std::string StorePath(const TArgs& a) {
    if (!a.Db.empty())
        return a.Db;
    if (!a.DataDir.empty())
        TDataFolder::SetDataFolder(a.DataDir);
    return TDataFolder::FilePath(THistoryStore::kFileName);
}

// "YYYY-MM-DD" or "YYYY-MM-DD HH:MM" (local time) as Unix seconds; false when it is neither.
bool ParseLocal(const std::string& text, int64_t& utc) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0;
    char tail = 0;
    const int n = std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d%c", &y, &mo, &d, &h, &mi, &tail);
    if (!(n == 3 || n == 5) || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59)
        return false;
    const TDateTime local =
        kUnixEpochDay + static_cast<double>(THistoryStore::DayNumber(y, mo, d)) + (h * 60 + mi) / 1440.0;
    utc = UnixSecondsOf(TRuntime::Clock().LocalToUtc(local));
    return true;
}

std::string LocalStamp(int64_t utc) {
    const TDateTime local = TRuntime::Clock().UtcToLocal(DateTimeOfUnix(utc));
    const int64_t secs = static_cast<int64_t>(std::llround((local - kUnixEpochDay) * 86400.0));
    int y = 0, m = 0, d = 0;
    THistoryStore::CivilDate(secs / 86400 - (secs % 86400 < 0), y, m, d);
    const int64_t s = ((secs % 86400) + 86400) % 86400;
    char b[32];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d", y, m, d, static_cast<int>(s / 3600),
                  static_cast<int>(s / 60 % 60));
    return b;
}

std::string Number(double v, int scale) {
    char b[32];
    // Rain is kept in micrometres (25400 to the inch): six decimals of an inch tell every one apart.
    const int decimals = scale >= 10000 ? 6 : scale >= 1000 ? 3 : scale >= 100 ? 2 : scale >= 10 ? 1 : 0;
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    return b;
}

int Records(const TArgs& a, THistoryStore& store) {
    // Records from before 1970 (a console whose clock was never set) are shown too.
    int64_t from = INT64_MIN, to = INT64_MAX;
    if (!a.From.empty() && !ParseLocal(a.From, from))
        return Fail(kExitUsage, "--from needs \"YYYY-MM-DD[ HH:MM]\", not \"" + a.From + "\"");
    if (!a.To.empty() && !ParseLocal(a.To, to))
        return Fail(kExitUsage, "--to needs \"YYYY-MM-DD[ HH:MM]\", not \"" + a.To + "\"");
    const auto records = store.Records(from, to);
    // A damaged page ends the read early: saying so beats printing part of the history.
    if (store.IsDamaged() || !store.LastError().empty())
        return Fail(kExitFailure, "the history file " + store.Path() + " is damaged (" + store.LastError() +
                                      "); brevio moves it aside and starts a new one when it next opens it");
    if (a.Csv) {
        std::string head = "time,interval";
        for (int f = 0; f < kHistoryFieldCount; ++f)
            head += std::string(",") + HistoryFieldInfo(static_cast<THistoryField>(f)).Column;
        Print(head + "\n");
    }
    for (const THistoryRecord& r : records) {
        std::string line;
        if (a.Csv)
            line = LocalStamp(r.Time) + "," + std::to_string(r.Interval);
        else if (a.Json)
            line = "{\"time\":" + std::to_string(r.Time) + ",\"local\":\"" + LocalStamp(r.Time) +
                   "\",\"interval\":" + std::to_string(r.Interval);
        else
            line = LocalStamp(r.Time) + " interval=" + std::to_string(r.Interval);
        for (int f = 0; f < kHistoryFieldCount; ++f) {
            const THistoryFieldInfo& info = HistoryFieldInfo(static_cast<THistoryField>(f));
            const double v = r.Values[static_cast<size_t>(f)];
            const bool has = HistoryHasValue(v);
            if (a.Csv)
                line += "," + (has ? Number(v, info.Scale) : std::string());
            else if (a.Json)
                line += std::string(",\"") + info.Column + "\":" + (has ? Number(v, info.Scale) : "null");
            else if (has)
                line += std::string(" ") + info.Column + "=" + Number(v, info.Scale);
        }
        Print(line + (a.Json ? "}\n" : "\n"));
    }
    return kExitOk;
}

// "YYYY-MM-DD" as a local day number; false when it is no date.
bool ParseDay(const std::string& text, int64_t& day) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1970 || y > 2200 || m < 1 ||
        m > 12 || d < 1 || d > 31)
        return false;
    day = THistoryStore::DayNumber(y, m, d);
    int yy = 0, mm = 0, dd = 0;
    THistoryStore::CivilDate(day, yy, mm, dd);
    return mm == m && dd == d;
}

int PeriodSummary(const TArgs& a, THistoryStore& store, const TIniFile& ini) {
    THighLows highLows(store, ini.ReadInteger("Station", "RainSeasonStart", 1));
    const int64_t now = UnixSecondsOf(TRuntime::Clock().NowUtc());
    if (a.Period.empty()) {
        int64_t from = 0, to = THistoryStore::LocalDayOf(now + 1);
        if (!ParseDay(a.From, from))
            return Fail(kExitUsage, "--from needs YYYY-MM-DD, not \"" + a.From + "\"");
        if (!a.To.empty() && !ParseDay(a.To, to))
            return Fail(kExitUsage, "--to needs YYYY-MM-DD, not \"" + a.To + "\"");
        if (to < from)
            return Fail(kExitUsage, "--from lies after --to");
        Print(
            HighLowSummaryText(highLows.Days(from, to), HistoryDayText(from) + " to " + HistoryDayText(to)));
        return kExitOk;
    }
    const auto period = HighLowPeriodByName(a.Period);
    if (!period)
        return Fail(kExitUsage,
                    "--period needs today, yesterday, week, month, year, rainyear or all, not \"" + a.Period +
                        "\"");
    Print(HighLowSummaryText(highLows.Period(*period, now), a.Period));
    return kExitOk;
}

int StationRecords(THistoryStore& store) {
    THighLows highLows(store);
    Print(HistoryRecordsText(HistoryRecords(highLows)));
    return kExitOk;
}

// The station header of the climate summaries, from brevio's settings.
TClimateStation StationOf(const TIniFile& ini) {
    TClimateStation st;
    st.Name = ini.ReadString("Station", "StationName", "");
    st.ElevationFeet = ini.ReadInteger("Station", "Elevation", 0);
    const int latD = ini.ReadInteger("APRS", "AprsLatDegs", 0),
              latM = ini.ReadInteger("APRS", "AprsLatMins", 0);
    const int lonD = ini.ReadInteger("APRS", "AprsLongDegs", 0),
              lonM = ini.ReadInteger("APRS", "AprsLongMins", 0);
    st.HasPosition = latD || latM || lonD || lonM;
    st.Latitude = (latD + latM / 60.0 + ini.ReadInteger("APRS", "AprsLatSecs", 0) / 3600.0) *
                  (ini.ReadInteger("APRS", "AprsLatNorth", 1) ? 1 : -1);
    st.Longitude = (lonD + lonM / 60.0 + ini.ReadInteger("APRS", "AprsLongSecs", 0) / 3600.0) *
                   (ini.ReadInteger("APRS", "AprsLongWest", 1) ? -1 : 1);
    return st;
}

int Summary(const TArgs& a, THistoryStore& store) {
    // The owner's units, from brevio's settings in the same data folder.
    const TIniFile ini(TDataFolder::FilePath("Tolvane.ini"));
    if (!a.Period.empty() || !a.From.empty())
        return PeriodSummary(a, store, ini);
    TClimateUnits units;
    units.Temp = ini.ReadInteger("Units", "UnitsTemp", 0) == 1 ? utCelsius : utFahrenheit;
    const int wind = ini.ReadInteger("Units", "UnitsWind", 0);
    units.Wind = wind >= 0 && wind <= uwKnots ? static_cast<TUnitsWind>(wind) : uwMph;
    units.Rain = ini.ReadInteger("Units", "UnitsRain", 0) == 1 ? urMillimeters : urInches;
    int y = 0, m = 0;
    char tail = 0;
    if (!a.Month.empty()) {
        if (std::sscanf(a.Month.c_str(), "%4d-%2d%c", &y, &m, &tail) != 2 || m < 1 || m > 12 || y < 1970)
            return Fail(kExitUsage, "--month needs YYYY-MM, not \"" + a.Month + "\"");
        const std::string text = ClimateSummaryMonth(store, y, m, units);
        if (store.IsDamaged())
            return Fail(kExitFailure,
                        "the history file " + store.Path() + " is damaged (" + store.LastError() + ")");
        Print(ClimateStationHeader(StationOf(ini), units) + text);
        return kExitOk;
    }
    if (!a.Year.empty()) {
        if (std::sscanf(a.Year.c_str(), "%4d%c", &y, &tail) != 1 || y < 1970)
            return Fail(kExitUsage, "--year needs YYYY, not \"" + a.Year + "\"");
        const std::string text = ClimateSummaryYear(store, y, units);
        if (store.IsDamaged())
            return Fail(kExitFailure,
                        "the history file " + store.Path() + " is damaged (" + store.LastError() + ")");
        Print(ClimateStationHeader(StationOf(ini), units) + text);
        return kExitOk;
    }
    return Fail(kExitUsage, "history summary needs --month YYYY-MM, --year YYYY or --period P");
}

int Import(const TArgs& a, const std::string& path) {
    THistoryStatus status = THistoryStatus::Ok;
    std::string error;
    auto store = THistoryStore::OpenWriter(path, &status, &error);
    if (!store)
        return Fail(kExitFailure, "cannot open " + path + " for writing: " + error);
    if (status == THistoryStatus::Damaged)
        std::fprintf(stderr, "vpctl: %s was %s; it is kept as %s\n", path.c_str(),
                     store->AsideReason().c_str(), store->MovedAside().c_str());
    // A month named for the future (or records stamped so) would become the
    // place brevio's next download continues from: those records are refused.
    const int64_t futureLimit =
        UnixSecondsOf(TRuntime::Clock().NowUtc()) + THistoryStore::kFutureMarginSeconds;
    int rc = kExitOk;
    for (size_t i = 1; i < a.Operands.size(); ++i) {
        const std::filesystem::path file(a.Operands[i]);
        std::smatch m;
        const std::string base = file.filename().string();
        if (!std::regex_match(base, m, std::regex(R"((\d{4})-(\d{2})\.wlk)", std::regex::icase))) {
            rc = Fail(kExitFailure, file.string() + ": not a month file name (YYYY-MM.wlk)");
            continue;
        }
        const int year = std::stoi(m[1]), month = std::stoi(m[2]);
        // Said in the file's terms here: the month file reader would only report a failed
        // precondition of its own.
        if (month < 1 || month > 12 || year < 1960 || year > 2100) {
            rc = Fail(kExitFailure, file.string() +
                                        ": not a month file name (YYYY-MM.wlk, a month 01 to 12 of a year "
                                        "1960 to 2100)");
            continue;
        }
        TWlkFile wlk;
        if (!wlk.Open(year, month, file.parent_path().string())) {
            rc = Fail(kExitFailure, "cannot read " + file.string());
            continue;
        }
        std::vector<THistoryRecord> records;
        size_t future = 0;
        TArchiveDayClock clock;
        for (int day = 1; day <= 31; ++day) {
            const int16_t count = wlk.RecordsInDay(day);
            if (count <= 0 || !wlk.SeekDay(day))
                continue;
            TDateTime dayDate = 0;
            try {
                dayDate = TDateTimeUtils::Instance().MakeDate(
                    static_cast<uint16_t>(year), static_cast<uint16_t>(month), static_cast<uint16_t>(day));
            } catch (const std::exception&) {
                continue;
            }
            TWlkWeatherRecord rec;
            for (int k = 0; k < count && wlk.ReadNextData(&rec); ++k) {
                if (rec.DataType() != 1)
                    continue;
                TArchiveSample s;
                s.Utc = clock.RecordUtc(dayDate, rec.PackedTime());
                VpU::DecodeArchiveRecord(rec, s.Sensors, s.Extras);
                THistoryRecord r;
                r.Time = UnixSecondsOf(s.Utc);
                r.Interval = s.Extras.Interval;
                r.Values = HistoryValuesOf(s);
                if (r.Time > futureLimit)
                    ++future;
                else
                    records.push_back(r);
            }
        }
        if (future > 0)
            std::fprintf(
                stderr,
                "vpctl: warning: %s: %zu weather records lie in the future (later than this computer's "
                "clock) and were not imported\n",
                file.string().c_str(), future);
        int inserted = 0;
        const THistoryStatus st = store->Insert(records, &inserted);
        if (st != THistoryStatus::Ok) {
            rc = Fail(kExitFailure, file.string() + ": not imported (" + store->LastError() + ")");
            continue;
        }
        std::fprintf(stderr, "vpctl: %s: %zu weather records, %d new\n", file.string().c_str(),
                     records.size() + future, inserted);
    }
    return rc;
}

} // namespace

int History(const TArgs& a) {
    const std::string path = StorePath(a);
    const std::string sub = a.Operands.empty() ? std::string() : a.Operands[0];
    if (sub == "import-wlk") {
        if (a.Operands.size() < 2)
            return Fail(kExitUsage, "history import-wlk needs one or more month files");
        return Import(a, path);
    }
    if (sub == "export") {
        if (a.Operands.size() > 1)
            return Fail(kExitUsage, "history export takes no file");
        return HistoryExport(a, path);
    }
    if (!sub.empty() && sub != "summary" && sub != "records")
        return Fail(kExitUsage,
                    "unknown history command \"" + sub + "\" (summary, records, import-wlk, export)");
    if (a.Operands.size() > 1)
        return Fail(kExitUsage, "history " + sub + " takes no file");
    std::string error;
    auto store = THistoryStore::OpenReader(path, &error);
    if (!store)
        return Fail(kExitFailure, error);
    if (sub == "records")
        return StationRecords(*store);
    return sub == "summary" ? Summary(a, *store) : Records(a, *store);
}

// Seeding the running statistics from a full WeatherLink month: a 31-day file
// of five-minute records (8,928 weather records, plus the two other records of
// each day) written with the test fixture writer, then opened, searched,
// read record by record, dated in UTC, decoded and added to a TLoopRunning, as
// the station does at its first connection (here every record of the month is
// added, not only the ones the station picks, so this is the upper bound).
// Target: under 20 ms.
#include "../tests/unit/station/WlkFixtureWriter.h"
#include "uFormatSettings.h"
#include "uLoopStats.h"
#include "uTimeUtils.h"
#include "uVirtualClock.h"
#include "uVpUtils.h"
#include "uWlkFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TMonth {
    fs::path dir;
    TMonth() {
        dir = fs::temp_directory_path() / ("brevio_bench_wlk_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        TWlkFixtureWriter::FullMonth(31).Save(TWlkFile::GetFilename(2016, 5, dir.string()));
    }
    ~TMonth() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Reads the whole month into a fresh statistics object; returns the weather records added.
int Seed(const std::string& folder) {
    auto& dt = TDateTimeUtils::Instance();
    TLoopRunning running;
    TWlkFile file;
    TArchiveDayClock dayClock;
    if (!file.Open(2016, 5, folder))
        return -1;
    int added = 0;
    for (int day = 1; day <= 31; ++day) {
        TWlkWeatherRecord rec;
        if (!file.GetWeatherData(day, 0, 1, &rec, false))
            continue;
        const TDateTime dayDate = dt.MakeDate(2016, 5, static_cast<uint16_t>(day));
        do {
            if (rec.DataType() != 1)
                break;
            TSensorData s;
            TArchiveExtras x;
            VpU::DecodeArchiveRecord(rec, s, x);
            running.AddArchive(s, x, dayClock.RecordUtc(dayDate, rec.PackedTime()));
            ++added;
        } while (file.ReadNextData(&rec));
    }
    return added;
}

void BM_SeedFromMonth(benchmark::State& state) {
    TMonth month;
    for (auto _ : state) {
        const int n = Seed(month.dir.string());
        benchmark::DoNotOptimize(n);
    }
    state.counters["records"] = Seed(month.dir.string());
}
BENCHMARK(BM_SeedFromMonth)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The statistics' clock stands just after the month's end, so the last day
    // fills the day-long windows as it would at a real start.
    TVirtualClock clock(EncodeDate(2016, 6, 1) + 0.01);
    clock.Install();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    TMonth month;
    std::vector<double> ms;
    int records = 0;
    for (int i = 0; i < 30; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        records = Seed(month.dir.string());
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
    std::sort(ms.begin(), ms.end());
    std::printf("Seeding from a full month file (%d weather records), 30 runs:\n", records);
    std::printf("  median %.2f ms, slowest %.2f ms (target: < 20 ms)\n", ms[ms.size() / 2], ms.back());
    return 0;
}

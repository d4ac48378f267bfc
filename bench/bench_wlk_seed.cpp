// Seeding the running statistics from a full WeatherLink month: a 31-day file
// of five-minute records (8,928 weather records, plus the two other records of
// each day) written with the test fixture writer, then opened, searched and
// read record by record into the station's own seeder (TArchiveSeeder), which
// dates, picks, decodes and adds them as at the first connection. Timed twice:
// every record of the month offered (the upper bound), and the station's own
// run over yesterday and today. Target: under 20 ms.
#include "../tests/unit/core/station/WlkFixtureWriter.h"
#include "uAccumulator.h"
#include "uArchiveSeed.h"
#include "uFixedPoint.h"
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

// Every weather record of the month through the station's own seeding code,
// into a fresh statistics object; returns the records offered.
int SeedWholeMonth(const std::string& folder) {
    auto& dt = TDateTimeUtils::Instance();
    TLoopRunning running;
    TRunningAverage temp12h(43199, ToFixed(65535.0f));
    TArchiveSeeder seeder(&running, &temp12h, dt.NowLocal());
    TWlkFile file;
    if (!file.Open(2016, 5, folder))
        return -1;
    for (int day = 1; day <= 31; ++day) {
        TWlkWeatherRecord rec;
        if (!file.GetWeatherData(day, 0, 1, &rec, false))
            continue;
        const TDateTime dayDate = dt.MakeDate(2016, 5, static_cast<uint16_t>(day));
        do {
            if (rec.DataType() != 1)
                break;
            seeder.Add(rec, dayDate);
        } while (file.ReadNextData(&rec));
    }
    return seeder.Read();
}

// What the station does at its first connection: yesterday and today from the month files.
int SeedAtConnect(const std::string& folder) {
    TLoopRunning running;
    TRunningAverage temp12h(43199, ToFixed(65535.0f));
    TArchiveSeeder seeder(&running, &temp12h, TDateTimeUtils::Instance().NowLocal());
    seeder.AddMonthFiles(folder);
    return seeder.Read();
}

void BM_SeedFromMonth(benchmark::State& state) {
    TMonth month;
    for (auto _ : state) {
        const int n = SeedWholeMonth(month.dir.string());
        benchmark::DoNotOptimize(n);
    }
    state.counters["records"] = SeedWholeMonth(month.dir.string());
}
BENCHMARK(BM_SeedFromMonth)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

void BM_SeedAtConnect(benchmark::State& state) {
    TMonth month;
    for (auto _ : state) {
        const int n = SeedAtConnect(month.dir.string());
        benchmark::DoNotOptimize(n);
    }
    state.counters["records"] = SeedAtConnect(month.dir.string());
}
BENCHMARK(BM_SeedAtConnect)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond);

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
    const auto report = [&](const char* what, int (*seed)(const std::string&)) {
        std::vector<double> ms;
        int records = 0;
        for (int i = 0; i < 30; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            records = seed(month.dir.string());
            const auto t1 = std::chrono::steady_clock::now();
            ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        std::printf("%s (%d weather records), 30 runs:\n", what, records);
        std::printf("  median %.2f ms, slowest %.2f ms (target: < 20 ms)\n", ms[ms.size() / 2], ms.back());
    };
    report("Seeding every record of a full month file", SeedWholeMonth);
    report("Seeding at connect from the month files (yesterday and today)", SeedAtConnect);
    return 0;
}

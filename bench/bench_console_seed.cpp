// Seeding from the console's own archive: a full ring of 2560 one-minute
// records downloaded with DMPAFT from the in-process simulated console through
// the console client, then given to the station's own seeder (TArchiveSeeder),
// as at the first connection of a station without month files. Time runs on a
// virtual clock, so the link's transmission time (about 70 s at 19200 baud)
// costs nothing: what is measured is the CPU time of the client, the page
// handling and the seeding, plus the simulator answering, an upper bound.
// Target: under 20 ms for downloading and seeding.
#include "uAccumulator.h"
#include "uArchiveSeed.h"
#include "uCommVpSim.h"
#include "uFixedPoint.h"
#include "uLoopStats.h"
#include "uScheduler.h"
#include "uSharedTimer.h"
#include "uTimeUtils.h"
#include "uVirtualClock.h"
#include "uVpClient.h"
#include "uVpSimConsole.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

struct TRun {
    double DownloadMs = 0; // CPU
    double SeedMs = 0;     // CPU
    size_t Records = 0;
    int Seeded = 0;
};

class TRig {
public:
    TRig() : clock(46188.5) {
        clock.Install();
        TSharedTimer::ResetInstance();
        TScheduler::ResetInstance();
        TVpSimOptions o;
        o.ArchiveIntervalMinutes = 1;
        o.ArchivePrefillDays = 2; // 2880 records: the ring has wrapped and is full
        console = std::make_unique<TVpSimConsole>(o);
        TCommVpSim::InstallFactory(*console);
        client = std::make_unique<TVpClient>(TCommSettings::Serial("/dev/ttyUSB0", 19200, false));
        client->Name = "Console";
        client->ExtraTime = 300;
        client->Connect();
        clock.AdvanceUntil([this] { return client->IsConnected(); }, 1000);
    }
    ~TRig() {
        client.reset();
        TCommFactory::Set(nullptr);
        console.reset();
        TSharedTimer::ResetInstance();
        TScheduler::ResetInstance();
    }

    void Data(TVpClient*, const TVpComCommandResult& r) {
        if (r.Status == TVpComResultStatus::MorePackets)
            records += r.Data;
        else
            done = true;
    }

    TRun Run() {
        TRun run;
        records.clear();
        done = false;
        const double t0 = CpuMs();
        client->RequestArchive(0, Bind<&TRig::Data>(this), 2);
        clock.AdvanceUntil([this] { return done; }, 600000, 20);
        const double t1 = CpuMs();
        TLoopRunning running;
        TRunningAverage temp12h(43199, ToFixed(65535.0f));
        TArchiveSeeder seeder(&running, &temp12h, TDateTimeUtils::Instance().NowLocal());
        seeder.AddConsoleRecords(records, 0);
        const double t2 = CpuMs();
        run.DownloadMs = t1 - t0;
        run.SeedMs = t2 - t1;
        run.Records = records.size() / 52;
        run.Seeded = seeder.Read();
        return run;
    }

    TVirtualClock clock;
    std::unique_ptr<TVpSimConsole> console;
    std::unique_ptr<TVpClient> client;
    std::string records;
    bool done = false;
};

void BM_DownloadAndSeedFullRing(benchmark::State& state) {
    TRig rig;
    for (auto _ : state) {
        const TRun run = rig.Run();
        benchmark::DoNotOptimize(run.Seeded);
    }
}
BENCHMARK(BM_DownloadAndSeedFullRing)->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    TRig rig;
    std::vector<TRun> runs;
    for (int i = 0; i < 15; ++i)
        runs.push_back(rig.Run());
    const auto median = [&](double TRun::*field) {
        std::vector<double> v;
        for (const TRun& r : runs)
            v.push_back(r.*field);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("Downloading a full console archive ring (%zu records, %d of them in the last day) and "
                "seeding, 15 runs, CPU time:\n",
                runs.back().Records, runs.back().Seeded);
    std::printf("  download (client + simulated console) median %.2f ms, seeding median %.2f ms, "
                "together %.2f ms (target: < 20 ms)\n",
                median(&TRun::DownloadMs), median(&TRun::SeedMs),
                median(&TRun::DownloadMs) + median(&TRun::SeedMs));
    return 0;
}

// One refresh of the main window after a LOOP packet: every row's text and change
// code computed and set, the statistics rows included, on Qt's offscreen platform.
// The window runs against the in-process console simulator in virtual time, so each
// packet carries the drifting weather of a real stream. The refresh is timed where
// the shell calls it (its packet event), and once more with the paint it causes
// (the posted update requests delivered). A forced refresh (a unit change rewrites
// every text, here alternating the US and the metric set) is timed as well. Prints Google Benchmark's figures
// and the medians (target: a refresh under 1 ms).
#include "frmMain.h"
#include "uCommFactory.h"
#include "uCommVpSim.h"
#include "uDataFolder.h"
#include "uGuiApplication.h"
#include "uLoop.h"
#include "uScheduler.h"
#include "uSettings.h"
#include "uSharedTimer.h"
#include "uShell.h"
#include "uVirtualClock.h"
#include "uVpSimConsole.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct TSamples {
    std::vector<double> Refresh; // microseconds
    std::vector<double> RefreshAndPaint;
    std::vector<double> Forced;
};

double Median(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

double Micros(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::micro>(b - a).count();
}

struct TBench {
    TVirtualClock clock{46188.5};
    TVpSimConsole console;
    fs::path dir;
    std::unique_ptr<TFormMain> form;
    TSamples samples;
    int packets = 0;

    TBench() {
        TScheduler::ResetInstance();
        TSharedTimer::ResetInstance();
        clock.Install();
        dir = fs::temp_directory_path() / ("brevio-bench-refresh-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fs::copy_file(fs::path(BREVIO_DATA_DIR) / "English.ini", dir / "English.ini");
        std::ofstream(dir / "Tolvane.ini")
            << "[Preferences]\nReadMeAtStart=0\nWriteDataCSV=0\n"
               "[COM]\nComMode=0\nAutoConnect=1\n[WeatherLink]\nWLFrequency=0\n";
        TDataFolder::SetDataFolder(dir.string());
        console.Options().LoopIntervalMs = 2000;
        TCommVpSim::InstallFactory(console);
        form = std::make_unique<TFormMain>();
        form->show();
        QCoreApplication::sendPostedEvents();
        // The shell's packet event, timed around the window's refresh.
        form->Shell().OnLoop = TEvent<TShell*, const TLoop*>([this](TShell*, const TLoop*) {
            ++packets;
            const auto a = Clock::now();
            form->RefreshDisplay(false);
            const auto b = Clock::now();
            QCoreApplication::sendPostedEvents();
            const auto c = Clock::now();
            samples.Refresh.push_back(Micros(a, b));
            samples.RefreshAndPaint.push_back(Micros(a, c));
        });
    }
    ~TBench() {
        form.reset();
        TCommFactory::Set(nullptr);
        TScheduler::ResetInstance();
        TSharedTimer::ResetInstance();
        fs::remove_all(dir);
    }

    bool NextPacket() {
        const int want = packets + 1;
        return clock.AdvanceUntil([&] { return packets >= want; }, 30000, 10);
    }
};

TBench* gBench = nullptr;

void BM_RefreshAfterPacket(benchmark::State& state) {
    for (auto _ : state) {
        if (!gBench->NextPacket()) {
            state.SkipWithError("no packet from the simulator");
            break;
        }
        state.SetIterationTime(gBench->samples.Refresh.back() / 1e6);
    }
}

// Flips every unit between the US and the metric set (in memory; the menu would also
// save the file), so each forced refresh rewrites the texts.
void FlipUnits() {
    TSettings& s = TSettings::Instance();
    const bool us = s.UnitsTemp == utFahrenheit;
    s.UnitsTemp = us ? utCelsius : utFahrenheit;
    s.UnitsWind = us ? uwKmh : uwMph;
    s.UnitsBarometer = us ? ubHectoPascal : ubInHg;
    s.UnitsRain = us ? urMillimeters : urInches;
    s.UnitsRainRate = us ? urrMmPerMinute : urrInchPerMinute;
    s.UnitsDistance = us ? udsMeters : udsFeet;
}

void BM_ForcedRefresh(benchmark::State& state) {
    for (auto _ : state) {
        FlipUnits();
        const auto a = Clock::now();
        gBench->form->RefreshDisplay(true);
        const auto b = Clock::now();
        gBench->samples.Forced.push_back(Micros(a, b));
        state.SetIterationTime(Micros(a, b) / 1e6);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    TGuiApplication app(argc, argv);
    TBench bench;
    gBench = &bench;
    // Warm up: connected, streaming, statistics filled for a few minutes.
    for (int i = 0; i < 120; ++i)
        if (!bench.NextPacket()) {
            std::fprintf(stderr, "bench_refresh: the simulated console sent no packets\n");
            return 1;
        }
    bench.samples = {};
    benchmark::RegisterBenchmark("RefreshAfterPacket", BM_RefreshAfterPacket)
        ->UseManualTime()
        ->Iterations(1000);
    benchmark::RegisterBenchmark("ForcedRefresh", BM_ForcedRefresh)->UseManualTime()->Iterations(1000);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const TSamples& s = bench.samples;
    std::printf("refresh after a packet (%zu packets): median %.1f us, p90 %.1f us, max %.1f us\n",
                s.Refresh.size(), Median(s.Refresh), Percentile(s.Refresh, 0.9), Percentile(s.Refresh, 1.0));
    std::printf("refresh and the paint it causes:        median %.1f us, p90 %.1f us, max %.1f us\n",
                Median(s.RefreshAndPaint), Percentile(s.RefreshAndPaint, 0.9),
                Percentile(s.RefreshAndPaint, 1.0));
    std::printf("unit change, every text rewritten:      median %.1f us, p90 %.1f us (%zu runs)\n",
                Median(s.Forced), Percentile(s.Forced, 0.9), s.Forced.size());
    std::printf("target: refresh after a packet under 1000 us median: %s\n",
                Median(s.Refresh) < 1000.0 ? "met" : "NOT met");
    return 0;
}

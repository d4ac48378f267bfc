// One LOOP packet through the station's path: CRC check, decode, derived
// values (Calculate) and the running statistics (AddLoop). Runs in virtual
// time at the console's 2.5 s packet rate, after two simulated days of packets
// so every window - the day-long rain sum included - is at its steady size.
// Rain falls on every fourth packet, which keeps the rain sums busy.
// Prints Google Benchmark's figures and the median of individually timed
// packets (target: under 5 microseconds).
#include "../tests/unit/core/station/LoopPacketBuilder.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uNumUtils.h"
#include "uVirtualClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

// A day of packets with a little variety: temperature, wind, direction,
// barometer and the rain total change from packet to packet.
std::vector<std::string> MakePackets(int count) {
    std::vector<std::string> packets;
    packets.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        TLoopPacketBuilder p;
        p.S16(12, static_cast<int16_t>(600 + (i % 200)))
            .U8(14, static_cast<uint8_t>(i % 25))
            .U16(16, static_cast<uint16_t>((i * 7) % 360))
            .U16(7, static_cast<uint16_t>(29900 + (i / 50) % 100))
            .U16(54, static_cast<uint16_t>(i / 4));
        packets.push_back(p.Bytes());
    }
    return packets;
}

struct TPipeline {
    TVirtualClock clock{46188.5};
    TLoop loop;
    TLoopRunning running;
    TBarData bar;
    float prevYearRain = -1;
    size_t next = 0;
    std::vector<std::string> packets = MakePackets(4 * 34560);

    TPipeline() {
        clock.Install();
        bar.Bar = 29.95f;
        bar.Elevation = 550;
        bar.VirtualTemp = 66;
        bar.C = 1.1f;
        bar.R = 10200;
        for (int i = 0; i < 2 * 34560; ++i)
            Step();
    }

    // Returns false when the CRC fails (never, with these packets).
    bool Step() {
        const std::string& packet = packets[next];
        next = (next + 1) % packets.size();
        if (next == 0)
            prevYearRain = -1; // the rain total starts again with the recorded day
        clock.Advance(2500);
        if (!TNumUtils::CheckCRC(packet, 1, static_cast<int>(packet.size())))
            return false;
        loop.SetData(packet, bar, 0.01f, prevYearRain);
        prevYearRain = loop.Console.RainYear;
        running.AddLoop(loop);
        return true;
    }
};

TPipeline& Pipeline() {
    static TPipeline p;
    return p;
}

void BM_LoopPipeline(benchmark::State& state) {
    TPipeline& p = Pipeline();
    for (auto _ : state) {
        bool ok = p.Step();
        benchmark::DoNotOptimize(ok);
    }
    state.counters["rain24h_samples"] = p.running.Rain24Hr().Count();
}
BENCHMARK(BM_LoopPipeline)->Repetitions(5)->ReportAggregatesOnly(true)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // The median of single packets, each timed on its own.
    TPipeline& p = Pipeline();
    std::vector<double> us;
    const int n = 200000;
    us.reserve(n);
    for (int i = 0; i < n; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        p.Step();
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("LOOP pipeline (CRC, decode, Calculate, AddLoop), %d packets timed one by one:\n", n);
    std::printf(
        "  median %.3f us, 90th percentile %.3f us, 99th percentile %.3f us (target: median < 5 us)\n",
        us[us.size() / 2], us[us.size() * 9 / 10], us[us.size() * 99 / 100]);
    std::printf("  held samples: rain 24 h %d, wind 10 min %d, rain 24 h buffer %zu slots\n",
                p.running.Rain24Hr().Count(), p.running.WindSpeed10Min().Count(),
                p.running.Rain24Hr().Capacity());
    return 0;
}

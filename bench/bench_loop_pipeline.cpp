// One LOOP packet through the station's path: CRC check, decode, derived
// values (Calculate) and the running statistics (AddLoop). Runs in virtual
// time at the console's 2.5 s packet rate, after two simulated days of packets
// so every window - the day-long rain sum included - is at its steady size.
// Rain falls on every fourth packet, which keeps the rain sums busy.
// Prints Google Benchmark's figures and the median of individually timed
// packets (target: under 5 microseconds).
//
// First it prints a digest of everything the path gives (decoded readings, derived
// values, every statistic) over three days of packets that vary far more - absent
// sensors, humidity and wind of every size, the column temperature made from the
// readings - so two builds can be shown to give the very same bits.
#include "../tests/unit/core/station/LoopPacketBuilder.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uNumUtils.h"
#include "uVirtualClock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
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

// FNV-1a over the bytes of each value given.
class TDigest {
public:
    template <typename T> void Add(T value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes)
            mHash = (mHash ^ b) * 1099511628211ull;
    }
    template <typename T, size_t N> void Add(const std::array<T, N>& values) {
        for (const T& v : values)
            Add(v);
    }
    uint64_t Value() const { return mHash; }

private:
    uint64_t mHash = 14695981039346656037ull;
};

void AddLoop(TDigest& d, const TLoop& l) {
    const TSensorData& s = l.Sensors;
    const TLoopConsoleData& c = l.Console;
    d.Add(l.Time);
    d.Add(l.NextRecord);
    d.Add(l.Crc);
    for (float v : {s.Barometer, s.TempIn, s.TempOut, s.WindSpeed, s.UvIndex})
        d.Add(v);
    for (uint8_t v : {s.HumIn, s.HumOut})
        d.Add(v);
    d.Add(s.WindDir);
    d.Add(s.Solar);
    d.Add(s.ExtraTemp);
    d.Add(s.ExtraHum);
    d.Add(s.SoilTemp);
    d.Add(s.LeafTemp);
    d.Add(s.SoilMoisture);
    d.Add(s.LeafWetness);
    for (float v : {c.Wind10MinAvg, c.RainRate, c.RainStorm, c.RainDay, c.RainMonth, c.RainYear, c.EtDay,
                    c.EtMonth, c.EtYear, c.Voltage})
        d.Add(v);
    for (double v : {c.StormStart, c.Sunrise, c.Sunset})
        d.Add(v);
    d.Add(c.BarTrend);
    d.Add(c.AlarmsOutside);
    d.Add(c.AlarmsExtra);
    d.Add(c.AlarmsSoilLeaf);
    for (uint8_t v :
         {c.AlarmsInside, c.AlarmsRain, c.BatteryStatus, c.ForecastIcon, c.ForecastRule, c.RepeaterBattery})
        d.Add(v);
    for (float v : {l.BarData.VirtualTemp, l.BarData.C, l.BarData.Bar, l.BarData.Elevation})
        d.Add(v);
    for (float v : {l.DewPoint, l.HeatIndex, l.Humidex, l.WindChill, l.RainIncrement, l.StationPressure,
                    l.AltimeterASOS, l.AltimeterMADIS, l.SeaLevelPressureM, l.SeaLevelPressureU})
        d.Add(v);
}

void AddStats(TDigest& d, const TLoopRunning& r) {
    TStatsData st;
    r.GetStats(st);
    for (float v : {st.Barometer1MinLow, st.Temp5MinAvg, st.Rain1MinSum, st.Rain1HrSum, st.Rain24HrSum,
                    st.WindSpeed1MinAvg, st.WindSpeed2MinAvg, st.WindSpeed5MinAvg, st.WindSpeed10MinAvg,
                    st.WindGust5MinHi, st.WindGust10MinHi, st.DewPoint1MinAvg, st.StationPressure1MinLow,
                    st.AltimeterASOS1MinLow, st.AltimeterMADIS1MinLow})
        d.Add(v);
    d.Add(st.Humidity1MinAvg);
    for (uint16_t v : {st.WindDir1MinAvg, st.WindDir2MinAvg, st.Solar5MinAvg})
        d.Add(v);
    d.Add(r.Barometer1Min().GetLowTime());
    d.Add(r.WindSpeed10Min().GetHighTime());
    for (bool full : {r.Rain1Min().Full(), r.Rain1Hr().Full(), r.Rain24Hr().Full()})
        d.Add(full);
    d.Add(r.Rain24Hr().Count());
}

// Three days of packets whose readings wander at random (the same every run), with
// now and then an absent sensor or a humidity of 0, 1 or 100; the first half gives the
// reduction parameters as the console reported them, the second makes them from the
// readings and the temperature twelve hours before.
uint64_t ResultsDigest(int& packetCount) {
    TVirtualClock clock{46188.5};
    clock.Install();
    uint32_t x = 2463534242u;
    auto next = [&x](uint32_t n) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x % n;
    };
    const int count = 3 * 34560;
    packetCount = count;
    int temp = 650, hum = 60, wind = 5, dir = 180, bar = 29950, solar = 300, rain = 0;
    TLoop loop;
    TLoopRunning running;
    TBarData barData;
    barData.Bar = 29.95f;
    barData.Elevation = 550;
    barData.VirtualTemp = 66;
    barData.C = 1.1f;
    barData.R = 10200;
    std::vector<float> temps;
    temps.reserve(count);
    float prevYearRain = -1;
    TDigest digest;
    for (int i = 0; i < count; ++i) {
        temp = std::clamp(temp + static_cast<int>(next(5)) - 2, -300, 1200);
        hum = std::clamp(hum + static_cast<int>(next(3)) - 1, 0, 100);
        wind = std::clamp(wind + static_cast<int>(next(5)) - 2, 0, 60);
        dir = (dir + static_cast<int>(next(41)) + 340) % 361;
        bar = std::clamp(bar + static_cast<int>(next(3)) - 1, 28000, 31500);
        solar = std::clamp(solar + static_cast<int>(next(21)) - 10, 0, 1500);
        if (next(7) == 0)
            rain += 1 + static_cast<int>(next(3));
        if (i == count / 3)
            rain = 0; // a new rain year
        TLoopPacketBuilder p;
        p.S16(12, static_cast<int16_t>(next(500) == 0 ? 32767 : temp))
            .U8(33, static_cast<uint8_t>(next(400) == 0 ? 255 : hum))
            .U8(14, static_cast<uint8_t>(next(600) == 0 ? 255 : wind))
            .U8(15, static_cast<uint8_t>(wind / 2 + static_cast<int>(next(3))))
            .U16(16, static_cast<uint16_t>(next(300) == 0 ? 0x7FFF : dir))
            .U16(7, static_cast<uint16_t>(next(800) == 0 ? 0 : bar))
            .U16(44, static_cast<uint16_t>(next(3) == 0 ? 0x7FFF : solar))
            .U16(50, static_cast<uint16_t>(rain % 3000))
            .U16(54, static_cast<uint16_t>(rain))
            .U16(91, static_cast<uint16_t>(500 + i / 34560))
            .U16(93, static_cast<uint16_t>(1900 - i / 34560));
        const std::string packet = p.Bytes();
        clock.Advance(2000 + next(1000));
        if (i % 5000 == 0) {
            barData.VirtualTemp = static_cast<float>(40 + next(50));
            barData.C = static_cast<float>(next(30)) / 10.0f;
        }
        if (!TNumUtils::CheckCRC(packet, 1, static_cast<int>(packet.size())))
            continue;
        if (i < count / 2) {
            loop.SetData(packet, barData, 0.01f, prevYearRain);
        } else {
            const size_t back = 21600; // twelve hours at 2 s
            const float temp12h = temps.size() >= back ? temps[temps.size() - back] : 65535.0f;
            loop.SetDataCalcBar(packet, 0.01f, prevYearRain, temp12h, 550);
        }
        temps.push_back(loop.Sensors.TempOut);
        prevYearRain = loop.Console.RainYear;
        running.AddLoop(loop);
        AddLoop(digest, loop);
        AddStats(digest, running);
    }
    return digest.Value();
}

} // namespace

int main(int argc, char** argv) {
    int digestPackets = 0;
    const uint64_t digest = ResultsDigest(digestPackets);
    std::printf("results digest %016llx over %d packets (decoded, derived and statistics)\n",
                static_cast<unsigned long long>(digest), digestPackets);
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

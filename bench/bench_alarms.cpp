// What the alarms cost per LOOP packet and per ten-second check, with all of them
// switched on, on the production path (TAlarms as the shell drives it): a day of packets
// every 2 s through a drifting temperature that crosses the frost level, so alarms trip,
// clear and are latched along the way. Prints what it measured; nothing is asserted.
#include "BenchShellHost.h"
#include "uAlarms.h"
#include "uLoop.h"
#include "uLoopStats.h"
#include "uSettings.h"
#include "uShellHost.h"
#include "uVirtualClock.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace {

using TClockType = std::chrono::steady_clock;

} // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("brevio-bench-alarms-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    TVirtualClock clock;
    clock.Install();
    {
        TSettings settings((dir / "Tolvane.ini").string());
        for (const TAlarmDef& d : AlarmDefs())
            settings.*d.Enabled = true;
        settings.FrostBelow = 40;
        settings.FrostLatch = 30;
        TBenchHost host;
        host.Connected = true;
        TAlarms alarms(host, settings);
        alarms.DiskFreeMb = [] { return std::optional<double>(5000); };
        alarms.HistoryFailing = [] { return false; };
        alarms.UploadFailures = [](TAlarmId) { return TAlarms::TTryCounts{}; };
        TRxCheck rx; // the console's reception counters, read once a minute as brevio does

        constexpr int kPackets = 43200; // a day at one every 2 s
        TLoop loop;
        loop.Sensors.TempIn = 70;
        loop.Sensors.WindSpeed = 6;
        loop.Console.Voltage = 4.6f;
        double packetSeconds = 0, checkSeconds = 0;
        int checks = 0;
        for (int i = 0; i < kPackets; ++i) {
            const double hours = i * 2.0 / 3600.0;
            loop.Sensors.TempOut = static_cast<float>(40 + 6 * std::sin(hours * 2 * M_PI / 6));
            loop.Sensors.Barometer = static_cast<float>(29.9 + 0.1 * std::sin(hours * 2 * M_PI / 12));
            clock.Advance(2000);
            auto t0 = TClockType::now();
            alarms.LoopReceived(loop);
            packetSeconds += std::chrono::duration<double>(TClockType::now() - t0).count();
            if (i % 30 == 0) {
                const TRxCheck before = rx;
                rx.Received += 29; // 97 % of the packets of a minute
                rx.Missed += 1;
                t0 = TClockType::now();
                alarms.ReceptionCounters(before, rx);
                checkSeconds += std::chrono::duration<double>(TClockType::now() - t0).count();
            }
            if (i % 5 == 0) {
                t0 = TClockType::now();
                alarms.Check();
                checkSeconds += std::chrono::duration<double>(TClockType::now() - t0).count();
                ++checks;
            }
        }
        std::printf("alarms, all %zu on: %.2f us per packet (%d packets), %.2f us per check (%d checks), "
                    "%zu trips and clears kept\n",
                    kAlarmCount, packetSeconds * 1e6 / kPackets, kPackets, checkSeconds * 1e6 / checks,
                    checks, alarms.Recent().size());
    }
    std::filesystem::remove_all(dir);
    return 0;
}

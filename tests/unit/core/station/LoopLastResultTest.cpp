// The derived values of a packet whose inputs equal the last packet's are taken from that
// packet: they must be exactly what a fresh computation gives, whichever single input
// changed in between.
#include "VirtualTime.h"
#include "uLoop.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <thread>
#include <vector>

namespace {

struct TDerived {
    float Values[10];
};

TDerived DerivedOf(const TLoop& l) {
    return {{l.DewPoint, l.HeatIndex, l.Humidex, l.WindChill, l.StationPressure, l.AltimeterASOS,
             l.AltimeterMADIS, l.SeaLevelPressureM, l.SeaLevelPressureU, 0}};
}

// The values as a thread that has computed nothing before gives them.
TDerived Fresh(const TLoop& inputs) {
    TDerived d{};
    std::thread([&] {
        TLoop l = inputs;
        l.Calculate();
        d = DerivedOf(l);
    }).join();
    return d;
}

class LoopLastResultTest : public VirtualTimeTest {};

} // namespace

TEST_F(LoopLastResultTest, EachInputChangedAloneGivesWhatAFreshComputationGives) {
    TLoop base;
    base.Sensors.TempOut = 84.3f;
    base.Sensors.HumOut = 71;
    base.Sensors.Barometer = 29.912f;
    base.Sensors.WindSpeed = 12;
    base.Console.Wind10MinAvg = 9;
    base.BarData.Elevation = 550;
    base.BarData.VirtualTemp = 80;
    base.BarData.C = 1.1f;
    const std::vector<void (*)(TLoop&)> changes = {
        [](TLoop&) {},
        [](TLoop& l) { l.Sensors.TempOut = 84.4f; },
        [](TLoop& l) { l.Sensors.TempOut = -0.0f; },
        [](TLoop& l) { l.Sensors.TempOut = 0.0f; },
        [](TLoop& l) { l.Sensors.HumOut = 72; },
        [](TLoop& l) { l.Sensors.HumOut = 0; }, // no dew point
        [](TLoop& l) { l.Sensors.Barometer = 29.913f; },
        [](TLoop& l) { l.Sensors.Barometer = 0; }, // no barometer
        [](TLoop& l) { l.BarData.Elevation = 5500; },
        [](TLoop& l) { l.BarData.VirtualTemp = 81; },
        [](TLoop& l) { l.BarData.VirtualTemp = 80.4f; }, // rounds to the same column temperature
        [](TLoop& l) { l.BarData.C = 12.0f; },
        [](TLoop& l) { l.Console.Wind10MinAvg = 20; },
        [](TLoop& l) { l.Sensors.TempOut = 40; },
    };
    // Every change after every other, so each group is met both with its last inputs and
    // with one of them changed.
    for (size_t a = 0; a < changes.size(); ++a) {
        for (size_t b = 0; b < changes.size(); ++b) {
            for (size_t step = 0; step < 3; ++step) {
                TLoop l = base;
                changes[step == 1 ? b : a](l);
                l.Calculate();
                const TDerived fresh = Fresh(l);
                const TDerived got = DerivedOf(l);
                for (size_t i = 0; i < 10; ++i)
                    ASSERT_EQ(std::bit_cast<uint32_t>(got.Values[i]),
                              std::bit_cast<uint32_t>(fresh.Values[i]))
                        << "change " << a << " then " << b << ", value " << i;
            }
        }
    }
}

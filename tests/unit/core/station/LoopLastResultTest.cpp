// The derived values of a packet whose inputs equal the last packet's are taken from that
// packet: they must be exactly what a fresh computation gives, whichever single input
// changed in between.
#include "LoopPacketBuilder.h"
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

// Every value the same to the bit (a -0 is not a 0 here); else the first that differs.
testing::AssertionResult SameBits(const TDerived& got, const TDerived& want) {
    for (size_t i = 0; i < std::size(got.Values); ++i) {
        if (std::bit_cast<uint32_t>(got.Values[i]) != std::bit_cast<uint32_t>(want.Values[i]))
            return testing::AssertionFailure()
                   << "value " << i << ": " << got.Values[i] << " (bits " << std::hex
                   << std::bit_cast<uint32_t>(got.Values[i]) << ") where " << std::dec << want.Values[i]
                   << " (bits " << std::hex << std::bit_cast<uint32_t>(want.Values[i]) << ") is due";
    }
    return testing::AssertionSuccess();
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
                ASSERT_TRUE(SameBits(DerivedOf(l), Fresh(l))) << "change " << a << " then " << b;
            }
        }
    }
}

// Each pair of humidity and temperature keeps its results while others come and go, the
// sea-level ratio among them across pressures. Pairs met again after others, pairs that
// share a slot of the store (0 % at 0.0 and at 51.2 °F, 1 % at -33.1 °F), -0 beside 0, an
// absent temperature beside a present pressure and a humidity of 0 must all give exactly
// what a fresh computation gives.
TEST_F(LoopLastResultTest, PairsMetAgainAmongOthersGiveWhatAFreshComputationGives) {
    struct TPair {
        uint8_t RH;
        float T;
    };
    const TPair pairs[] = {{60, 72.5f},  {60, 72.6f}, {0, 0.0f},     {0, 51.2f}, {1, -33.1f},
                           {100, -0.0f}, {100, 0.0f}, {45, 3276.7f}, {71, 84.3f}};
    const float pressures[] = {29.912f, 30.5f, 0.0f};
    // Elevation and column temperature, one of them changed at each step.
    struct TColumn {
        float Elevation;
        float Temperature;
    };
    const TColumn columns[] = {{550.0f, 80.0f}, {5500.0f, 80.0f}, {5500.0f, 40.0f}, {550.0f, 40.0f}};
    TLoop l;
    l.Sensors.WindSpeed = 12;
    l.Console.Wind10MinAvg = 9;
    l.BarData.C = 1.1f;
    for (int round = 0; round < 3; ++round) {
        for (const TPair& pair : pairs) {
            for (const TColumn& column : columns) {
                for (float pressure : pressures) {
                    l.Sensors.HumOut = pair.RH;
                    l.Sensors.TempOut = pair.T;
                    l.Sensors.Barometer = pressure;
                    l.BarData.Elevation = column.Elevation;
                    l.BarData.VirtualTemp = column.Temperature;
                    l.Calculate();
                    ASSERT_TRUE(SameBits(DerivedOf(l), Fresh(l)))
                        << "round " << round << ", " << int(pair.RH) << " % at " << pair.T << " F, "
                        << pressure << " inHg, " << column.Elevation << " ft, column " << column.Temperature
                        << " F";
                }
            }
        }
    }
}

// The station's own column: the humidity correction of each pair is kept per elevation, so
// a pair met again at another elevation, or after pairs that took its slot, must give what
// a thread that has computed nothing before gives.
TEST_F(LoopLastResultTest, ColumnCorrectionOfPairsMetAgainIsWhatAFreshThreadGives) {
    struct TPair {
        uint8_t RH;
        int16_t Tenths;
    };
    const TPair pairs[] = {{78, 721}, {78, 722}, {0, 0}, {0, 512}, {1, -331}, {100, -331}};
    const float elevations[] = {600.0f, 6000.0f};
    TLoop l;
    for (int round = 0; round < 2; ++round) {
        for (const TPair& pair : pairs) {
            for (float elevation : elevations) {
                TLoopPacketBuilder b;
                b.S16(12, pair.Tenths).U8(33, pair.RH);
                const std::string packet = b.Bytes();
                TLoop fresh = l;
                ASSERT_TRUE(l.SetDataCalcBar(packet, 0.01f, -1, 65535, elevation));
                std::thread([&] { fresh.SetDataCalcBar(packet, 0.01f, -1, 65535, elevation); }).join();
                EXPECT_EQ(std::bit_cast<uint32_t>(l.BarData.C), std::bit_cast<uint32_t>(fresh.BarData.C))
                    << "round " << round << ", " << int(pair.RH) << " % at " << pair.Tenths << " tenths, "
                    << elevation << " ft";
                ASSERT_TRUE(SameBits(DerivedOf(l), DerivedOf(fresh)))
                    << "round " << round << ", " << int(pair.RH) << " % at " << pair.Tenths << " tenths, "
                    << elevation << " ft";
            }
        }
    }
}

// The ten-minute average wind of the simulator's LOOP packets is the mean of the speeds its
// packets of the last ten minutes sent, as a console averages what it measured: a reader
// that averages the packets itself gets the same figure.
#include "VirtualTime.h"
#include "uVpSimDate.h"
#include "uVpSimEeprom.h"
#include "uVpSimWeather.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
class VpSimWindAverage : public VirtualTimeTest {};
} // namespace

TEST_F(VpSimWindAverage, IsTheMeanOfTheSpeedsSentInTheLastTenMinutes) {
    for (const uint64_t seed : {1ull, 7ull, 42ull}) {
        SCOPED_TRACE(seed);
        TVpSimEeprom eeprom;
        const TDateTime start = VpSimMake({2026, 7, 15, 13, 0, 0}); // an afternoon: wind
        TVpSimWeather w(seed);
        w.Start(start, eeprom);
        std::vector<int> sent;
        double gapSum = 0; // how far the means lie from whole numbers: the speeds did vary
        TDateTime at = start;
        for (int i = 0; i < 900; ++i) { // half an hour at a packet every 2 s
            at += 2.0 / 86400.0;
            w.Advance(2000, at, eeprom);
            const TVpSimLoopData d = w.NextPacket(at, eeprom);
            sent.push_back(d.WindSpeed);
            // The packets of the last 600 s: this one and the 299 before it.
            const size_t from = sent.size() > 300 ? sent.size() - 300 : 0;
            double sum = 0;
            for (size_t k = from; k < sent.size(); ++k)
                sum += sent[k];
            const double mean = sum / static_cast<double>(sent.size() - from);
            ASSERT_EQ(d.Wind10MinAvg, std::lround(mean)) << "packet " << i;
            // LOOP2 gives the same mean in tenths.
            ASSERT_EQ(w.Loop2Extras(eeprom).Wind10MinAvg, std::lround(mean * 10.0)) << "packet " << i;
            gapSum += std::fabs(mean - std::round(mean));
        }
        EXPECT_GT(gapSum, 0.0); // the speeds did vary
    }
}

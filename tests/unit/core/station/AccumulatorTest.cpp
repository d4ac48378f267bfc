// Sliding-window accumulators in virtual time: defaults, the window edge,
// fullness, late samples, lows and highs across expiry, exact averages with
// ties to even, vector averages of directions, and the memory bound over a
// month of packets and under a flood of them.
#include "VirtualTime.h"
#include "uAccumulator.h"
#include "uTimeUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

class AccumulatorTest : public VirtualTimeTest {
protected:
    AccumulatorTest() { TAccumulator::ForgetFloodReportsForTests(); }
    int64_t Now() { return TUnixTimeUtils::Instance().NowUnix(); }
    void AdvanceSeconds(int s) { clock.Advance(static_cast<uint64_t>(s) * 1000); }
};

TEST_F(AccumulatorTest, EmptyAccumulatorsReportTheirDefault) {
    TAccumulator sum(60, 7);
    TRunningAverage avg(60, 8);
    TRunningVectorAverage dir(60, 9);
    EXPECT_EQ(sum.GetSum(), 7);
    EXPECT_EQ(avg.GetSum(), 8);
    EXPECT_EQ(avg.Average(), 8);
    EXPECT_EQ(avg.GetLow(), 8);
    EXPECT_EQ(avg.GetHigh(), 8);
    EXPECT_EQ(dir.Average(), 9);
    EXPECT_TRUE(sum.HasData());
    EXPECT_FALSE(avg.HasData());
    EXPECT_FALSE(dir.HasData());
    EXPECT_FALSE(sum.Full());
}

TEST_F(AccumulatorTest, TheWindowEdgeAndFullness) {
    TAccumulator a(60, 0);
    a.AddAt(10, Now() - 59);
    EXPECT_FALSE(a.Full());
    a.AddAt(20, Now() - 61); // too old to keep, but proves the data reaches back
    EXPECT_EQ(a.Count(), 1);
    EXPECT_EQ(a.GetSum(), 10);
    EXPECT_TRUE(a.Full());
    // A sample stays while it is strictly later than now - window.
    a.Expire();
    EXPECT_EQ(a.Count(), 1);
    AdvanceSeconds(1);
    a.Expire();
    EXPECT_EQ(a.Count(), 0);
    EXPECT_EQ(a.GetSum(), 0);
    EXPECT_TRUE(a.Full()); // never returns to false

    // Without old samples the window must run its course since creation.
    TAccumulator b(60, 0);
    b.AddAt(1, Now());
    AdvanceSeconds(59);
    b.Expire();
    EXPECT_FALSE(b.Full());
    AdvanceSeconds(1);
    b.Expire();
    EXPECT_TRUE(b.Full());
}

TEST_F(AccumulatorTest, LateSamplesLandInTimeOrder) {
    TAccumulator a(600, 0);
    const int64_t now = Now();
    a.AddAt(100, now - 10);
    a.AddAt(200, now - 5);
    a.AddAt(300, now - 20); // late: goes to the front
    a.AddAt(400, now - 5);  // same time as a held one: goes before it
    a.AddAt(500, now - 7);
    ASSERT_EQ(a.Count(), 5);
    const int64_t times[] = {now - 20, now - 10, now - 7, now - 5, now - 5};
    const TFixed values[] = {300, 100, 500, 400, 200};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(a.GetSampleTime(i), times[i]) << i;
        EXPECT_EQ(a.GetSample(i), values[i]) << i;
    }
    EXPECT_EQ(a.GetSum(), 1500);
    // A late sample older than creation moves the start back.
    EXPECT_EQ(a.StartTime(), now - 20);
    // The oldest expires first.
    AdvanceSeconds(590);
    a.Expire();
    EXPECT_EQ(a.Count(), 3);
    EXPECT_EQ(a.GetSum(), 1100);
}

TEST_F(AccumulatorTest, LowHighAndAverage) {
    TRunningAverage a(60, 0);
    const int64_t now = Now();
    a.AddAt(50000, now - 40);
    a.AddAt(30000, now - 30);
    a.AddAt(30000, now - 20);
    a.AddAt(70000, now - 10);
    EXPECT_EQ(a.GetLow(), 30000);
    EXPECT_EQ(a.GetLowTime(), now - 30); // of equal lows the oldest
    EXPECT_EQ(a.GetHigh(), 70000);
    EXPECT_EQ(a.GetHighTime(), now - 10);
    EXPECT_EQ(a.Average(), 45000);

    // The first 3 leaves: the low is still 3, now of the other sample.
    AdvanceSeconds(30);
    a.Expire();
    EXPECT_EQ(a.Count(), 2);
    EXPECT_EQ(a.GetLow(), 30000);
    EXPECT_EQ(a.GetLowTime(), now - 20);
    // Both 3s gone: recomputed from what is left.
    AdvanceSeconds(10);
    a.Expire();
    EXPECT_EQ(a.GetLow(), 70000);
    EXPECT_EQ(a.GetHigh(), 70000);
    // A new low arriving keeps the cached value current.
    a.AddAt(10000, Now());
    EXPECT_EQ(a.GetLow(), 10000);
    EXPECT_EQ(a.GetHigh(), 70000);
    // The high leaves.
    AdvanceSeconds(11);
    a.Expire();
    EXPECT_EQ(a.GetHigh(), 10000);
}

TEST_F(AccumulatorTest, AverageRoundsExactlyWithTiesToEven) {
    struct Case {
        std::vector<TFixed> values;
        TFixed expected;
    } cases[] = {
        {{1, 2}, 2},    // 1.5
        {{1, 4}, 2},    // 2.5
        {{-1, -2}, -2}, // -1.5
        {{-1, -4}, -2}, // -2.5
        {{1, 1, 2}, 1}, // 1.33
        {{2, 2, 1}, 2}, // 1.67
        {{-7}, -7},
        {{4000000000000000000, 4000000000000000000}, 4000000000000000000}, // no floating point on the way
    };
    for (const auto& c : cases) {
        TRunningAverage a(60, 0);
        for (TFixed v : c.values)
            a.AddAt(v, Now());
        EXPECT_EQ(a.Average(), c.expected) << c.values.size() << " " << c.values[0];
    }
}

TEST_F(AccumulatorTest, VectorAverageOfDirections) {
    struct Case {
        std::vector<double> degrees;
        double expected;
    } cases[] = {
        {{350, 10}, 0},    // not 180
        {{90, 270}, 0},    // cancels: the direction of (0, 0)
        {{359, 0}, 359.5}, // -0.5 becomes 359.5
        {{80, 100}, 90},   {{180, 190, 200}, 190}, {{270}, 270},
    };
    for (const auto& c : cases) {
        TRunningVectorAverage a(60, 65535 * 10000LL);
        for (double d : c.degrees)
            a.AddAt(static_cast<TFixed>(d * 10000), Now());
        const TFixed avg = a.Average();
        EXPECT_GE(avg, 0);
        EXPECT_LT(avg, 3600000);
        EXPECT_NEAR(static_cast<double>(avg), c.expected * 10000, 2) << c.degrees[0];
    }
    // Removing samples takes their terms out again.
    TRunningVectorAverage a(60, 0);
    a.AddAt(900000, Now() - 30);
    a.AddAt(1800000, Now());
    EXPECT_NEAR(static_cast<double>(a.Average()), 1350000, 2);
    AdvanceSeconds(31);
    a.Expire();
    EXPECT_NEAR(static_cast<double>(a.Average()), 1800000, 2);
}

TEST_F(AccumulatorTest, AZeroWindowIsReportedAndStillUsable) {
    TAccumulator a(0, 5);
    EXPECT_TRUE(log.Has("TAccumulator.Create: PreCondition 1 failed")) << log.Dump();
    a.AddAt(1, Now());
    EXPECT_EQ(a.Count(), 0); // nothing lies inside an empty window
    EXPECT_EQ(a.GetSum(), 5);
}

TEST_F(AccumulatorTest, GetSampleOutsideTheHeldSamplesIsAPreconditionNotACrash) {
    TAccumulator a(60, 5);
    EXPECT_EQ(a.GetSample(0), 5);
    EXPECT_TRUE(log.Has("TAccumulator.GetSample(int): PreCondition 1 failed"));
}

// A month of packets every 2.5 s into day-long windows: the samples held never
// exceed what the window allows, the buffer stops growing after the first day,
// and the running sums, lows and highs still equal those of the held samples.
TEST_F(AccumulatorTest, MemoryStaysBoundedOverAMonthOfPackets) {
    TRunningAverage day(86400, 0);
    TRunningVectorAverage dir(120, 0);
    const int perDay = 86400 * 2 / 5;
    const int maxHeld = perDay + 1;
    size_t capacityAfterFirstDay = 0;
    for (int64_t i = 0; i < 30LL * perDay; ++i) {
        const TFixed v = (i * 7919) % 100000 - 30000; // 64-bit: i * 7919 passes 2^31
        day.Add(v, clock.NowUtc());
        dir.Add((i % 360) * 10000LL, clock.NowUtc());
        ASSERT_LE(day.Count(), maxHeld);
        if (i == perDay + 10)
            capacityAfterFirstDay = day.Capacity();
        clock.Advance(2500);
    }
    EXPECT_GE(day.Count(), perDay - 1);
    EXPECT_LE(day.Capacity(), 2u * static_cast<size_t>(maxHeld));
    EXPECT_EQ(day.Capacity(), capacityAfterFirstDay);
    EXPECT_LE(dir.Count(), 49);
    EXPECT_LE(dir.Capacity(), 2u * 49u);
    TFixed sum = 0, low = day.GetSample(0), high = low;
    for (int i = 0; i < day.Count(); ++i) {
        sum += day.GetSample(i);
        low = std::min(low, day.GetSample(i));
        high = std::max(high, day.GetSample(i));
        if (i > 0) {
            ASSERT_LE(day.GetSampleTime(i - 1), day.GetSampleTime(i));
        }
    }
    EXPECT_EQ(day.GetSum(), sum);
    EXPECT_EQ(day.GetLow(), low);
    EXPECT_EQ(day.GetHigh(), high);
}

// Late and on-time samples in random order against a plain model of the
// window: the held samples, their order, sum, low and high always agree, also
// while the ring buffer wraps round and grows. At real rates (a sample every
// second or two) the model keeps every sample; when samples flood in, the
// model keeps the newest two per second of window, as the accumulator must.
TEST_F(AccumulatorTest, AgreesWithASimpleModelUnderLateSamplesAndExpiry) {
    struct Case {
        int32_t window;
        int maxAdvance; // seconds between steps: 0 .. maxAdvance - 1
        int perStep;    // samples offered per step
        int steps;
    } cases[] = {
        {20, 3, 1, 20000}, // about one a second: never near the bound
        {60, 5, 1, 10000}, // about one in two seconds, as a console sends
        {20, 2, 12, 4000}, // a flood: the bound of 40 decides what stays
        {5, 1, 3, 3000},   // everything in one second, late ones included
    };
    for (const Case& c : cases) {
        std::mt19937 rnd(7);
        TRunningAverage a(c.window, 0);
        const size_t bound = static_cast<size_t>(c.window) * 2;
        std::vector<TAccumulatorSample> model; // in time order, equal times newest first
        bool bounded = false;
        for (int step = 0; step < c.steps; ++step) {
            AdvanceSeconds(static_cast<int>(rnd() % static_cast<unsigned>(c.maxAdvance)));
            const int64_t now = Now();
            for (int k = 0; k < c.perStep; ++k) {
                // Some already too old for the window.
                const int64_t time = now - static_cast<int64_t>(rnd() % static_cast<unsigned>(c.window + 6));
                const TFixed value = static_cast<TFixed>(rnd() % 1000) - 500;
                a.AddAt(value, time);
                if (time > now - c.window) {
                    std::erase_if(model,
                                  [&](const TAccumulatorSample& s) { return s.Time <= now - c.window; });
                    auto at = std::find_if(model.begin(), model.end(),
                                           [&](const TAccumulatorSample& s) { return s.Time >= time; });
                    model.insert(at, {time, value});
                    if (model.size() > bound) {
                        model.erase(model.begin());
                        bounded = true;
                    }
                }
            }
            if (step % 7 == 0) {
                a.Expire();
                std::erase_if(model, [&](const TAccumulatorSample& s) { return s.Time <= now - c.window; });
            }
            ASSERT_EQ(a.Count(), static_cast<int32_t>(model.size())) << c.window << " step " << step;
            ASSERT_LE(a.Capacity(), bound) << c.window;
            TFixed sum = 0;
            for (size_t i = 0; i < model.size(); ++i) {
                ASSERT_EQ(a.GetSampleTime(static_cast<int32_t>(i)), model[i].Time)
                    << c.window << " step " << step;
                ASSERT_EQ(a.GetSample(static_cast<int32_t>(i)), model[i].Value)
                    << c.window << " step " << step;
                sum += model[i].Value;
            }
            if (!model.empty()) {
                ASSERT_EQ(a.GetSum(), sum) << c.window << " step " << step;
                const auto [lo, hi] = std::minmax_element(model.begin(), model.end(),
                                                          [](auto& x, auto& y) { return x.Value < y.Value; });
                ASSERT_EQ(a.GetLow(), lo->Value) << c.window << " step " << step;
                ASSERT_EQ(a.GetHigh(), hi->Value) << c.window << " step " << step;
            }
        }
        // The bound is reached exactly when samples flood in, and said so in the log.
        const bool flood = c.perStep > 1;
        EXPECT_EQ(bounded, flood) << c.window;
        EXPECT_EQ(log.Has("Readings arrive faster than any console sends them: the " +
                          std::to_string(c.window) + " s statistics keep only the newest " +
                          std::to_string(bound)),
                  flood)
            << log.Dump();
    }
}

// A day-long window fed a packet every millisecond for two minutes: the held
// samples and the buffer stop at two per second of window, and the low, high
// and average follow the newest readings rather than freezing at old ones.
TEST_F(AccumulatorTest, AFloodOfPacketsStaysWithinTheBound) {
    TRunningAverage day(86400, 0);
    for (int ms = 0; ms < 240000; ++ms) {
        // The first half of the flood reads 10, the second half 20.
        day.Add(ms < 120000 ? 100000 : 200000, clock.NowUtc());
        clock.Advance(ms % 2 == 0 ? 0 : 1);
    }
    EXPECT_EQ(day.Count(), day.MaxSamples());
    EXPECT_EQ(day.MaxSamples(), 172800);
    EXPECT_LE(day.Capacity(), 172800u);
    EXPECT_EQ(day.GetHigh(), 200000);
    EXPECT_EQ(day.GetLow(), 100000);
    EXPECT_GT(day.Average(), 150000); // the newest half outweighs what is left of the old
    EXPECT_EQ(day.GetSum(), 100000LL * (172800 - 120000) + 200000LL * 120000);
}

} // namespace

// A link that floods keeps flooding the statistics of every station built after a
// reconnect: the warning is given once per run for each window length, not by each window.
TEST_F(AccumulatorTest, AFloodIsSaidOncePerRunForEachWindowLength) {
    for (int station = 0; station < 3; ++station) {
        TRunningAverage oneMinute(60, 0), alsoOneMinute(60, 0), tenMinutes(600, 0);
        for (int i = 0; i < 3000; ++i) {
            const int64_t now = Now();
            oneMinute.AddAt(i, now);
            alsoOneMinute.AddAt(i, now);
            tenMinutes.AddAt(i, now);
        }
        AdvanceSeconds(5);
    }
    EXPECT_EQ(log.Count(TDiagnosticLevel::Warning, "Readings arrive faster than any console sends them"), 2)
        << log.Dump();
    EXPECT_EQ(log.Count("the 60 s statistics keep only the newest 120"), 1);
    EXPECT_EQ(log.Count("the 600 s statistics keep only the newest 1200"), 1);
}

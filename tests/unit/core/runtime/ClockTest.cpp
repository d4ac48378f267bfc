// The pure time conversions of the clock seam.
#include "VirtualTime.h"
#include "uClock.h"

#include <gtest/gtest.h>

namespace {

TEST(ClockConversions, MillisecondsOfDayCountWholeMilliseconds) {
    const struct {
        TDateTime Time;
        int64_t Ms;
    } cases[] = {
        {46188.0, 0},
        {46188.5, 43200000},
        {46188.0 + 1234567.0 / 86400000.0, 1234567},
        // A minute boundary held as a fraction just below it is still that minute.
        {46188.0 + (60000.0 - 1e-6) / 86400000.0, 60000},
        // A hair below the next midnight belongs to the next day's start, not to a 24th hour.
        {46188.0 + (86400000.0 - 1e-4) / 86400000.0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MillisecondsOfDay(c.Time), c.Ms) << c.Time;
}

class LocalMillisecondsOfDayTest : public VirtualTimeTest {};

TEST_F(LocalMillisecondsOfDayTest, FollowTheLocalClock) {
    // The default start is 12:00:00 UTC; the tests run in UTC.
    EXPECT_EQ(LocalMillisecondsOfDay(), 43200000);
    clock.Advance(61500);
    EXPECT_EQ(LocalMillisecondsOfDay(), 43261500);
}

} // namespace

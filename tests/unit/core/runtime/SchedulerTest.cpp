// The wall-clock scheduler in virtual time: due times, catch-up after a stalled
// beat, long stalls, a clock set back, and changes made from inside a callback.
#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {
// 2026-06-15 00:00:00 UTC as Unix seconds; the fixture starts at 12:00:00 that day.
const int64_t kDay = UnixSecondsOf(46188.0);
int64_t At(int h, int m, int s, int day = 0) {
    return kDay + day * 86400 + h * 3600 + m * 60 + s;
}

class SchedulerTest : public VirtualTimeTest {
protected:
    TScheduler& sched() { return TScheduler::Instance(); }
    // Records the second (Unix) each named schedule was called for.
    TScheduleEvent Rec(const std::string& name) {
        return TScheduleEvent([this, name](TScheduler* sender, TDateTime time) {
            EXPECT_EQ(sender, &sched());
            calls[name].push_back(UnixSecondsOf(time));
        });
    }
    std::vector<int64_t> Seconds(std::initializer_list<int> secondsAfterNoon) {
        std::vector<int64_t> out;
        for (int s : secondsAfterNoon)
            out.push_back(At(12, 0, 0) + s);
        return out;
    }
    std::map<std::string, std::vector<int64_t>> calls;
    int owner = 0;
};

// Two routines of one class, for removal by routine.
struct TTwoHandlers {
    std::vector<std::string>* Log = nullptr;
    TScheduler* Sched = nullptr;
    void A(TScheduler*, TDateTime) { Log->push_back("A"); }
    void B(TScheduler*, TDateTime) {
        Log->push_back("B");
        Sched->RemoveCallback(RoutineOf<&TTwoHandlers::A>());
    }
};
} // namespace

TEST_F(SchedulerTest, NextDueIsTheFirstMultipleAfterTheBasePlusTheOffset) {
    struct {
        int32_t Period, Offset;
        int64_t Base, Due;
    } cases[] = {
        {120, 10, At(12, 0, 5), At(12, 2, 10)}, // not 12:00:10: counted from the multiple after the base
        {120, 10, At(11, 59, 55), At(12, 0, 10)},
        {900, -30, At(12, 14, 40), At(12, 29, 30)}, // 12:14:30 is not after the base
        {900, -30, At(12, 14, 29), At(12, 14, 30)},
        {900, -30, At(12, 14, 30), At(12, 29, 30)},
        {3600, -45, At(12, 0, 0), At(12, 59, 15)},
        {86400, 3600, At(12, 0, 0), At(1, 0, 0, 1)},
        {86400, 3600, At(0, 30, 0), At(1, 0, 0, 1)}, // the multiple after 00:30 is midnight tomorrow
        {1, 0, At(12, 0, 0), At(12, 0, 1)},
    };
    for (const auto& c : cases) {
        TScheduleListener s;
        s.Period = c.Period;
        s.Offset = c.Offset;
        EXPECT_EQ(TScheduler::NextDue(s, c.Base), c.Due)
            << c.Period << "/" << c.Offset << " at " << c.Base - kDay;
    }
}

TEST_F(SchedulerTest, FirstCallAtTheDueSecondWithItsTimeAndBeatOnlyWhileScheduled) {
    EXPECT_EQ(TSharedTimer::Instance().Count(), 1u);
    clock.Advance(5000); // 12:00:05
    sched().AddSchedule(&owner, 120, CatchUpOnce, 10, Rec("rx"));
    sched().AddSchedule(&owner, 0, OnTimeOnly, 0, Rec("period0")); // a period of 0 becomes 1
    sched().AddSchedule(nullptr, 1, CatchUpOnce, 0, Rec("ignored"));
    sched().AddSchedule(&owner, 1, CatchUpOnce, 0, TScheduleEvent());
    EXPECT_EQ(sched().Count(), 2u);
    EXPECT_EQ(TSharedTimer::Instance().Count(), 2u) << "keep-alive + the beat";

    clock.Advance(124000); // 12:02:09
    EXPECT_TRUE(calls["rx"].empty());
    EXPECT_EQ(calls["period0"].size(), 124u);
    clock.Advance(1000);
    EXPECT_EQ(calls["rx"], std::vector<int64_t>{At(12, 2, 10)});
    clock.Advance(120000);
    EXPECT_EQ(calls["rx"], (std::vector<int64_t>{At(12, 2, 10), At(12, 4, 10)}));

    sched().RemoveSchedules(&owner);
    EXPECT_EQ(sched().Count(), 0u);
    EXPECT_EQ(TSharedTimer::Instance().Count(), 1u) << "the beat stops with the last schedule";
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

// Schedules minutes apart must not wake the program every second: the beat sleeps
// until the due second (at most kMaxSleepMs at a time), and a wall clock set
// forward meanwhile is noticed within that.
TEST_F(SchedulerTest, TheBeatSleepsUntilTheNextDueSecond) {
    int beats = 0;
    IPlatformTimer& platform = TSharedTimer::Instance().Timer();
    auto tick = platform.OnTimer;
    platform.OnTimer = [&]() {
        ++beats;
        tick();
    };
    clock.Advance(5000); // 12:00:05
    sched().AddSchedule(&owner, 120, CatchUpOnce, 10, Rec("rx"));
    EXPECT_EQ(platform.Interval(), TScheduler::kMaxSleepMs);
    clock.Advance(124000); // 12:02:09
    EXPECT_TRUE(calls["rx"].empty());
    const int sleeps = 124000 / TScheduler::kMaxSleepMs; // the last one ended at 12:02:05
    EXPECT_EQ(beats, sleeps);
    // The last sleep, from the beat at 12:02:05, ends 20 ms into second 12:02:10,
    // which begins at 12:02:09.500 (seconds are rounded).
    EXPECT_EQ(platform.Interval(), 4520u);
    clock.Advance(1000);
    EXPECT_EQ(calls["rx"], std::vector<int64_t>{At(12, 2, 10)});
    EXPECT_EQ(beats, sleeps + 1);

    // 12:02:10, set forward to 12:30:00: the 12:04:10 call is overdue and comes with
    // the next beat, at most kMaxSleepMs later (for the second that was due).
    clock.SetUtc(DateTimeOfUnix(At(12, 30, 0)));
    clock.Advance(TScheduler::kMaxSleepMs);
    EXPECT_EQ(calls["rx"], (std::vector<int64_t>{At(12, 2, 10), At(12, 4, 10)}));
    clock.Advance(120000);
    EXPECT_EQ(calls["rx"].back(), At(12, 32, 10)) << "re-armed from the new clock";
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(SchedulerTest, CatchUpAfterTheBeatWasHeldUpFiveSeconds) {
    sched().AddSchedule(&owner, 3, CatchUpOnce, 0, Rec("once"));
    sched().AddSchedule(&owner, 1, CatchUpEach, 0, Rec("each"));
    sched().AddSchedule(&owner, 3, OnTimeOnly, 0, Rec("ontime3"));
    sched().AddSchedule(&owner, 1, OnTimeOnly, 0, Rec("ontime1"));
    clock.Advance(1000); // second 1 processed on time
    clock.Stall(5000);   // the main thread is blocked until second 6
    clock.Advance(0);    // the overdue beat runs now and processes seconds 2..6
    // Mode 1: once, for its due second 3; re-armed from the current second (due 9, not 6).
    EXPECT_EQ(calls["once"], Seconds({3}));
    EXPECT_EQ(calls["each"], Seconds({1, 2, 3, 4, 5, 6}));
    // Mode 0: its due second 3 was a catch-up second; it is called once, at the current one.
    EXPECT_EQ(calls["ontime3"], Seconds({6}));
    EXPECT_EQ(calls["ontime1"], Seconds({1, 6}));

    clock.Advance(3000);
    EXPECT_EQ(calls["once"], Seconds({3, 9}));
    EXPECT_EQ(calls["each"], Seconds({1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(calls["ontime3"], Seconds({6, 9}));
    EXPECT_EQ(calls["ontime1"], Seconds({1, 6, 7, 8, 9}));
}

TEST_F(SchedulerTest, AStallOfMoreThanADayIsNotReplayed) {
    sched().AddSchedule(&owner, 1, CatchUpOnce, 0, Rec("once"));
    sched().AddSchedule(&owner, 1, CatchUpEach, 0, Rec("each"));
    sched().AddSchedule(&owner, 1, OnTimeOnly, 0, Rec("ontime"));
    sched().AddSchedule(&owner, 86400, CatchUpOnce, 3600, Rec("daily"));
    clock.Advance(1000);
    clock.Stall(2 * 86400000ull + 5000); // asleep until day 2, 12:00:06
    clock.Advance(0);
    // Only the one second after the last processed one, with its old time.
    EXPECT_EQ(calls["once"], Seconds({1, 2}));
    EXPECT_EQ(calls["each"], Seconds({1, 2}));
    EXPECT_EQ(calls["ontime"], Seconds({1}));
    EXPECT_TRUE(calls["daily"].empty());

    clock.Advance(1000); // day 2, 12:00:07: the current second again
    const int64_t now = At(12, 0, 7, 2);
    EXPECT_EQ(calls["once"].back(), now);
    EXPECT_EQ(calls["each"].back(), now);
    EXPECT_EQ(calls["ontime"].back(), now);
    EXPECT_EQ(calls["daily"], std::vector<int64_t>{now}) << "the missed day 1 01:00 fires once";
    clock.Advance(86400000);
    EXPECT_EQ(calls["daily"], (std::vector<int64_t>{now, At(1, 0, 0, 3)}));
}

TEST_F(SchedulerTest, SchedulesFollowAClockSetBack) {
    sched().AddSchedule(&owner, 1, CatchUpOnce, 0, Rec("beat"));
    sched().AddSchedule(&owner, 900, CatchUpOnce, -30, Rec("bar"));
    clock.Advance(10000); // 12:00:10
    ASSERT_EQ(calls["beat"].size(), 10u);

    clock.SetUtc(clock.NowUtc() - 1.0 / 24); // 11:00:10
    clock.Advance(1000);                     // 11:00:11: the clock went back; nothing is processed
    EXPECT_EQ(calls["beat"].size(), 10u);
    clock.Advance(1000);
    EXPECT_EQ(calls["beat"].back(), At(11, 0, 12)) << "the beat goes on under the new clock";
    clock.Advance(14 * 60000 + 18000); // 11:14:30
    EXPECT_EQ(calls["bar"], std::vector<int64_t>{At(11, 14, 30)});

    // Set back by one second, the next beat finds the same second again: nothing is
    // processed twice.
    const size_t before = calls["beat"].size();
    clock.SetUtc(clock.NowUtc() - 1.0 / 86400);
    clock.Advance(1000);
    clock.Advance(1000);
    EXPECT_EQ(calls["beat"].size(), before + 1);
    EXPECT_TRUE(log.Messages.empty()) << log.Dump();
}

TEST_F(SchedulerTest, CallbacksMayRemoveSchedulesDuringATick) {
    std::vector<std::string> order;
    TTwoHandlers h{&order, &sched()};
    sched().AddSchedule(&owner, 1, CatchUpOnce, 0, Bind<&TTwoHandlers::A>(&h));
    sched().AddSchedule(&owner, 1, CatchUpOnce, 0, Bind<&TTwoHandlers::B>(&h));
    clock.Advance(1000);
    // The walk goes from the last schedule to the first: B runs first and removes A.
    EXPECT_EQ(order, std::vector<std::string>{"B"});
    EXPECT_EQ(sched().Count(), 1u);

    // A schedule that removes every schedule of its owner, itself included, from its callback.
    int other = 0;
    sched().AddSchedule(&other, 1, CatchUpOnce, 0, TScheduleEvent([&](TScheduler*, TDateTime) {
        order.push_back("last");
        sched().RemoveSchedules(&owner);
        sched().RemoveSchedules(&other);
    }));
    clock.Advance(1000);
    EXPECT_EQ(order, (std::vector<std::string>{"B", "last"}));
    EXPECT_EQ(sched().Count(), 0u);
    EXPECT_EQ(TSharedTimer::Instance().Count(), 1u);
    clock.Advance(5000);
    EXPECT_EQ(order.size(), 2u);
}

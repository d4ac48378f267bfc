// The shared timer in virtual time: tolerance, one-shots, owner rules, changes
// made from inside a tick, and the 32-bit tick wrapping round.
#include "VirtualTime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
class SharedTimerTest : public VirtualTimeTest {
protected:
    TSharedTimer& timer() { return TSharedTimer::Instance(); }
    // A callback that records its name and the tick it ran at.
    TNotifyEvent Rec(const std::string& name) {
        return TNotifyEvent([this, name](void* sender) {
            EXPECT_EQ(sender, &timer());
            calls.push_back(name);
            ticks.push_back(clock.TickCount());
        });
    }
    std::vector<std::string> calls;
    std::vector<uint32_t> ticks;
    int owner = 0;
};
} // namespace

TEST_F(SharedTimerTest, RepeatingTimerFiresUpTo10msEarlyAndReArmsFromThatTick) {
    struct {
        uint32_t TickAt; // when another registration makes the platform timer tick
        bool Fires;
    } cases[] = {{995, true}, {990, true}, {989, false}, {985, false}};
    for (const auto& c : cases) {
        TSharedTimer::ResetInstance();
        calls.clear();
        ticks.clear();
        const uint32_t start = clock.TickCount();
        timer().AddTimer(&owner, 1000, false, Rec("repeat"));
        timer().AddTimer(&owner, c.TickAt, true, TNotifyEvent([](void*) {}));
        clock.Advance(c.TickAt);
        ASSERT_EQ(calls.size(), c.Fires ? 1u : 0u) << "tick at " << c.TickAt;
        clock.Advance(1000 - c.TickAt);
        ASSERT_EQ(calls.size(), 1u) << "tick at " << c.TickAt;
        clock.Advance(1000);
        ASSERT_EQ(ticks.size(), 2u);
        // Re-armed from the tick it fired at: early by the same amount the next time.
        const uint32_t first = c.Fires ? c.TickAt : 1000;
        EXPECT_EQ(ticks[0] - start, first);
        EXPECT_EQ(ticks[1] - ticks[0], 1000u);
    }
}

TEST_F(SharedTimerTest, OneShotFiresOnceAndIsGone) {
    const size_t before = timer().Count();
    TSharedTimerListener* r = timer().AddTimer(nullptr, 1, true, Rec("once"));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(timer().Timer().Interval(), 1u);
    clock.Advance(1);
    EXPECT_EQ(calls, std::vector<std::string>{"once"});
    EXPECT_FALSE(timer().Contains(r));
    EXPECT_EQ(timer().Count(), before);
    timer().RemoveTimer(r); // already gone: ignored
    EXPECT_EQ(timer().Count(), before);
    clock.Advance(60000);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(SharedTimerTest, RefusesRegistrationsItCouldNeverRemove) {
    struct {
        bool HasOwner, OneShot, HasCallback, Accepted;
    } cases[] = {
        {false, false, true, false}, // repeating without owner: nobody could remove it
        {false, true, true, true},   {true, false, false, false}, // no callback
        {true, true, false, false},  {true, false, true, true},
    };
    for (const auto& c : cases) {
        const size_t before = timer().Count();
        TSharedTimerListener* r = timer().AddTimer(c.HasOwner ? &owner : nullptr, 500, c.OneShot,
                                                   c.HasCallback ? Rec("x") : TNotifyEvent());
        EXPECT_EQ(r != nullptr, c.Accepted);
        EXPECT_EQ(timer().Count(), before + (c.Accepted ? 1 : 0));
    }
    timer().RemoveTimers(&owner);
    clock.Advance(500);
    EXPECT_EQ(calls.size(), 1u) << "only the ownerless one-shot is left";
}

TEST_F(SharedTimerTest, ChangesFromInsideATickTakeEffectAtOnceForRemovalsAndNextTickForAdditions) {
    TSharedTimerListener* b = nullptr;
    timer().AddTimer(&owner, 100, true, TNotifyEvent([&](void*) {
        calls.push_back("a");
        timer().RemoveTimer(b);
        // Added in the same tick: waits for the next one, even when it
        // takes over the address just freed.
        timer().AddTimer(&owner, 1, true, Rec("c"));
    }));
    b = timer().AddTimer(&owner, 100, true, Rec("b"));
    clock.Advance(100);
    EXPECT_EQ(calls, std::vector<std::string>{"a"});
    clock.Advance(1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));

    // A repeating timer removing its own owner's registrations, itself included.
    timer().AddTimer(&owner, 50, false, TNotifyEvent([&](void*) {
        calls.push_back("self");
        timer().RemoveTimers(&owner);
    }));
    timer().AddTimer(&owner, 50, false, Rec("same-tick"));
    clock.Advance(1000);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "c", "self"}));
    EXPECT_EQ(timer().Count(), 1u) << "only the keep-alive entry";
}

TEST_F(SharedTimerTest, PlatformTimerRunsToTheNearestDueRegistration) {
    EXPECT_TRUE(timer().Timer().Enabled());
    EXPECT_EQ(timer().Timer().Interval(), TSharedTimer::kKeepAliveMs);
    timer().AddTimer(&owner, 1000, false, Rec("slow"));
    timer().AddTimer(&owner, 300, true, Rec("fast"));
    EXPECT_EQ(timer().Timer().Interval(), 300u);
    clock.Advance(300);
    EXPECT_EQ(timer().Timer().Interval(), 700u);
    clock.Advance(700);
    EXPECT_EQ(calls, (std::vector<std::string>{"fast", "slow"}));
    EXPECT_EQ(timer().Timer().Interval(), 1000u);
}

// A read time-out restarted by every packet: the registration is renewed every
// 2 s with the same 4 s interval. The platform timer must follow each renewal;
// kept at its first start it would wake the program every 4 s for nothing. Removing
// the nearest registration moves the wake-up out as well.
TEST_F(SharedTimerTest, RenewedOrRemovedRegistrationsCauseNoWakeUpForNothing) {
    int wakeUps = 0;
    IPlatformTimer& platform = timer().Timer();
    auto tick = platform.OnTimer;
    platform.OnTimer = [&]() {
        ++wakeUps;
        tick();
    };
    TSharedTimerListener* readTimeOut = nullptr;
    for (int packet = 0; packet < 10; ++packet) {
        if (readTimeOut)
            timer().RemoveTimer(readTimeOut);
        readTimeOut = timer().AddTimer(&owner, 4000, true, Rec("time-out"));
        clock.Advance(2000);
    }
    EXPECT_EQ(wakeUps, 0);
    EXPECT_TRUE(calls.empty());

    timer().AddTimer(&owner, 60000, true, Rec("later"));
    timer().RemoveTimer(readTimeOut);
    EXPECT_EQ(platform.Interval(), 60000u);
    clock.Advance(60000);
    EXPECT_EQ(wakeUps, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"later"});
}

// Renewing a registration in place is what removing it and adding it again is: no wake-up
// while it is renewed in time, the call its interval after the last renewal, and a
// renewal from inside a tick waits for a later one.
TEST_F(SharedTimerTest, ARenewedRegistrationFiresItsIntervalAfterTheLastRenewal) {
    for (const bool inPlace : {false, true}) {
        SCOPED_TRACE(inPlace ? "renewed in place" : "removed and added");
        TSharedTimer::ResetInstance();
        calls.clear();
        ticks.clear();
        int wakeUps = 0;
        IPlatformTimer& platform = timer().Timer();
        auto tick = platform.OnTimer;
        platform.OnTimer = [&]() {
            ++wakeUps;
            tick();
        };
        TSharedTimerListener* readTimeOut = timer().AddTimer(&owner, 4000, true, Rec("time-out"));
        auto renew = [&](uint32_t interval, const char* name = "time-out") {
            if (inPlace) {
                timer().RenewTimer(readTimeOut, interval);
            } else {
                timer().RemoveTimer(readTimeOut);
                readTimeOut = timer().AddTimer(&owner, interval, true, Rec(name));
            }
        };
        for (int packet = 0; packet < 10; ++packet) {
            clock.Advance(2000);
            renew(4000);
        }
        const uint32_t last = clock.TickCount();
        renew(3000); // a shorter one takes effect at once
        EXPECT_EQ(platform.Interval(), 3000u);
        clock.Advance(3000);
        EXPECT_EQ(wakeUps, 1);
        ASSERT_EQ(calls, std::vector<std::string>{"time-out"});
        EXPECT_EQ(ticks[0] - last, 3000u);
        EXPECT_EQ(timer().Count(), 1u) << "only the keep-alive entry";

        // Renewed by a callback of the tick in which it is due (the callback's registration
        // comes first): not called in that tick, but its interval later.
        calls.clear();
        timer().AddTimer(&owner, 500, true, TNotifyEvent([&](void*) { renew(500, "renewed"); }));
        readTimeOut = timer().AddTimer(&owner, 500, true, Rec("renewed"));
        clock.Advance(500);
        EXPECT_TRUE(calls.empty());
        clock.Advance(499);
        EXPECT_TRUE(calls.empty());
        clock.Advance(1);
        EXPECT_EQ(calls, std::vector<std::string>{"renewed"});
    }
}

TEST_F(SharedTimerTest, TickCountWrappingRoundChangesNothing) {
    // The fixture's tick count wraps after 1048576 ms.
    timer().AddTimer(&owner, 1000, false, Rec("beat"));
    const uint32_t start = clock.TickCount();
    clock.Advance(1200000);
    ASSERT_EQ(ticks.size(), 1200u);
    EXPECT_LT(clock.TickCount(), start) << "the tick count did wrap";
    for (size_t i = 1; i < ticks.size(); ++i)
        ASSERT_EQ(ticks[i] - ticks[i - 1], 1000u) << "call " << i;

    // A one-shot armed just before the wrap fires after its full interval.
    calls.clear();
    timer().RemoveTimers(&owner);
    clock.Advance(static_cast<uint32_t>(0u - clock.TickCount()) - 200); // 200 ms before the next wrap
    timer().AddTimer(&owner, 5000, true, Rec("across"));
    clock.Advance(4989);
    EXPECT_TRUE(calls.empty());
    clock.Advance(11);
    EXPECT_EQ(calls, std::vector<std::string>{"across"});
}

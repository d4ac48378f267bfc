// The shared timer on the real Qt timer in the application's event loop: callbacks
// arrive on the main thread, in the order of their due times.
#include "IntegrationSupport.h"
#include "uSharedTimer.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(SharedTimerQtTest, CallbacksArriveOnTheMainThreadInDueOrder) {
    TSharedTimer& timer = TSharedTimer::Instance();
    int owner = 0;
    std::vector<std::string> order;
    int repeats = 0;
    bool allOnMainThread = true;
    QThread* const mainThread = QCoreApplication::instance()->thread();
    auto onMain = [&] { allOnMainThread = allOnMainThread && QThread::currentThread() == mainThread; };
    auto oneShot = [&](const char* name) {
        return TNotifyEvent([&, name](void* sender) {
            onMain();
            EXPECT_EQ(sender, &timer);
            order.push_back(name);
        });
    };

    // Registered out of order, due 60 ms apart (well beyond the 10 ms tolerance).
    timer.AddTimer(&owner, 180, true, oneShot("180"));
    timer.AddTimer(&owner, 60, true, TNotifyEvent([&](void*) {
        onMain();
        order.push_back("60");
        // Registered from a callback: fires later, from the event loop again.
        timer.AddTimer(&owner, 1, true, oneShot("60+1"));
    }));
    timer.AddTimer(&owner, 120, true, oneShot("120"));
    timer.AddTimer(&owner, 25, false, TNotifyEvent([&](void*) {
        onMain();
        ++repeats;
    }));

    ASSERT_TRUE(WaitFor([&] { return order.size() == 4 && repeats >= 8; }, 10000))
        << "fired: " << order.size() << ", repeats " << repeats;
    EXPECT_EQ(order, (std::vector<std::string>{"60", "60+1", "120", "180"}));
    EXPECT_TRUE(allOnMainThread);

    timer.RemoveTimers(&owner);
    const int after = repeats;
    WaitFor([] { return false; }, 100); // let the event loop run: nothing more may arrive
    EXPECT_EQ(repeats, after);
    EXPECT_EQ(order.size(), 4u);
}

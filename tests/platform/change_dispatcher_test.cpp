// The dispatcher both hosts tell device changes through: order, subscribers that call back,
// subscribe or unsubscribe from their own callback, and a token that goes while a delivery to it
// runs on the dispatcher's thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/change_dispatcher.h"
#include "platform/real_clock.h"

namespace {

using rk::CRkChangeDispatcher;
using rk::IRkHostToken;
using rk::RkDeviceChange;
using rk::RkDeviceChangeKind;

RkDeviceChange Change(std::uint32_t mask) {
    return RkDeviceChange{RkDeviceChangeKind::kArrival, mask};
}

TEST(ChangeDispatcher, SubscribersHearEveryChangeInOrderAndMayChangeTheListMeanwhile) {
    rk::CRkRealClock clock;
    CRkChangeDispatcher dispatcher(clock);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> heard;
    const auto hear = [&](const std::string& who, const RkDeviceChange& c) {
        const std::lock_guard lock(mutex);
        heard.push_back(who + " " + std::to_string(c.driveMask));
        changed.notify_all();
    };
    std::unique_ptr<IRkHostToken> second;
    std::unique_ptr<IRkHostToken> late;
    auto first = dispatcher.Subscribe([&](const RkDeviceChange& c) {
        if (c.driveMask == 2) {
            second.reset();  // drops another subscriber before its turn
            late = dispatcher.Subscribe([&](const RkDeviceChange& l) { hear("late", l); });
        }
        hear("first", c);
    });
    second = dispatcher.Subscribe([&](const RkDeviceChange& c) { hear("second", c); });
    std::unique_ptr<IRkHostToken> self;
    self = dispatcher.Subscribe([&](const RkDeviceChange& c) {
        hear("self", c);
        self.reset();  // from inside its own delivery: no wait for itself
    });
    const auto postAndWait = [&](std::uint32_t mask, std::size_t count) {
        dispatcher.Post(Change(mask));
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10),
                                [&] { return heard.size() >= count; });
    };
    ASSERT_TRUE(postAndWait(1, 3));
    ASSERT_TRUE(postAndWait(2, 4));
    ASSERT_TRUE(postAndWait(3, 6));
    dispatcher.Stop();
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "self 1", "first 2",
                                               "first 3", "late 3"}));
}

TEST(ChangeDispatcher, EndingASubscriptionWaitsForItsRunningDeliveryAndStopsTheNext) {
    rk::CRkRealClock clock;
    CRkChangeDispatcher dispatcher(clock);
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    auto token = dispatcher.Subscribe([&](const RkDeviceChange&) {
        ++calls;
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    dispatcher.Post(Change(1));
    dispatcher.Post(Change(2));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
    }
    // The token goes on this thread while the delivery runs on the dispatcher's: the reset must
    // not return before the callback has, and the second change must not reach it.
    auto ended = std::async(std::launch::async, [&] {
        token.reset();
        return finished.load();
    });
    EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    {
        const std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    EXPECT_TRUE(ended.get());  // the callback had ended when the reset returned
    dispatcher.Stop();
    EXPECT_EQ(calls, 1);
}

}  // namespace

// The subscriber list the hosts tell device changes through: order, subscribers that call back
// or unsubscribe from their own callback, and a token that goes while a delivery to it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/notifier.h"

namespace {

using rk::CRkNotifier;
using rk::IRkHostToken;

TEST(Notifier, SubscribersHearEveryEventInOrderAndMayChangeTheListMeanwhile) {
    CRkNotifier<int> notifier;
    std::vector<std::string> heard;
    std::unique_ptr<IRkHostToken> second;
    std::unique_ptr<IRkHostToken> late;
    auto first = notifier.Subscribe([&](const int& e) {
        heard.push_back("first " + std::to_string(e));
        if (e == 2) {
            second.reset();  // drops another subscriber before its turn
            late = notifier.Subscribe(
                [&](const int& l) { heard.push_back("late " + std::to_string(l)); });
        }
    });
    second =
        notifier.Subscribe([&](const int& e) { heard.push_back("second " + std::to_string(e)); });
    std::unique_ptr<IRkHostToken> self;
    self = notifier.Subscribe([&](const int& e) {
        heard.push_back("self " + std::to_string(e));
        self.reset();  // from inside its own delivery: no wait for itself
    });
    for (int e = 1; e <= 3; ++e) {
        notifier.Deliver(e);
    }
    EXPECT_EQ(heard, (std::vector<std::string>{"first 1", "second 1", "self 1", "first 2",
                                               "first 3", "late 3"}));
    EXPECT_EQ(notifier.SubscriberCount(), 2u);
}

TEST(Notifier, EndingASubscriptionWaitsForItsRunningDeliveryAndStopsTheNext) {
    CRkNotifier<int> notifier;
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool release = false;
    std::atomic<int> calls{0};
    std::atomic<bool> finished{false};
    auto token = notifier.Subscribe([&](const int&) {
        ++calls;
        std::unique_lock lock(mutex);
        inside = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
        finished = true;
    });
    std::thread deliverer([&] {
        notifier.Deliver(1);
        notifier.Deliver(2);
    });
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return inside; });
    }
    // The token goes on this thread while the delivery runs on the other: the reset must not
    // return before the callback has, and the second event must not reach it.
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
    deliverer.join();
    EXPECT_EQ(calls, 1);
}

}  // namespace

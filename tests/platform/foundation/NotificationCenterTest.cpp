/*
 * Checks who gets a posted notification, in which order, and for how long. A post runs the
 * matching callbacks on the calling thread before it returns, so the tests can look at their
 * counters right after it. The centre does not keep a registered observer alive between posts: its
 * registration ends when the last owner lets go. Most callbacks just record that they ran, and one
 * test does this with several threads at once.
 */
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace foundation;

namespace {

// Mostly a lifetime to register with; the list is there so that a callback can touch the
// observer's memory.
struct Observer {
    std::vector<std::string> seen;
};

// Each test uses its own centre so that observers of other tests never interfere; the
// default centre is the same class.
class NotificationCenterTest : public ::testing::Test {
protected:
    NotificationCenter center;
};

TEST_F(NotificationCenterTest, DeliversSynchronouslyInRegistrationOrderWithObjectAndUserInfo) {
    std::vector<std::string> order;
    auto first = std::make_shared<Observer>();
    auto second = std::make_shared<Observer>();
    // The second observer is registered before the first, so the expected order can only come from
    // registration and not from the order of creation.
    center.addObserver(second, "HWDownloadProgressNotification", {},
                       [&](const Notification&) { order.push_back("second"); });
    center.addObserver(first, "HWDownloadProgressNotification", {}, [&](const Notification& n) {
        order.push_back("first");
        EXPECT_EQ(n.object, Value(7));
        EXPECT_EQ(n.userInfo.at("reason").intValue(), 1);
    });
    center.addObserver(first, "Other", {}, [&](const Notification&) { order.push_back("other"); });

    center.post("HWDownloadProgressNotification", Value(7), Dictionary{{"reason", Value(1)}});
    EXPECT_EQ(order, (std::vector<std::string>{"second", "first"}));
}

TEST_F(NotificationCenterTest, SenderFilterAndAnyName) {
    auto engineA = std::make_shared<int>(1);
    auto engineB = std::make_shared<int>(2);
    int fromA = 0, all = 0;
    auto observer = std::make_shared<Observer>();
    // This one needs both the name and the sender to match, which leaves one of the three posts.
    // The next has an empty name and no sender, which match anything, so it counts all three.
    center.addObserver(observer, "prepared", Value(engineA), [&](const Notification&) { ++fromA; });
    center.addObserver(observer, "", {}, [&](const Notification&) { ++all; });

    center.post("prepared", Value(engineA));
    center.post("prepared", Value(engineB));
    center.post("finished", Value(engineA));
    EXPECT_EQ(fromA, 1);
    EXPECT_EQ(all, 3);
}

TEST_F(NotificationCenterTest, RemovalDuringDeliveryStopsLaterObserversAdditionsWaitForNextPost) {
    std::vector<std::string> calls;
    auto a = std::make_shared<Observer>();
    auto b = std::make_shared<Observer>();
    // Converts to false until it holds a registration, which the callback uses to add the late
    // observer just once.
    NotificationCenter::Token late;
    center.addObserver(a, "n", {}, [&](const Notification&) {
        calls.push_back("a");
        // b comes after a in the same delivery and has not run yet, so the removal must take
        // effect at once. On the second post b is already gone and the call does nothing.
        center.removeObserver(b.get());
        if (!late)
            late = center.addObserver("n", {}, [&](const Notification&) { calls.push_back("late"); });
    });
    center.addObserver(b, "n", {}, [&](const Notification&) { calls.push_back("b"); });

    center.post("n");
    // The late observer was added during this post and must wait for the next one, which then
    // gives "a" and "late".
    EXPECT_EQ(calls, (std::vector<std::string>{"a"}));
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "a", "late"}));
    center.removeObserver(late);
    // Removes by observer and name, where the line before removes by token; after both, a post
    // reaches nobody.
    center.removeObserver(a.get(), "n");
    center.post("n");
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(NotificationCenterTest, ObservationNeverOutlivesItsObserver) {
    int calls = 0;
    auto observer = std::make_shared<Observer>();
    // Captures a raw pointer on purpose. A shared_ptr in the callback would be stored with the
    // registration and keep the observer alive, so the reset below would release nothing.
    center.addObserver(observer, "n", {}, [&, raw = observer.get()](const Notification&) {
        raw->seen.push_back("n"); // would be a use-after-free if the observer were gone
        ++calls;
    });
    center.post("n");
    observer.reset();
    center.post("n");
    EXPECT_EQ(calls, 1);
}

TEST_F(NotificationCenterTest, ObserverReleasedDuringItsOwnCallbackStaysAliveUntilItReturns) {
    auto observer = std::make_shared<Observer>();
    // Watches the observer without owning it, so the reset in the callback drops the test's only
    // strong reference.
    std::weak_ptr<Observer> watch = observer;
    bool aliveAtEnd = false;
    center.addObserver(observer, "n", {}, [&](const Notification&) {
        observer.reset();
        aliveAtEnd = !watch.expired();
    });
    center.post("n");
    EXPECT_TRUE(aliveAtEnd);
    // The centre's hold ends with the delivery; if it lasted longer, the observer would leak.
    EXPECT_TRUE(watch.expired());
}

TEST_F(NotificationCenterTest, ConcurrentPostsAddsAndRemovesAcrossThreads) {
    std::atomic<long> delivered{0};
    std::atomic<bool> stop{false};
    auto stable = std::make_shared<Observer>();
    // Atomic because callbacks run on whichever thread posts, and two threads post here.
    center.addObserver(stable, "tick", {}, [&](const Notification&) { ++delivered; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                center.post("tick", Value(i));
        });
    }
    // Adds and drops observers for as long as the posts go on, so the list changes in the middle
    // of deliveries.
    threads.emplace_back([&] {
        struct Counter {
            std::atomic<int> hits{0};
        };
        for (int round = 0; !stop; ++round) {
            auto transient = std::make_shared<Counter>();
            auto token =
                center.addObserver(transient, "tick", {}, [t = transient.get()](const Notification&) {
                    ++t->hits; // the centre keeps *t alive while this runs
                });
            std::this_thread::yield();
            // Odd rounds remove the observer by token while it is still alive.
            if (round % 2)
                center.removeObserver(token);
            // otherwise the observer is simply dropped and its observation goes with it
        }
    });
    threads[0].join();
    threads[1].join();
    // Set only after both posting threads are done, so registrations keep changing during all the
    // posts. The third thread loops until it sees this and could not be joined before.
    stop = true;
    threads[2].join();
    // The stable observer is registered throughout and must miss none of the 2 x 2000 posts.
    EXPECT_EQ(delivered, 4000);
}

TEST(NotificationCenterDefaultTest, DefaultCenterIsOneProcessWideInstance) {
    EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
    int calls = 0;
    // The default centre is shared by the whole process, so the name is one of the test's own, and
    // the registration is removed before the counter it refers to goes out of scope.
    auto token = NotificationCenter::defaultCenter().addObserver("qv.test.default", {},
                                                                 [&](const Notification&) { ++calls; });
    NotificationCenter::defaultCenter().post("qv.test.default");
    NotificationCenter::defaultCenter().removeObserver(token);
    NotificationCenter::defaultCenter().post("qv.test.default");
    EXPECT_EQ(calls, 1);
}

} // namespace

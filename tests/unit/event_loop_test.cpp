#include "shell/event_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bridge/protocol/call.hpp"

namespace halvenor::shell {
namespace {

// Runs the loop on this thread (its main thread) until `work`, handed the
// loop, makes it exit.
void run_loop(const std::shared_ptr<EventLoop>& loop) {
    const std::function<void(LoopEvent&)> handler = [](LoopEvent& event) {
        if (auto* task = std::get_if<LoopTask>(&event)) (*task)();
    };
    const std::function<void()> cleared = [] {};
    loop->run(handler, cleared);
}

// Work handed to the loop from other threads runs there, in the order it
// was posted; what the work throws reaches the thread that waits for it
// without ending the loop; after the exit nothing runs and waiting fails.
TEST(EventLoop, RunOnMainDeliversResultsExceptionsAndFailsAfterExit) {
    const auto loop = EventLoop::create();
    std::vector<int> order;
    std::string thrown;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) {
            auto result = loop->run_on_main([&order, i] {
                order.push_back(i);
                return i * 2;
            });
            EXPECT_TRUE(result && *result == i * 2);
        }
        try {
            (void)loop->run_on_main([]() -> int { throw std::runtime_error("inside"); });
        } catch (const std::runtime_error& error) {
            thrown = error.what();
        }
        EXPECT_TRUE(loop->run_on_main([&loop] { loop->exit(0); }));
        auto late = loop->run_on_main([] { return 1; });
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().message, event_loop_closed_error);
        EXPECT_FALSE(loop->post(LoopTask([] {})));
    });
    run_loop(loop);
    worker.join();
    EXPECT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
    EXPECT_EQ(thrown, "inside");
    EXPECT_EQ(loop->exit_code(), 0);
}

// Exiting with work still queued drops it after the loop's lock is released:
// a queued task holding a call whose answer posts to the loop as it goes
// must not deadlock, and a waiting thread learns the loop closed.
TEST(EventLoop, ExitUnderLoadDropsQueuedWorkWithoutDeadlock) {
    const auto loop = EventLoop::create();
    std::atomic<int> created = 0;
    std::atomic<int> answered = 0;
    std::atomic<bool> stop = false;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
        posters.emplace_back([&] {
            while (!stop.load()) {
                // The call is answered (as dropped) when the task goes unrun,
                // and the answer posts to the loop.
                auto responder =
                    std::make_shared<bridge::Responder>([&loop, &answered](bridge::CallReply) {
                        answered.fetch_add(1);
                        (void)loop->post(LoopTask([] {}));
                    });
                created.fetch_add(1);
                (void)loop->post(LoopTask([responder] {}));
            }
        });
    }
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)loop->run_on_main([&loop] { loop->exit(3); });
        stop = true;
    });
    run_loop(loop);
    closer.join();
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(loop->exit_code(), 3);
    // Every call was answered once: those that ran, those dropped at the
    // exit, and those the closed loop refused.
    EXPECT_EQ(answered.load(), created.load());
}

// What throws on the loop's first turn (before any dispatch source exists)
// or once the loop has ended belongs to no call: it ends the process with
// the fatal report and its status, never through std::terminate.
TEST(EventLoopDeathTest, TheFirstTurnAndTheEndAreBehindTheBarrier) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto thrower = [] { throw std::runtime_error("thrown by the loop's user"); };
    const std::function<void(LoopEvent&)> handler = [](LoopEvent& event) {
        if (auto* task = std::get_if<LoopTask>(&event)) (*task)();
    };
    const std::function<void()> nothing = [] {};
    const std::function<void()> throwing = thrower;

    // The queue drained on the first turn, before the loop sleeps.
    EXPECT_EXIT(
        {
            const auto loop = EventLoop::create();
            loop->post(LoopTask([] {}));
            loop->run(handler, throwing);
        },
        ::testing::ExitedWithCode(101),
        "an exception escaped the event loop: .*thrown by the loop's user");
    // After the loop has ended.
    EXPECT_EXIT(
        {
            const auto loop = EventLoop::create();
            loop->post(LoopTask([&loop] { loop->exit(0); }));
            loop->run(handler, nothing, throwing);
        },
        ::testing::ExitedWithCode(101),
        "an exception escaped the end of the event loop: .*thrown by the loop's user");
}

}  // namespace
}  // namespace halvenor::shell

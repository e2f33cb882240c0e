#include "bridge/support/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge/protocol/call.hpp"
#include "commands/answer.hpp"
#include "family_call.hpp"

namespace halvenor::bridge {
namespace {

// What escaped the tasks, as the uncaught handler heard it.
struct Uncaught {
    std::mutex mutex;
    std::vector<std::string> texts;
    TaskPool::Uncaught handler() {
        return [this](std::string_view what) {
            std::lock_guard lock(mutex);
            texts.emplace_back(what);
        };
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mutex);
        return texts;
    }
};

// A task that throws is reported to its failure handler, or, without one, to
// the uncaught handler (the program's fatal report); the workers go on.
TEST(TaskPool, ExceptionsReachTheFailureHandlerOrTheUncaughtOne) {
    Uncaught uncaught;
    std::promise<std::string> failed;
    std::promise<void> after;
    {
        TaskPool pool(uncaught.handler());
        pool.spawn([] { throw std::runtime_error("boom"); },
                   [&failed](std::string_view what) { failed.set_value(std::string(what)); });
        pool.spawn([] { throw std::bad_alloc(); });
        pool.spawn([] { throw std::runtime_error("first"); },
                   [](std::string_view) { throw std::runtime_error("handler too"); });
        pool.spawn([&after] { after.set_value(); });
        EXPECT_EQ(failed.get_future().get(), "boom");
        after.get_future().get();
    }
    auto texts = uncaught.all();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"handler too", "out of memory"}));
}

// Destroying the pool with thousands of tasks queued runs every one of them
// and joins its workers.
TEST(TaskPool, DestructionUnderLoadRunsEveryQueuedTask) {
    std::atomic<int> ran = 0;
    {
        TaskPool pool;
        for (int i = 0; i < 20000; ++i) pool.spawn([&ran] { ran.fetch_add(1); });
        EXPECT_GE(pool.worker_count(), 1u);
    }
    EXPECT_EQ(ran.load(), 20000);
}

// A command that throws on the pool answers its call once, with the text.
TEST(TaskPool, ACommandThatThrowsAnswersItsCallOnce) {
    StateRegistry state;
    TaskPool pool;
    testing::NullScriptSink sink;
    DocumentTracker documents;
    FamilyContext context{state, pool, sink, documents};
    std::mutex mutex;
    std::vector<CallReply> answers;
    std::promise<void> answered;
    {
        Call call;
        call.responder = Responder([&](CallReply reply) {
            std::lock_guard lock(mutex);
            answers.push_back(std::move(reply));
            answered.set_value();
        });
        commands::answer_on_pool(std::move(call), context,
                                 [](const Call&) -> CallReply { throw std::bad_alloc(); });
    }
    answered.get_future().get();
    // A second answer would arrive while the pool finishes: wait for it.
    std::promise<void> drained;
    pool.spawn([&drained] { drained.set_value(); });
    drained.get_future().get();
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].failure, "the command failed: out of memory");
}

}  // namespace
}  // namespace halvenor::bridge

/*
 * Exercises the task runtime's two pools, spawn for worker tasks and spawn_blocking for blocking
 * ones, through the handles they return. A handle carries a task number and offers join, then for
 * a continuation, and abort. Results come back as JoinResult, holding either the value or an error
 * whose text names the task. The tests check that waiting on a blocking task leaves the worker
 * free, how thrown values and cancellation read, what queued tasks get when the runtime is
 * destroyed, and that task numbers rise across both pools.
 */
#include "framework/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

namespace {

using trellis::runtime::JoinResult;
using trellis::runtime::Runtime;

TEST(Runtime, AwaitingABlockingTaskFreesTheWorker) {
  // One worker: if the waiting task held it, the second task could not run until the
  // blocking one ended, and the blocking one waits for the second.
  Runtime rt({.workers = 1});
  std::promise<void> second_ran;
  auto second_ran_f = second_ran.get_future().share();
  std::promise<JoinResult<int>> outcome;
  std::thread::id worker_thread, continuation_thread;
  // The first task starts a blocking task, attaches a continuation and returns.
  rt.spawn([&] {
    worker_thread = std::this_thread::get_id();
    rt.spawn_blocking([second_ran_f] {
        // The blocking task waits until the second worker task has run.
        second_ran_f.wait();
        return 42;
      })
        .then([&](JoinResult<int> r) {
          continuation_thread = std::this_thread::get_id();
          outcome.set_value(std::move(r));
        });
  });
  // Queued for the same single worker, this task can run only if the first task gave the worker up
  // while its blocking task waited.
  rt.spawn([&] { second_ran.set_value(); });
  auto f = outcome.get_future();
  // The ten-second bound turns a deadlock into a failure.
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto r = f.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, 42);
  EXPECT_EQ(continuation_thread, worker_thread);  // continuations run on the worker pool
}

TEST(Runtime, FailedTasksReadAsTheirFailureText) {
  // A std::exception and a thrown int must both come back as errors instead of escaping the
  // runtime.
  Runtime rt({.workers = 2, .max_blocking = 4});
  struct Case {
    const char* name;
    std::function<int()> body;
    std::string expected_tail;
  };
  const Case cases[] = {
      {"std exception", [] () -> int { throw std::runtime_error("disk on fire"); },
       " panicked with message \"disk on fire\""},
      {"other value", [] () -> int { throw 7; }, " panicked"},
  };
  for (const auto& c : cases) {
    auto handle = rt.spawn_blocking(c.body);
    const auto id = handle.id();
    // join is called on an rvalue, so the handle is consumed.
    auto r = std::move(handle).join();
    ASSERT_FALSE(r.has_value()) << c.name;
    // The text is "task <id> panicked", followed by the exception's message in quotes when there
    // is one.
    EXPECT_EQ(r.error().text(), "task " + std::to_string(id) + c.expected_tail) << c.name;
  }
}

TEST(Runtime, TaskAbortedBeforeItStartsIsCancelled) {
  // With one blocking slot, the busy task holds it and the next blocking task waits in the queue.
  Runtime rt({.workers = 1, .max_blocking = 1});
  std::promise<void> release;
  auto release_f = release.get_future().share();
  std::latch started(1);
  auto busy = rt.spawn_blocking([&, release_f] {
    started.count_down();
    release_f.wait();
    return 1;
  });
  // Waiting on the latch makes sure the busy task holds the slot before the next task is spawned.
  started.wait();
  std::atomic<bool> ran{false};
  auto queued = rt.spawn_blocking([&] {
    ran = true;
    return 2;
  });
  const auto id = queued.id();
  // Aborted while still queued, the task must never run, and its join reads as cancelled.
  queued.abort();
  release.set_value();
  EXPECT_EQ(*std::move(busy).join(), 1);
  auto r = std::move(queued).join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "task " + std::to_string(id) + " was cancelled");
  EXPECT_FALSE(ran);
}

TEST(Runtime, QueuedTasksAreCancelledWhenTheRuntimeGoesAway) {
  std::promise<void> release;
  // Declared outside the scope so the handle outlives the runtime.
  trellis::runtime::JoinHandle<int> queued;
  std::uint64_t id = 0;
  std::thread releaser;
  {
    Runtime rt({.workers = 1, .max_blocking = 1});
    std::latch started(1);
    rt.spawn_blocking([&started, f = release.get_future().share()] {
      started.count_down();
      f.wait();
    });
    // Queued behind the busy task, which holds the only blocking slot.
    queued = rt.spawn_blocking([] { return 5; });
    id = queued.id();
    started.wait();
    // The busy task ends only after the runtime has started to shut down.
    releaser = std::thread([&release] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      release.set_value();
    });
  }
  releaser.join();
  // The queued task never started before the runtime was destroyed, so it must read as cancelled.
  auto r = std::move(queued).join();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "task " + std::to_string(id) + " was cancelled");
}

TEST(Runtime, TasksAreNumberedInOrderAcrossBothPools) {
  // spawn and spawn_blocking draw from one rising sequence of numbers that starts above zero.
  Runtime rt({.workers = 1});
  auto a = rt.spawn([] { return 1; });
  auto b = rt.spawn_blocking([] { return 2; });
  auto c = rt.spawn([] { return 3; });
  EXPECT_LT(a.id(), b.id());
  EXPECT_LT(b.id(), c.id());
  EXPECT_GT(a.id(), 0u);
  EXPECT_EQ(*std::move(c).join(), 3);
}

}  // namespace

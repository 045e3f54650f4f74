// Whether the global runtime has every worker free: a test's check that a wait holds
// no worker that other commands need.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "framework/runtime.hpp"

namespace test {

// Runs as many tasks as the global runtime has workers; true when all of them ran at
// the same time, so that no worker was held elsewhere.
inline bool every_runtime_worker_is_free() {
  const std::size_t workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto running = std::make_shared<std::size_t>(0);
  for (std::size_t i = 0; i < workers; ++i) {
    (void)trellis::runtime::spawn([state, running, workers] {
      std::unique_lock lock(state->first);
      ++*running;
      state->second.notify_all();
      state->second.wait_for(lock, std::chrono::seconds(30), [&] { return *running >= workers; });
    });
  }
  std::unique_lock lock(state->first);
  return state->second.wait_for(lock, std::chrono::seconds(30), [&] { return *running >= workers; });
}

}  // namespace test

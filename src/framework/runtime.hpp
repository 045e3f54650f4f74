// The async runtime: a pool of workers for tasks and a separate pool for blocking work.
// Every task gets a number (from 1, shared by both pools). A task that throws, or that
// is cancelled before it starts, is awaited as a JoinError.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace trellis::runtime {

// Why an awaited task gave no value.
struct JoinError {
  enum class Kind { Cancelled, Panic } kind = Kind::Panic;
  std::uint64_t task = 0;
  std::optional<std::string> message;  // Panic: the exception's what(), when it had one

  // "task N was cancelled", "task N panicked" or "task N panicked with message \"...\"".
  std::string text() const;
};

template <class T>
using JoinResult = std::expected<T, JoinError>;

namespace detail {

// Shared between a task's body, its handle and its continuation.
template <class T>
struct TaskState {
  std::uint64_t id = 0;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool started = false;
  bool cancelled = false;
  bool finished = false;
  std::optional<JoinResult<T>> result;  // kept until taken, when no continuation waits
  std::move_only_function<void(JoinResult<T>)> continuation;
};

class Pool;

}  // namespace detail

class Runtime;

// The handle of one task. Dropping it detaches the task, which runs on regardless.
template <class T>
class JoinHandle {
 public:
  JoinHandle() = default;
  std::uint64_t id() const { return state_ ? state_->id : 0; }

  // Calls `next` with the task's outcome, on a worker of the runtime, once the task has
  // ended. The thread that calls `then` is not held: an async command that waits on a
  // blocking task returns from its own task right after this call.
  void then(std::move_only_function<void(JoinResult<T>)> next) &&;

  // Cancels the task if it has not started yet; its outcome is then "was cancelled".
  // A task that already runs is not interrupted.
  void abort();

  // Blocks the calling thread until the outcome is there. For threads outside the
  // worker pool (tests, plain threads); a worker that joins holds its worker.
  JoinResult<T> join() &&;

 private:
  friend class Runtime;
  JoinHandle(std::shared_ptr<detail::TaskState<T>> s, Runtime* rt) : state_(std::move(s)), runtime_(rt) {}
  std::shared_ptr<detail::TaskState<T>> state_;
  Runtime* runtime_ = nullptr;
};

class Runtime {
 public:
  struct Options {
    std::size_t workers = 0;         // 0: one per hardware thread, at least 2
    std::size_t max_blocking = 512;  // threads of the blocking pool, made on demand
  };
  explicit Runtime(Options options);
  Runtime() : Runtime(Options{}) {}
  // Tasks still queued are cancelled; running ones are waited for.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // The process-wide runtime, made on first use and never torn down.
  static Runtime& global();

  // Runs `f` on a worker. Returns its handle; drop it to let the task run detached.
  template <class F>
  auto spawn(F f) -> JoinHandle<std::invoke_result_t<F&>> {
    return submit<std::invoke_result_t<F&>>(std::move(f), false);
  }

  // Runs `f` on the blocking pool, never on a worker: for work that waits (a channel
  // receive, a child process, file I/O).
  template <class F>
  auto spawn_blocking(F f) -> JoinHandle<std::invoke_result_t<F&>> {
    return submit<std::invoke_result_t<F&>>(std::move(f), true);
  }

  // Internal: queue a job on the worker pool (continuations) or the blocking pool.
  // False when the runtime is shutting down; the job is then dropped unrun.
  bool post(std::move_only_function<void()> job, bool blocking);

 private:
  template <class T, class F>
  JoinHandle<T> submit(F f, bool blocking);
  template <class T>
  static void finish(const std::shared_ptr<detail::TaskState<T>>& state, Runtime* rt, JoinResult<T> result);

  template <class>
  friend class JoinHandle;
  std::uint64_t next_id();
  std::unique_ptr<detail::Pool> workers_;
  std::unique_ptr<detail::Pool> blocking_;
  std::atomic<std::uint64_t> counter_{0};
};

// The global runtime's spawn and spawn_blocking.
template <class F>
auto spawn(F f) {
  return Runtime::global().spawn(std::move(f));
}
template <class F>
auto spawn_blocking(F f) {
  return Runtime::global().spawn_blocking(std::move(f));
}

// ---- template definitions -----------------------------------------------------------

namespace detail {
// The JoinError for the exception being handled.
JoinError panic_from_current_exception(std::uint64_t task);
}  // namespace detail

template <class T>
void Runtime::finish(const std::shared_ptr<detail::TaskState<T>>& state, Runtime* rt, JoinResult<T> result) {
  std::move_only_function<void(JoinResult<T>)> next;
  {
    std::lock_guard lock(state->mutex);
    if (state->finished) return;
    state->finished = true;
    if (state->continuation) {
      next = std::move(state->continuation);
      state->continuation = nullptr;
    } else {
      state->result.emplace(std::move(result));
    }
  }
  state->done_cv.notify_all();
  if (next) {
    auto job = [next = std::move(next), result = std::move(result)]() mutable { next(std::move(result)); };
    rt->post(std::move(job), false);
  }
}

template <class T, class F>
JoinHandle<T> Runtime::submit(F f, bool blocking) {
  auto state = std::make_shared<detail::TaskState<T>>();
  state->id = next_id();
  // The job; released unrun (the runtime shutting down) it reads as cancelled.
  struct Job {
    std::shared_ptr<detail::TaskState<T>> state;
    Runtime* rt;
    F f;
    bool ran = false;
    Job(std::shared_ptr<detail::TaskState<T>> s, Runtime* r, F fn) : state(std::move(s)), rt(r), f(std::move(fn)) {}
    Job(Job&& o) noexcept : state(std::move(o.state)), rt(o.rt), f(std::move(o.f)), ran(o.ran) { o.ran = true; }
    ~Job() {
      if (!ran && state)
        finish<T>(state, rt, std::unexpected(JoinError{JoinError::Kind::Cancelled, state->id, std::nullopt}));
    }
    void operator()() {
      ran = true;
      {
        std::lock_guard lock(state->mutex);
        if (state->cancelled) return;
        state->started = true;
      }
      try {
        if constexpr (std::is_void_v<T>) {
          f();
          finish<T>(state, rt, JoinResult<T>{});
        } else {
          finish<T>(state, rt, JoinResult<T>{f()});
        }
      } catch (...) {
        finish<T>(state, rt, std::unexpected(detail::panic_from_current_exception(state->id)));
      }
    }
  };
  post(Job(state, this, std::move(f)), blocking);
  return JoinHandle<T>(std::move(state), this);
}

template <class T>
void JoinHandle<T>::then(std::move_only_function<void(JoinResult<T>)> next) && {
  if (!state_) return;
  std::optional<JoinResult<T>> ready;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) {
      ready.emplace(std::move(*state_->result));
      state_->result.reset();
    } else {
      state_->continuation = std::move(next);
    }
  }
  if (ready) {
    auto job = [next = std::move(next), r = std::move(*ready)]() mutable { next(std::move(r)); };
    runtime_->post(std::move(job), false);
  }
  state_.reset();
}

template <class T>
void JoinHandle<T>::abort() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->started || state_->finished) return;
    state_->cancelled = true;
  }
  Runtime::finish<T>(state_, runtime_, std::unexpected(JoinError{JoinError::Kind::Cancelled, state_->id, std::nullopt}));
}

template <class T>
JoinResult<T> JoinHandle<T>::join() && {
  auto state = std::move(state_);
  std::unique_lock lock(state->mutex);
  state->done_cv.wait(lock, [&] { return state->finished; });
  return std::move(*state->result);
}

}  // namespace trellis::runtime

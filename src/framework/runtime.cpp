/*
 * Runs tasks on two thread pools owned by a Runtime: a fixed pool of workers for ordinary tasks
 * and continuations, and an elastic pool for blocking work. Runtime::submit wraps each task in a
 * job that Pool::post queues, and a serving thread later pops and runs it. Each job's outcome
 * reaches its JoinHandle through the shared task state. When a pool is destroyed, jobs still
 * queued are released unrun, and each one's task then ends as cancelled. JoinError::text renders
 * an outcome as text, for example task 7 panicked with message "boom".
 */
#include "framework/runtime.hpp"

#include <chrono>
#include <deque>
#include <thread>
#include <vector>

namespace trellis::runtime {

std::string JoinError::text() const {
  std::string t = "task " + std::to_string(task);
  if (kind == Kind::Cancelled) return t + " was cancelled";
  if (!message) return t + " panicked";
  return t + " panicked with message \"" + *message + "\"";
}

namespace detail {

// Must be called from inside a catch block: the bare rethrow re-raises the exception being
// handled, so its text can be read as std::exception, std::string or C string. Any other thrown
// type leaves the message empty.
JoinError panic_from_current_exception(std::uint64_t task) {
  JoinError error{JoinError::Kind::Panic, task, std::nullopt};
  try {
    throw;
  } catch (const std::exception& e) {
    error.message = e.what();
  } catch (const std::string& s) {
    error.message = s;
  } catch (const char* s) {
    error.message = std::string(s);
  } catch (...) {
  }
  return error;
}

// A queue served by threads. A fixed pool starts all its threads at once; an elastic one
// starts a thread when no idle one is there, up to its limit, and lets idle ones go.
class Pool {
 public:
  Pool(std::size_t threads, bool elastic) : limit_(threads), elastic_(elastic) {
    if (!elastic_)
      for (std::size_t i = 0; i < limit_; ++i) start_thread();
  }

  // The queue is swapped out under the lock, but its jobs are destroyed outside it, because a
  // job's destructor calls finish and may post a continuation. The destructor then waits until
  // every serving thread has left serve(), since those threads use this object.
  ~Pool() {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      dropped.swap(queue_);
    }
    cv_.notify_all();
    dropped.clear();  // queued jobs are released unrun: their tasks read as cancelled
    std::unique_lock lock(mutex_);
    done_cv_.wait(lock, [&] { return live_ == 0; });
  }

  bool post(std::move_only_function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      queue_.push_back(std::move(job));
      // An elastic pool only adds a thread when more jobs are queued than threads sit idle, and
      // only while live_ is below the limit. For example, with 0 idle threads, 1 queued job and 3
      // of 512 live, a fourth thread starts.
      if (elastic_ && idle_ < queue_.size() && live_ < limit_) start_thread_locked();
    }
    cv_.notify_one();
    return true;
  }

 private:
  void start_thread() {
    std::lock_guard lock(mutex_);
    start_thread_locked();
  }
  void start_thread_locked() {
    ++live_;
    std::thread([this] { serve(); }).detach();
  }

  void serve() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ++idle_;
      bool woke;
      if (elastic_) {
        // An elastic thread that waits 10 seconds with no work gets woke false and exits, so the
        // blocking pool shrinks back when idle.
        woke = cv_.wait_for(lock, std::chrono::seconds(10), [&] { return stopping_ || !queue_.empty(); });
      } else {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        woke = true;
      }
      --idle_;
      // Once stopping_ is set, a thread exits even if jobs are still queued; the destructor has
      // already taken those jobs.
      if (stopping_ || !woke) break;
      auto job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      // The job is released before the lock is retaken, so its captures are destroyed without
      // holding the pool mutex.
      job = nullptr;
      lock.lock();
    }
    --live_;
    done_cv_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable done_cv_;
  std::deque<std::move_only_function<void()>> queue_;
  std::size_t limit_;
  bool elastic_;
  bool stopping_ = false;
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
};

}  // namespace detail

Runtime::Runtime(Options options) {
  std::size_t workers = options.workers;
  // For example, on a 1-core machine with workers 0, two worker threads are started.
  if (workers == 0) workers = std::max<std::size_t>(2, std::thread::hardware_concurrency());
  workers_ = std::make_unique<detail::Pool>(workers, false);
  blocking_ = std::make_unique<detail::Pool>(std::max<std::size_t>(1, options.max_blocking), true);
}

Runtime::~Runtime() {
  // The blocking pool is torn down first, while the workers still exist. Blocking jobs that are
  // still running then finish, and the continuations they post still reach a live worker pool.
  blocking_.reset();
  workers_.reset();
}

Runtime& Runtime::global() {
  static Runtime* runtime = new Runtime();  // never torn down: detached tasks may outlive main
  return *runtime;
}

bool Runtime::post(std::move_only_function<void()> job, bool blocking) {
  auto& pool = blocking ? blocking_ : workers_;
  return pool && pool->post(std::move(job));
}

// Ids start at 1, because the counter is incremented before it is read, and one counter serves
// both pools; 0 is the id of an empty handle.
std::uint64_t Runtime::next_id() { return ++counter_; }

}  // namespace trellis::runtime

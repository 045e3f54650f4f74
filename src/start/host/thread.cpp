// The context thread on the host: pthreads with an explicit stack size and a name.
#include <pthread.h>

#include <memory>

#include "app_start.hpp"
#include "os/host/host_system.hpp"

namespace korvalen_setup_lib {

namespace {
// Heap-allocated hand-off from run_on_new_thread to thread_main, which takes ownership and frees
// it when the thread ends.
struct Start {
  std::function<void()> body;
  std::string name;
};
void* thread_main(void* p) {
  std::unique_ptr<Start> start(static_cast<Start*>(p));
  pthread_setname_np(pthread_self(), start->name.c_str());
  start->body();
  return nullptr;
}
}  // namespace

std::expected<void, os::Error> run_on_new_thread(std::size_t stack_size, const char* name, std::function<void()> body) {
  pthread_attr_t attr;
  if (int e = pthread_attr_init(&attr)) return std::unexpected(os::errno_error(e));
  if (int e = pthread_attr_setstacksize(&attr, stack_size)) {
    pthread_attr_destroy(&attr);
    return std::unexpected(os::errno_error(e));
  }
  // A Linux thread name holds 15 characters plus the terminator and a longer one is refused, so
  // the name is cut to fit.
  auto start = std::make_unique<Start>(Start{std::move(body), std::string(name).substr(0, 15)});
  pthread_t thread;
  const int e = pthread_create(&thread, &attr, thread_main, start.get());
  pthread_attr_destroy(&attr);
  if (e) return std::unexpected(os::errno_error(e));
  // Ownership passes to the thread only once it exists; if creation fails, the unique_ptr still
  // frees the block.
  start.release();
  // Blocks until body returns, so the caller gets body run on a stack of the chosen size.
  pthread_join(thread, nullptr);
  return {};
}

std::size_t current_thread_stack_size() {
  pthread_attr_t attr;
  // Returns 0 when the thread's attributes cannot be read.
  if (pthread_getattr_np(pthread_self(), &attr)) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

}  // namespace korvalen_setup_lib

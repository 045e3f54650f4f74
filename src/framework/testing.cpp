/*
 * Runs an application's core without windows, for tests. ThreadBackend stands in for the event
 * loop with one thread that runs posted work in order, and owns a single main RecordingWindow that
 * only stores title, visibility and maximized state. MockApp builds the core from a Builder,
 * records every emit, runs setup on the loop thread, and then waits for it. Each invoke posts a
 * page call to that loop and blocks until the answer arrives or the timeout passes.
 */
#include "framework/testing.hpp"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "framework/core.hpp"

namespace trellis::testing {

namespace {

// A window that only remembers what was done to it.
class RecordingWindow : public detail::NativeWindow {
 public:
  // The title starts as the spec's title; spec_ is declared first, so it is already set here.
  explicit RecordingWindow(detail::WindowSpec spec) : spec_(std::move(spec)), title_(spec_.title) {}
  const detail::WindowSpec& spec() const override { return spec_; }
  std::string title() const override { return title_; }
  Status set_title(std::string_view t) override {
    title_ = t;
    return {};
  }
  Status show() override {
    visible_ = true;
    return {};
  }
  Status hide() override {
    visible_ = false;
    return {};
  }
  Status set_focus() override { return {}; }
  Status close() override { return {}; }
  Status start_dragging() override { return {}; }
  Status set_maximized(bool on) override {
    maximized_ = on;
    return {};
  }
  Status minimize() override { return {}; }
  // Only is_visible and is_maximized have answers. Other queries give no value, so the window
  // plugin rejects them as not implemented.
  std::optional<nlohmann::json> query(std::string_view name) const override {
    if (name == "is_visible") return visible_;
    if (name == "is_maximized") return maximized_;
    return std::nullopt;
  }
  void eval(std::string) override {}

 private:
  detail::WindowSpec spec_;
  std::string title_;
  bool visible_ = true;
  bool maximized_ = false;
};

// The event loop is one thread that runs queued work in order.
class ThreadBackend : public detail::Backend {
 public:
  ThreadBackend() {
    detail::WindowSpec spec;
    spec.label = "main";
    // The loop thread starts last, after the window exists, because loop() may soon run work that
    // uses it.
    window_ = std::make_unique<RecordingWindow>(spec);
    thread_ = std::thread([this] { loop(); });
  }
  ~ThreadBackend() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool post(std::move_only_function<void()> work) override {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return false;
      queue_.push_back(std::move(work));
    }
    cv_.notify_one();
    return true;
  }
  // True only on the loop thread, which the constructor started.
  bool on_loop_thread() const override { return std::this_thread::get_id() == thread_.get_id(); }
  detail::NativeWindow* window(std::string_view label) override {
    return label == "main" ? window_.get() : nullptr;
  }
  std::vector<std::string> window_labels() const override { return {"main"}; }

 private:
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The loop stops only once stopping_ is set and the queue is empty. Work posted before the
      // destructor still runs before the join.
      if (queue_.empty()) return;
      auto work = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      work();
      work = nullptr;
      lock.lock();
    }
  }
  std::unique_ptr<RecordingWindow> window_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::move_only_function<void()>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct MockApp::Impl {
  std::shared_ptr<detail::AppCore> core;
  std::unique_ptr<ThreadBackend> backend;
  struct Log {
    std::mutex mutex;
    std::vector<Emitted> emitted;
  };
  // The observer lambda holds this shared log, so emits recorded after the MockApp is gone still
  // have a live log.
  std::shared_ptr<Log> log = std::make_shared<Log>();  // shared with the core, which may outlive us

  Reply call(detail::PageCall page_call, std::chrono::milliseconds timeout) {
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    // The call is handled on the loop thread, as in a real window. Both the promise and the core
    // are shared, so the answer can arrive after this call has timed out.
    backend->post([core = core, page_call = std::move(page_call), promise]() mutable {
      core->handle_call(std::move(page_call),
                        [promise](bool resolved, nlohmann::json value) { promise->set_value({resolved, std::move(value)}); });
    });
    // On timeout, the caller gets a rejection with this text instead of the command's answer.
    if (future.wait_for(timeout) != std::future_status::ready)
      return Reply{false, "trellis::testing: no answer within the time limit"};
    return future.get();
  }
};

MockApp::MockApp(Builder builder, std::shared_ptr<const PermissionAuthority> authority) : impl_(std::make_unique<Impl>()) {
  detail::RunConfig config;
  config.authority = std::move(authority);
  impl_->core = std::make_shared<detail::AppCore>(std::move(builder).take_parts(), std::move(config));
  impl_->core->emit_observer = [log = impl_->log](const std::optional<std::string>& target, std::string_view event,
                                                   const nlohmann::json& payload) {
    std::lock_guard lock(log->mutex);
    log->emitted.push_back({target.value_or(""), std::string(event), payload});
  };
  // Plugins are set up before the backend exists. Setup then runs on the loop thread, and the
  // constructor waits for it, so ready may be captured by reference.
  impl_->core->initialize_plugins();
  impl_->backend = std::make_unique<ThreadBackend>();
  impl_->core->set_backend(impl_->backend.get());
  std::promise<void> ready;
  impl_->backend->post([&] {
    impl_->core->run_setup();
    ready.set_value();
  });
  ready.get_future().wait();
}

MockApp::~MockApp() {
  // The core is detached from the backend before the backend drains its queue and joins its
  // thread, since the shared core may outlive this object.
  impl_->core->set_backend(nullptr);
  impl_->backend.reset();
}

AppHandle MockApp::handle() const { return AppHandle(impl_->core); }

Reply MockApp::invoke(std::string command, nlohmann::json args, std::chrono::milliseconds timeout) {
  // A plain invoke comes from the main window and web view, with the app's own origin.
  return impl_->call({std::move(command), std::move(args), std::nullopt, "main", "main",
                      std::string(detail::kAppOrigin) + "/index.html"},
                     timeout);
}

Reply MockApp::invoke_raw(std::string command, std::vector<std::uint8_t> body, std::chrono::milliseconds timeout) {
  return impl_->call({std::move(command), nullptr, std::move(body), "main", "main",
                      std::string(detail::kAppOrigin) + "/index.html"},
                     timeout);
}

Reply MockApp::invoke_as(const Caller& caller, std::string command, nlohmann::json args,
                         std::chrono::milliseconds timeout) {
  // The caller's window label serves as both window and web-view label, and its page URL serves as
  // the origin.
  return impl_->call({std::move(command), std::move(args), std::nullopt, caller.window, caller.window, caller.page_url},
                     timeout);
}

std::string MockApp::main_title() const {
  std::promise<std::string> title;
  // The title is read on the loop thread. This thread waits on the promise, so capturing by
  // reference stays valid.
  impl_->backend->post([&] { title.set_value(impl_->backend->window("main")->title()); });
  return title.get_future().get();
}

std::vector<Emitted> MockApp::emitted() const {
  std::lock_guard lock(impl_->log->mutex);
  return impl_->log->emitted;
}

}  // namespace trellis::testing

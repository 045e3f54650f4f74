// A one-shot channel: one sender, one receiver, at most one value. A sent value is held
// until it is received, so the sender never waits; a sender released without sending
// closes the channel, and the receiver then learns that nothing will come.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace app {

template <class T>
class OneShot {
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool closed = false;  // sent, or the sender is gone
  };

 public:
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) noexcept = delete;
    ~Sender() { close(std::nullopt); }
    // False when the receiver is already gone; the value is then dropped.
    bool send(T value) && {
      const bool receiver_alive = state_.use_count() > 1;
      close(std::move(value));
      return receiver_alive;
    }

   private:
    friend class OneShot;
    explicit Sender(std::shared_ptr<State> s) : state_(std::move(s)) {}
    void close(std::optional<T> value) {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mutex);
        if (value) state_->value = std::move(value);
        state_->closed = true;
      }
      state_->ready.notify_all();
      state_.reset();
    }
    std::shared_ptr<State> state_;
  };

  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = delete;
    // Blocks with no time limit: the value, or nothing once the sender is gone unsent.
    std::optional<T> recv() && {
      auto state = std::move(state_);
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return state->closed; });
      return std::move(state->value);
    }

   private:
    friend class OneShot;
    explicit Receiver(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
  };

  static std::pair<Sender, Receiver> make() {
    auto state = std::make_shared<State>();
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace app

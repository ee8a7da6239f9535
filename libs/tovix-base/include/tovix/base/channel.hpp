#pragma once
// A multi-producer, single-consumer channel. The receiver waits until a deadline and tells a message, a time-out
// and a disconnected channel (every sender gone, queue drained) apart. Threads own their state and are reached
// through these. Timed waits run on a Clock (the machine's unless told), so a thread's loop runs on a test's
// clock as well.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tovix/base/clock.hpp"

namespace tovix {

enum class RecvStatus { message, timeout, disconnected };

template <class T>
struct Received {
  RecvStatus status;
  std::optional<T> value;  // set exactly when status == message
};

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex queue_mutex;
  std::condition_variable_any changed;
  std::deque<T> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) { attach(); }
  Sender(const Sender& other) : core_(other.core_) { attach(); }
  Sender(Sender&& other) noexcept : core_(std::move(other.core_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { detach(); }

  // False when the receiver is gone; the message is dropped then.
  bool send(T value) const {
    if (!core_) return false;
    {
      std::lock_guard lock(core_->queue_mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->changed.notify_one();
    return true;
  }

  bool receiver_alive() const {
    if (!core_) return false;
    std::lock_guard lock(core_->queue_mutex);
    return core_->receiver_alive;
  }

 private:
  void attach() {
    if (!core_) return;
    std::lock_guard lock(core_->queue_mutex);
    ++core_->senders;
  }
  void detach() {
    if (!core_) return;
    bool last;
    {
      std::lock_guard lock(core_->queue_mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->changed.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

// Puts messages before the receiver without being one of its senders, so the channel still disconnects once the
// last sender is gone. For the receiver's own helpers: a completion on another thread that must wake it.
template <class T>
class Waker {
 public:
  explicit Waker(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}

  // False when the receiver is gone; the message is dropped then.
  bool send(T value) const {
    {
      std::lock_guard lock(core_->queue_mutex);
      if (!core_->receiver_alive) return false;
      core_->queue.push_back(std::move(value));
    }
    core_->changed.notify_one();
    return true;
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() {
    if (!core_) return;
    std::lock_guard lock(core_->queue_mutex);
    core_->receiver_alive = false;
    core_->queue.clear();
  }

  Received<T> try_recv() { return recv_until(Clock::time_point::min()); }

  template <class Rep, class Period>
  Received<T> recv_for(std::chrono::duration<Rep, Period> timeout, const Clock& clock = system_clock()) {
    return recv_until(clock.now() + timeout, clock);
  }

  // Waits until `deadline` on `clock`.
  Received<T> recv_until(Clock::time_point deadline, const Clock& clock = system_clock()) {
    std::unique_lock lock(core_->queue_mutex);
    const auto ready = [&] { return !core_->queue.empty() || core_->senders == 0; };
    while (!ready() && clock.wait_on(core_->changed, lock, deadline)) {
    }
    if (!core_->queue.empty()) {
      Received<T> out{RecvStatus::message, std::move(core_->queue.front())};
      core_->queue.pop_front();
      return out;
    }
    return {core_->senders == 0 ? RecvStatus::disconnected : RecvStatus::timeout, std::nullopt};
  }

  // Waits without a deadline; empty when the channel is disconnected.
  // (g++ 12 at -O2 takes a variant moved out of the queue for unset: a false -W[maybe-]uninitialized.)
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
  std::optional<T> recv() {
    std::unique_lock lock(core_->queue_mutex);
    core_->changed.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    T value = std::move(core_->queue.front());
    core_->queue.pop_front();
    return value;
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  Waker<T> waker() const { return Waker<T>(core_); }

  std::size_t pending() const {
    std::lock_guard lock(core_->queue_mutex);
    return core_->queue.size();
  }

 private:
  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  return {Sender<T>(core), Receiver<T>(core)};
}

}  // namespace tovix

#pragma once
// The time limits of the state a connection is in: an idle limit (the longest time without progress) and a total
// one (the longest time in the state), either left out as zero. When one passes, `expired` runs on the executor;
// the owner closes the connection there. A state with no limit at all is a fault of its server: every state a
// connection can be in, waiting for a turn included, is given one.
//
//   StateDeadline deadline(socket.get_executor(), [this] { close(); });
//   deadline.enter({.idle = 5s, .total = 30s});
//   deadline.progress();   // bytes moved

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tovix::net {

struct StateLimits {
  std::chrono::milliseconds idle{0};
  std::chrono::milliseconds total{0};
};

class StateDeadline {
 public:
  StateDeadline(const boost::asio::any_io_executor& executor, std::function<void()> expired);
  ~StateDeadline();
  StateDeadline(const StateDeadline&) = delete;
  StateDeadline& operator=(const StateDeadline&) = delete;

  // A new state: both of its limits count from now. On the executor only, as are the others.
  void enter(StateLimits limits);
  // Progress in the state: its idle limit counts from now.
  void progress();
  // No limit runs (the connection is over).
  void clear();

 private:
  // The limits run on the timer, so they are measured on the timer's clock.
  using TimerClock = boost::asio::steady_timer::clock_type;
  using TimePoint = TimerClock::time_point;
  struct State {
    boost::asio::steady_timer timer;
    std::function<void()> expired;
    StateLimits limits;
    TimePoint state_end = TimePoint::max();
    TimePoint idle_end = TimePoint::max();
    std::uint64_t generation = 0;
    State(const boost::asio::any_io_executor& executor, std::function<void()> on_expired)
        : timer(executor), expired(std::move(on_expired)) {}
  };
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tovix::net

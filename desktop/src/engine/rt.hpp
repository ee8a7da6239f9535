#pragma once
// The engine's own services: engine time (f64 milliseconds since the engine thread started), the random source
// and the timer table. Everything timed inside the engine reads this clock and these timers, so tests drive the
// whole engine on fake time by supplying another clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <variant>

#include "tovix/base/clock.hpp"

namespace tovix_lib::runtime_engine {

// A broken invariant inside the engine (a re-entered object, a NaN deadline). It ends the engine thread only;
// later commands answer "engine_thread_gone".
struct EngineFatal : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace tovix_lib::runtime_engine

namespace tovix_lib::runtime_engine::rt {

// Engine milliseconds: the time on `clock` since construction, as a fraction; never negative.
class EngineClock {
 public:
  explicit EngineClock(std::shared_ptr<const tovix::Clock> clock);
  double now() const;
  // The instant on `clock` `ms` engine milliseconds from now (a NaN or negative count is now).
  tovix::Clock::time_point instant_after(double ms) const;
  const tovix::Clock& clock() const { return *clock_; }

 private:
  std::shared_ptr<const tovix::Clock> clock_;
  tovix::Clock::time_point start_;
};

// One draw in [0, 1) per call.
class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual double next() = 0;
};

// xorshift64*: small, fast and good enough for touch jitter; 53 random bits per draw.
class EngineRng final : public RandomSource {
 public:
  explicit EngineRng(std::uint64_t seed) : state_(seed) {}
  double next() override;
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
};

// The constant used when the wall clock reads before 1970.
inline constexpr std::uint64_t kFallbackSeed = 0x9E3779B97F4A7C15ULL;

// Seed from wall-clock nanoseconds since 1970 (modulo 2^64) plus 1, wrapping; none (before 1970) gives the
// fallback constant.
std::uint64_t seed_from_wall_clock(std::optional<std::uint64_t> nanos_since_epoch);
// The same, reading the calendar time of `clock` now.
std::uint64_t seed_now(const tovix::Clock& clock = tovix::system_clock());

using OneShot = std::function<void()>;
using Repeating = std::shared_ptr<std::function<void()>>;

struct EngineTimer {
  double deadline = 0;
  double interval = 0;  // repeating timers only
  std::variant<OneShot, Repeating> callback;
};

// A due timer taken out of the table, ready to be called with no table state held.
struct DueTimer {
  std::uint64_t id = 0;
  std::variant<OneShot, Repeating> callback;
  void operator()() const;
};

class EngineRuntime {
 public:
  EngineRuntime(std::shared_ptr<const tovix::Clock> clock, std::unique_ptr<RandomSource> rng);

  double now() const { return clock_.now(); }
  tovix::Clock::time_point instant_after(double ms) const { return clock_.instant_after(ms); }
  const tovix::Clock& clock() const { return clock_.clock(); }
  double random() { return rng_->next(); }

  // Deadline now + max(delay, 0); a NaN delay counts as 0. Ids start at 1 and are never reused.
  std::uint64_t schedule_timer(double delay, OneShot callback);
  // Interval max(interval, 1) ms (NaN counts as 1); first deadline now + interval.
  std::uint64_t schedule_repeating(double interval, Repeating callback);
  // Unknown and fired ids are ignored; the callback is destroyed uncalled.
  void cancel_timer(std::uint64_t id);

  std::optional<double> next_deadline() const;
  // The due timer with the smallest deadline (ties: smallest id), removed; a repeating one is re-armed at its
  // previous deadline + interval, so its phase never drifts.
  std::optional<DueTimer> pop_due(double now);
  // Fires every due timer in order, with a fresh clock reading after each callback.
  void fire_due();

  std::size_t timer_count() const { return timers_.size(); }

 private:
  EngineClock clock_;
  std::unordered_map<std::uint64_t, EngineTimer> timers_;
  std::uint64_t next_id_ = 1;
  std::unique_ptr<RandomSource> rng_;
};

}  // namespace tovix_lib::runtime_engine::rt

/*
 * Turns a supplied clock into engine milliseconds, draws seeded random numbers and keeps a table
 * of one-shot and repeating timers. Scheduling stamps a deadline from the clock and files the
 * callback under a fresh id; `fire_due` then takes the earliest due timer through `pop_due` and
 * calls it, until none is due. Since a callback runs after the table has been updated, it may
 * schedule or cancel timers itself.
 */
#include "engine/rt.hpp"

#include <chrono>
#include <cmath>

#include "tovix/base/saturating.hpp"

namespace tovix_lib::runtime_engine::rt {

namespace {

// max(v, floor) with NaN taken as the floor.
double at_least(double v, double floor) { return v >= floor ? v : floor; }

}  // namespace

EngineClock::EngineClock(std::shared_ptr<const tovix::Clock> clock) : clock_(std::move(clock)), start_(clock_->now()) {}

double EngineClock::now() const {
  const auto elapsed = clock_->now() - start_;
  if (elapsed.count() <= 0) return 0;
  // One division, so whole and decimal milliseconds set on a fake clock read back exactly.
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

tovix::Clock::time_point EngineClock::instant_after(double ms) const {
  // A NaN fails `ms > 0` and takes the 0 branch, so it never reaches the integer cast; 2.5 ms
  // becomes 2,500,000 ns.
  const auto nanos = ms > 0 ? tovix::saturating_cast<std::int64_t>(ms * 1e6) : 0;
  return clock_->now() + std::chrono::nanoseconds(nanos);
}

double EngineRng::next() {
  std::uint64_t x = state_;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state_ = x;
  const std::uint64_t out = x * 0x2545F4914F6CDD1DULL;
  // The top 53 bits fit a double exactly, and the largest value, 2^53 - 1, scaled by 2^-53 stays
  // below 1.
  return static_cast<double>(out >> 11) * 0x1.0p-53;
}

std::uint64_t seed_from_wall_clock(std::optional<std::uint64_t> nanos_since_epoch) {
  if (!nanos_since_epoch) return kFallbackSeed;
  return *nanos_since_epoch + 1;  // wraps
}

std::uint64_t seed_now(const tovix::Clock& clock) {
  const auto since = clock.wall_now().time_since_epoch();
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  // Has to come before the cast to unsigned, which would turn a small negative count into a huge
  // positive one.
  if (nanos < 0) return seed_from_wall_clock(std::nullopt);
  return seed_from_wall_clock(static_cast<std::uint64_t>(nanos));
}

void DueTimer::operator()() const {
  // An empty function or a null pointer is skipped, since calling an empty std::function throws.
  if (const auto* once = std::get_if<OneShot>(&callback)) {
    if (*once) (*once)();
  } else if (const auto& shared = std::get<Repeating>(callback); shared && *shared) {
    (*shared)();
  }
}

EngineRuntime::EngineRuntime(std::shared_ptr<const tovix::Clock> clock, std::unique_ptr<RandomSource> rng)
    : clock_(std::move(clock)), rng_(std::move(rng)) {}

std::uint64_t EngineRuntime::schedule_timer(double delay, OneShot callback) {
  const std::uint64_t id = next_id_++;
  timers_.emplace(id, EngineTimer{now() + at_least(delay, 0), 0, std::move(callback)});
  return id;
}

std::uint64_t EngineRuntime::schedule_repeating(double interval, Repeating callback) {
  const std::uint64_t id = next_id_++;
  // Without the floor an interval of 0 would re-arm at the same deadline and stay due in
  // `fire_due`.
  const double every = at_least(interval, 1);
  timers_.emplace(id, EngineTimer{now() + every, every, std::move(callback)});
  return id;
}

void EngineRuntime::cancel_timer(std::uint64_t id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  auto callback = std::move(it->second.callback);  // destroyed after the table is consistent again
  timers_.erase(it);
}

std::optional<double> EngineRuntime::next_deadline() const {
  std::optional<double> best;
  for (const auto& [id, timer] : timers_) {
    // NaN compares false with everything, so such a deadline, if met first, would hide every
    // earlier one.
    if (std::isnan(timer.deadline)) throw EngineFatal("timer deadline NaN");
    if (!best || timer.deadline < *best) best = timer.deadline;
  }
  return best;
}

std::optional<DueTimer> EngineRuntime::pop_due(double now) {
  auto chosen = timers_.end();
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    const double deadline = it->second.deadline;
    if (std::isnan(deadline)) throw EngineFatal("timer deadline NaN");
    if (!(now >= deadline)) continue;
    // The map's iteration order is unspecified, so the id settles ties: the timer scheduled first
    // goes first.
    if (chosen == timers_.end() || deadline < chosen->second.deadline ||
        (deadline == chosen->second.deadline && it->first < chosen->first))
      chosen = it;
  }
  if (chosen == timers_.end()) return std::nullopt;

  DueTimer due{chosen->first, {}};
  EngineTimer& timer = chosen->second;
  if (auto* shared = std::get_if<Repeating>(&timer.callback)) {
    // The copy also keeps the function alive while it runs, even when it cancels its own id and
    // the table entry goes.
    due.callback = *shared;  // the table keeps its own reference
    timer.deadline += timer.interval;
  } else {
    due.callback = std::move(timer.callback);
    // Gone before the callback runs, so a one-shot that cancels its own id does nothing.
    timers_.erase(chosen);
  }
  return due;
}

void EngineRuntime::fire_due() {
  while (auto due = pop_due(now())) (*due)();
}

}  // namespace tovix_lib::runtime_engine::rt

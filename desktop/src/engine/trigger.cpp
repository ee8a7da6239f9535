/*
 * Times each key's press and release and passes on what its trigger type makes of them. A press
 * stores a record under its key and source; the matching release takes that record out and decides
 * from its age or its fired flag what the handler gets. Long presses and short releases arrive
 * later from runtime timers, whose callbacks hold weak references and so do nothing once the state
 * is gone.
 */
#include "engine/trigger.hpp"

#include <algorithm>

#include "engine/borrow.hpp"
#include "engine/input_event_handler.hpp"

namespace tovix_lib::runtime_engine::trigger {

std::shared_ptr<TriggerState> TriggerState::create(const std::vector<config::Shortcut>& shortcuts,
                                                   std::shared_ptr<rt::EngineRuntime> runtime, Handler handler) {
  auto state = std::shared_ptr<TriggerState>(new TriggerState(std::move(runtime), std::move(handler)));
  for (const auto& s : shortcuts) state->shortcuts_by_key_[input_event_handler::shortcut_key(s)].push_back(s);
  return state;
}

TriggerState::TriggerState(std::shared_ptr<rt::EngineRuntime> runtime, Handler handler)
    : runtime_(std::move(runtime)), handler_(std::move(handler)) {}

void TriggerState::press(const config::Shortcut& shortcut, bool by_macro) {
  ExclusiveUse use(busy_, "trigger state already in use");
  const std::string key = input_event_handler::shortcut_key(shortcut);
  const auto list = shortcuts_by_key_.find(key);
  if (list == shortcuts_by_key_.end()) return;
  // Ties a timer to this one press. A second press overwrites the record without cancelling the
  // old timer, which then finds another seq and delivers nothing.
  const std::uint64_t seq = press_counter_++;
  const Holder holder{key, by_macro};
  PressRecord& record = presses_[holder] = PressRecord{std::nullopt, runtime_->now(), seq, false};
  for (const config::Shortcut& s : list->second) {
    switch (s.trigger_type) {
      case config::TriggerType::sync:
        handler_(s, true, by_macro);
        break;
      case config::TriggerType::short_press:
        break;
      case config::TriggerType::long_press: {
        std::weak_ptr<TriggerState> weak = weak_from_this();
        record.timer = runtime_->schedule_timer(kLongPressMs, [weak, holder, s, seq] {
          if (auto self = weak.lock()) self->long_press_fire(holder, s, seq);
        });
        break;
      }
    }
  }
}

void TriggerState::release(const config::Shortcut& shortcut, bool by_macro) {
  ExclusiveUse use(busy_, "trigger state already in use");
  const std::string key = input_event_handler::shortcut_key(shortcut);
  const auto list = shortcuts_by_key_.find(key);
  if (list == shortcuts_by_key_.end()) return;
  const auto found = presses_.find(Holder{key, by_macro});
  if (found == presses_.end()) return;
  // Copied and erased before the handlers run, so a further release of the same key and source
  // finds no record and delivers nothing.
  const PressRecord record = found->second;
  presses_.erase(found);

  for (const config::Shortcut& s : list->second) {
    switch (s.trigger_type) {
      case config::TriggerType::sync:
        handler_(s, false, by_macro);
        break;
      case config::TriggerType::short_press: {
        const double held = runtime_->now() - record.pressed_at;
        // A hold of exactly 300 ms is no longer a tap and delivers nothing.
        if (!(held < kLongPressMs)) break;
        handler_(s, true, by_macro);
        // The timer's id exists only once it is scheduled, so the callback reads it from this
        // shared cell to strike itself off release_timers_. A tap held for 120 ms and let go at
        // 120 gets its release at 240.
        auto cell = std::make_shared<std::uint64_t>(0);
        std::weak_ptr<TriggerState> weak = weak_from_this();
        *cell = runtime_->schedule_timer(std::max(held, kShortReleaseMinMs), [weak, s, by_macro, cell] {
          if (auto self = weak.lock()) self->short_release_fire(s, by_macro, *cell);
        });
        release_timers_.insert(*cell);
        break;
      }
      case config::TriggerType::long_press:
        if (record.timer) runtime_->cancel_timer(*record.timer);
        if (record.fired) handler_(s, false, by_macro);
        break;
    }
  }
}

void TriggerState::long_press_fire(const Holder& holder, const config::Shortcut& shortcut, std::uint64_t seq) {
  {
    const auto found = presses_.find(holder);
    // The record is gone after a release or reset, and has another seq after a new press.
    if (found == presses_.end() || found->second.seq != seq || found->second.fired) return;
    // Set before the handler runs, because release() delivers a long release only for a press
    // marked as fired.
    found->second.fired = true;
  }
  handler_(shortcut, true, holder.second);
}

void TriggerState::short_release_fire(const config::Shortcut& shortcut, bool by_macro, std::uint64_t timer_id) {
  release_timers_.erase(timer_id);
  handler_(shortcut, false, by_macro);
}

// Leaves release_timers_ alone, so a short press already delivered still gets its release.
void TriggerState::reset() {
  for (const auto& [key, record] : presses_)
    if (record.timer) runtime_->cancel_timer(*record.timer);
  presses_.clear();
}

void TriggerState::dispose() {
  reset();
  for (const std::uint64_t id : release_timers_) runtime_->cancel_timer(id);
  release_timers_.clear();
  disposed_ = true;
}

}  // namespace tovix_lib::runtime_engine::trigger

/*
 * Decides which shortcut each key or button event stands for and delivers its press and release
 * through the inject callback. A key first becomes pending; it is then resolved at once, when its
 * simultaneous window ends, or at its release, whichever comes first. Resolving tries a
 * simultaneous partner, then the held modifiers, then the plain key, and records the result in
 * active_, from which the matching release is later taken. emitted_ marks keys whose press is
 * already settled, so repeats and late timers do nothing until key_up clears the mark.
 */
#include "engine/input_event_handler.hpp"

#include <algorithm>

#include "engine/borrow.hpp"

namespace tovix_lib::runtime_engine::input_event_handler {

namespace {

template <class C, class T>
bool contains(const C& list, const T& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// A repeated value keeps its first position, so the lists stay in press order.
template <class T>
void push_unique(std::vector<T>& list, const T& value) {
  if (!contains(list, value)) list.push_back(value);
}

template <class T>
void erase_value(std::vector<T>& list, const T& value) {
  list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

ActiveShortcut plain(const std::string& name) { return {name, name, {}, false}; }

}  // namespace

std::string shortcut_key(std::string_view key_name, std::string_view modifier, bool is_simultaneous) {
  if (modifier.empty()) return std::string(key_name);
  if (!is_simultaneous) return std::string(modifier) + "+" + std::string(key_name);
  // Sorting makes the key independent of press order: D with A and A with D both give A&D. The
  // references minmax returns point at the parameters, which outlive their use here.
  const auto [first, second] = std::minmax(key_name, modifier);
  return std::string(first) + "&" + std::string(second);
}

std::string shortcut_key(const config::Shortcut& s) { return shortcut_key(s.key_name, s.modifier, s.is_simultaneous); }

// The constructor is private, which rules out make_shared, and weak_from_this in key_down works
// only for an object owned by a shared_ptr.
std::shared_ptr<InputEventHandler> InputEventHandler::create(std::shared_ptr<rt::EngineRuntime> runtime,
                                                             HasBinding has_binding, Inject inject) {
  return std::shared_ptr<InputEventHandler>(
      new InputEventHandler(std::move(runtime), std::move(has_binding), std::move(inject)));
}

InputEventHandler::InputEventHandler(std::shared_ptr<rt::EngineRuntime> runtime, HasBinding has_binding, Inject inject)
    : has_binding_(std::move(has_binding)), inject_(std::move(inject)), runtime_(std::move(runtime)) {}

void InputEventHandler::deliver(const ActiveShortcut& s, bool down) {
  if (inject_) inject_(config::Shortcut{s.key_name, s.modifier, s.is_simultaneous, config::TriggerType::sync}, down);
}

bool InputEventHandler::is_active(std::string_view key) const {
  return std::any_of(active_.begin(), active_.end(), [&](const ActiveShortcut& a) { return a.key == key; });
}

// Matches are copied out first because the second loop erases from active_. Each entry is gone
// before its release is delivered. A combination ends when either of its keys goes up, and the
// second key then finds nothing left to release.
std::vector<ActiveShortcut> InputEventHandler::release_shortcuts_of(const std::string& x) {
  std::vector<ActiveShortcut> released;
  for (const ActiveShortcut& a : active_)
    if (a.key_name == x || a.modifier == x) released.push_back(a);
  for (const ActiveShortcut& a : released) {
    std::erase_if(active_, [&](const ActiveShortcut& e) { return e.key == a.key; });
    deliver(a, false);
  }
  return released;
}

// Adds the shortcut to `active`, or overwrites the entry with its key, and delivers the press.
void InputEventHandler::activate(ActiveShortcut s) {
  auto it = std::find_if(active_.begin(), active_.end(), [&](const ActiveShortcut& a) { return a.key == s.key; });
  if (it != active_.end())
    *it = s;
  else
    active_.push_back(s);
  // Delivered even when the entry was already active, unlike press_plain, which skips a second
  // press.
  deliver(s, true);
}

bool InputEventHandler::held_combination_exists(const std::string& name) const {
  return std::any_of(held_modifiers_.begin(), held_modifiers_.end(),
                     [&](const std::string& h) { return has_binding_(shortcut_key(name, h, false)); });
}

// Makes a modifier key held, so that later keys and buttons can combine with it, and presses it as
// a shortcut of its own unless that is already active.
void InputEventHandler::press_plain(const std::string& name) {
  push_unique(held_modifiers_, name);
  if (!is_active(name)) {
    active_.push_back(plain(name));
    deliver(plain(name), true);
  }
  emitted_.insert(name);
  erase_value(pending_, name);
}

void InputEventHandler::resolve_pending(const std::string& x, bool allow_simultaneous) {
  // A repeat of a settled key stops here, as does a timer that fires after its key was released or
  // taken as a partner.
  if (!contains(pending_, x) || emitted_.contains(x)) return;

  std::optional<ActiveShortcut> candidate;
  std::string partner;
  if (allow_simultaneous) {
    const auto snapshot = pending_;
    for (const std::string& s : snapshot) {
      if (s == x || emitted_.contains(s)) continue;
      const std::string key = shortcut_key(x, s, true);
      if (has_binding_(key)) {
        candidate = ActiveShortcut{key, x, s, true};
        partner = s;
        // Both keys are settled together. With A down at 0 and D at 30, the timer of A sends A&D
        // at 75, and the timer of D at 105 finds nothing to do.
        emitted_.insert(s);
        emitted_.insert(x);
        break;
      }
    }
  }
  if (!candidate) {
    const auto snapshot = held_modifiers_;
    // Runs through all held modifiers without stopping, so the last one decides: with shift+W
    // bound and shift then ctrl held, W ends up plain. The copy keeps the iteration valid while
    // deliver calls out.
    for (const std::string& h : snapshot) {
      if (h == x) continue;
      const std::string key = shortcut_key(x, h, false);
      if (has_binding_(key)) {
        candidate = ActiveShortcut{key, x, h, false};
      } else {
        candidate = plain(x);
        if (!is_active(h)) {
          active_.push_back(plain(h));
          deliver(plain(h), true);
        }
      }
    }
    if (!candidate) candidate = plain(x);
    emitted_.insert(x);
  }

  activate(*candidate);
  erase_value(pending_, x);
  if (!partner.empty()) erase_value(pending_, partner);

  const bool in_simultaneous = std::any_of(active_.begin(), active_.end(), [&](const ActiveShortcut& a) {
    return a.is_simultaneous && (a.key_name == x || a.modifier == x);
  });
  // A modifier that had to wait for a partner becomes held only here. It has already been pressed
  // by activate, so press_plain adds no second press. If it went into a pair or combined with a
  // held modifier, it does not become a held modifier itself.
  if (modifier_keys_.contains(x) && !held_combination_exists(x) && !in_simultaneous) press_plain(x);
}

void InputEventHandler::key_down(const std::string& x) {
  ExclusiveUse use(busy_, "input event handler already in use");
  const double now = runtime_->now();
  push_unique(pending_, x);
  press_times_[x] = now;

  // Tested before the modifier set, so a key in both sets waits for its window first.
  if (simultaneous_keys_.contains(x)) {
    // The callback needs the timer's id, which is known only once schedule_timer has returned, so
    // both share a cell that is filled afterwards. The weak pointer keeps a waiting timer from
    // extending the handler's life.
    auto cell = std::make_shared<std::uint64_t>(0);
    std::weak_ptr<InputEventHandler> weak = weak_from_this();
    *cell = runtime_->schedule_timer(kSimultaneousWindowMs, [weak, x, cell] {
      if (auto self = weak.lock()) self->simultaneous_timeout(x, *cell);
    });
    combo_timers_.insert(*cell);
    return;
  }
  if (modifier_keys_.contains(x) && !held_combination_exists(x)) {
    press_plain(x);
    return;
  }
  resolve_pending(x, true);
}

void InputEventHandler::simultaneous_timeout(const std::string& x, std::uint64_t timer_id) {
  ExclusiveUse use(busy_, "input event handler already in use");
  combo_timers_.erase(timer_id);
  resolve_pending(x, true);
}

void InputEventHandler::key_up(const std::string& x) {
  ExclusiveUse use(busy_, "input event handler already in use");
  // A key released before it was resolved still gets its press here, just ahead of its release, so
  // a short tap is not lost. A tap of 40 ms may not form a pair; from 75 ms on it may.
  if (contains(pending_, x) && !emitted_.contains(x)) {
    const auto pressed = press_times_.find(x);
    const bool allow = pressed != press_times_.end() && runtime_->now() - pressed->second >= kSimultaneousWindowMs;
    resolve_pending(x, allow);
  }

  const std::vector<ActiveShortcut> released = release_shortcuts_of(x);

  if (modifier_keys_.contains(x) && contains(held_modifiers_, x)) {
    erase_value(held_modifiers_, x);
    // Usually the plain entry of the modifier was just released, and a second release would be a
    // duplicate. One is sent only if no released entry involved x.
    const bool covered = std::any_of(released.begin(), released.end(),
                                     [&](const ActiveShortcut& a) { return a.modifier == x || a.key == x; });
    if (!covered) deliver(plain(x), false);
  }

  press_times_.erase(x);
  erase_value(pending_, x);
  emitted_.erase(x);
}

void InputEventHandler::handle_button(const std::string& b, bool down) {
  ExclusiveUse use(busy_, "input event handler already in use");
  if (down) {
    std::vector<ActiveShortcut> collected;
    // Buttons skip the pending stage. Every held modifier with a binding contributes a shortcut,
    // so one click can press several; the plain button counts only when none does, and an unbound
    // button delivers nothing.
    for (const std::string& h : held_modifiers_) {
      std::string key = shortcut_key(b, h, false);
      if (has_binding_(key)) collected.push_back({std::move(key), b, h, false});
    }
    if (collected.empty() && has_binding_(b)) collected.push_back(plain(b));
    for (ActiveShortcut& s : collected) activate(std::move(s));
    return;
  }
  // Works from what was actually pressed, so the right combination is released even if the
  // modifiers have changed since.
  release_shortcuts_of(b);
}

void InputEventHandler::reset() {
  // Cancelled so that a wait begun before the reset cannot resolve the same key if it is pressed
  // again afterwards. The two key sets are kept.
  for (const std::uint64_t id : combo_timers_) runtime_->cancel_timer(id);
  combo_timers_.clear();
  press_times_.clear();
  active_.clear();
  pending_.clear();
  emitted_.clear();
  held_modifiers_.clear();
}

void InputEventHandler::clear_key_sets() {
  modifier_keys_.clear();
  simultaneous_keys_.clear();
}

}  // namespace tovix_lib::runtime_engine::input_event_handler

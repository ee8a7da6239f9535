#pragma once
// Turns key and button events into shortcut presses and releases: a key alone, a key with a held modifier
// (modifier+key), or two keys pressed within 75 ms of each other (a&b). Everything it decides leaves through the
// engine's inject_shortcut; it never calls mappers itself.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/config.hpp"
#include "engine/rt.hpp"

namespace tovix_lib::runtime_engine::input_event_handler {

inline constexpr double kSimultaneousWindowMs = 75;

// The text a shortcut is matched by: keyName; modifier+keyName; or, when simultaneous, the two names in byte
// order joined by "&".
std::string shortcut_key(std::string_view key_name, std::string_view modifier, bool is_simultaneous);
std::string shortcut_key(const config::Shortcut& shortcut);

struct ActiveShortcut {
  std::string key;
  std::string key_name;
  std::string modifier;
  bool is_simultaneous = false;
};

class InputEventHandler : public std::enable_shared_from_this<InputEventHandler> {
 public:
  using HasBinding = std::function<bool(const std::string& shortcut_key)>;
  using Inject = std::function<void(const config::Shortcut&, bool down)>;

  static std::shared_ptr<InputEventHandler> create(std::shared_ptr<rt::EngineRuntime> runtime, HasBinding has_binding,
                                                   Inject inject);

  void key_down(const std::string& name);
  void key_up(const std::string& name);
  void handle_button(const std::string& name, bool down);
  // Forgets every pending, held and active key without delivering releases; cancels the simultaneous waits.
  void reset();

  // Refilled by the scene builder.
  void clear_key_sets();
  void add_modifier_key(const std::string& name) { modifier_keys_.insert(name); }
  void add_simultaneous_key(const std::string& name) { simultaneous_keys_.insert(name); }

  const std::vector<ActiveShortcut>& active() const { return active_; }
  const std::set<std::string, std::less<>>& modifier_keys() const { return modifier_keys_; }
  const std::set<std::string, std::less<>>& simultaneous_keys() const { return simultaneous_keys_; }

 private:
  InputEventHandler(std::shared_ptr<rt::EngineRuntime> runtime, HasBinding has_binding, Inject inject);

  void press_plain(const std::string& name);
  void resolve_pending(const std::string& name, bool allow_simultaneous);
  void simultaneous_timeout(const std::string& name, std::uint64_t timer_id);
  bool held_combination_exists(const std::string& name) const;
  bool is_active(std::string_view key) const;
  void deliver(const ActiveShortcut& shortcut, bool down);
  void activate(ActiveShortcut shortcut);
  // Lifts every active shortcut whose key or modifier is `x`; returns them.
  std::vector<ActiveShortcut> release_shortcuts_of(const std::string& x);

  std::vector<ActiveShortcut> active_;
  std::vector<std::string> held_modifiers_;
  std::vector<std::string> pending_;
  HasBinding has_binding_;
  Inject inject_;
  std::shared_ptr<rt::EngineRuntime> runtime_;
  std::set<std::string, std::less<>> modifier_keys_;
  std::set<std::string, std::less<>> simultaneous_keys_;
  std::map<std::string, double, std::less<>> press_times_;
  std::set<std::string, std::less<>> emitted_;
  std::set<std::uint64_t> combo_timers_;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::input_event_handler

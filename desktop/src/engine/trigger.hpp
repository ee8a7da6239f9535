#pragma once
// The timing of a shortcut's trigger type for SimpleSwipe and Macro mappers: "Sync" passes press and release
// through, "Short" turns a quick tap (under 300 ms) into a press and a release of the same length delivered after
// the key is let go, "Long" delivers the press once the key has been held for 300 ms.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/config.hpp"
#include "engine/rt.hpp"

namespace tovix_lib::runtime_engine::trigger {

inline constexpr double kLongPressMs = 300;
// The shortest time between the press and the release a "Short" tap delivers: a tap made and let go in one
// instant (a macro pressing and releasing its own key) would otherwise deliver its release in the same firing of
// timers, and a macro whose release presses its key again would run for ever within one pass of the engine.
inline constexpr double kShortReleaseMinMs = 1;

// Passes a delivered press (true) or release (false) on to the mapper, with whose key it was: a macro's or the
// player's.
using Handler = std::function<void(const config::Shortcut&, bool pressed, bool by_macro)>;

struct PressRecord {
  std::optional<std::uint64_t> timer;
  double pressed_at = 0;
  std::uint64_t seq = 0;
  bool fired = false;
};

class TriggerState : public std::enable_shared_from_this<TriggerState> {
 public:
  // `shortcuts` are the mapper's registered shortcuts; they are grouped by shortcut key.
  static std::shared_ptr<TriggerState> create(const std::vector<config::Shortcut>& shortcuts,
                                              std::shared_ptr<rt::EngineRuntime> runtime, Handler handler);

  // Each key is timed apart for the player and for a macro pressing it: a macro's quick press of a key the player
  // holds neither replaces the player's press nor takes its release, and a key let go is timed out whatever other
  // keys still hold the mapper.
  void press(const config::Shortcut& shortcut, bool by_macro = false);
  void release(const config::Shortcut& shortcut, bool by_macro = false);
  // Cancels pending long presses and forgets every press; pending short releases still arrive.
  void reset();
  // reset, then cancels pending short releases too; the state is inert afterwards.
  void dispose();

  bool in_use() const { return busy_; }
  bool disposed() const { return disposed_; }

 private:
  TriggerState(std::shared_ptr<rt::EngineRuntime> runtime, Handler handler);
  // A press record's place: the shortcut key, and whether a macro pressed it.
  using Holder = std::pair<std::string, bool>;
  void long_press_fire(const Holder& holder, const config::Shortcut& shortcut, std::uint64_t seq);
  void short_release_fire(const config::Shortcut& shortcut, bool by_macro, std::uint64_t timer_id);

  std::map<std::string, std::vector<config::Shortcut>, std::less<>> shortcuts_by_key_;
  std::map<Holder, PressRecord> presses_;
  std::set<std::uint64_t> release_timers_;
  std::shared_ptr<rt::EngineRuntime> runtime_;
  Handler handler_;
  std::uint64_t press_counter_ = 1;
  bool disposed_ = false;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::trigger

#pragma once
// A macro: short programs of taps, shortcut presses, aiming switches, pauses, scene switches and resets, run when
// its shortcut is pressed and released. It has states used in rotation; each has a press list, a release list and
// a loop run again and again while the key is held ("Hold") or after its release until a reset ("Release").
// Lists run step by step; a step that takes time parks its run on a one-shot engine timer, so several runs can be
// under way at once. The macro takes its own guard step by step and never holds it across a call that can route
// keys or switch scenes.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "engine/config.hpp"
#include "engine/context.hpp"

namespace tovix_lib::runtime_engine::mappers {

inline constexpr double kMacroDelayMinMs = 10;
inline constexpr double kMacroDelayMaxMs = 10000;
inline constexpr double kMacroShortcutTapMs = 30;
// A pass that takes no time is followed by the next pass of its loop at least this long after it started, so a
// loop whose list takes no time (or whose pass presses the macro's own key, starting the loop over) cannot keep
// the engine firing it forever within one timer pass. A pass that takes time cannot hang, and keeps its interval.
inline constexpr double kMacroLoopMinPeriodMs = 10;

class MacroMapper : public std::enable_shared_from_this<MacroMapper> {
 public:
  static std::shared_ptr<MacroMapper> create(config::MacroMapping record, MapperContext context, std::uint64_t owner);

  void key_down(const config::Shortcut& shortcut);
  void key_up(const config::Shortcut& shortcut);
  // The engine's release: stop everything, keep the rotation where it is.
  void reset() { reset_macro(false); }
  void dispose();
  // Stops the macro and releases all it holds; with `reset_index` it also returns to the first state.
  void reset_macro(bool reset_index);

  const config::MacroMapping& record() const { return *record_; }
  bool& busy_flag() { return busy_; }
  std::size_t state_index() const { return state_index_; }
  // Shortcuts it pressed and has not released: what they hold stays down with no key of the page held.
  bool holds_keys() const { return !held_keys_.empty(); }

 private:
  enum class ListKind : std::uint8_t { key_down, key_up, loop };
  // Names one list of one state in the run flags.
  using RunKey = std::pair<std::size_t, ListKind>;

  enum class RunKind : std::uint8_t { press_list, press_list_then_loop, release_list, loop_pass };

  struct LiftTap {
    double x = 0;
    double y = 0;
    std::uint32_t slot = 0;
    std::uint64_t tap = 0;  // which tap put its finger on the slot
  };
  struct ReleaseShortcut {
    config::Shortcut shortcut;
  };
  using PendingStep = std::variant<std::monostate, LiftTap, ReleaseShortcut>;

  // One list under way. Lists are never changed after construction, so a run shares the record instead of copying.
  struct MacroRun {
    RunKind kind = RunKind::press_list;
    std::size_t state = 0;
    bool has_loop = false;  // the state's loop follows the list
    const config::MacroCommandList* list = nullptr;
    PendingStep pending;
    std::size_t index = 0;
    double started_at = 0;
    std::shared_ptr<const config::MacroMapping> keep;
  };

  class Guard;

  MacroMapper(config::MacroMapping record, MapperContext context, std::uint64_t owner);

  MacroRun make_run(RunKind kind, std::size_t state, const config::MacroCommandList& list, bool has_loop) const;
  void run_list(MacroRun run);
  void suspend_run(MacroRun run, double delay, Guard& guard);
  void resume(std::uint64_t run_id);
  void finish_run(const MacroRun& run);
  void start_loop(std::size_t state, double delay);
  void run_loop_pass(std::size_t state);
  void press_shortcut(const config::Shortcut& shortcut, Guard& guard);
  void release_shortcut(const config::Shortcut& shortcut, Guard& guard);
  bool primary_outside_aiming(const config::Shortcut& shortcut) const;
  bool is_reset_shortcut(const config::Shortcut& shortcut) const;
  void inject(const config::Shortcut& shortcut, bool pressed) const;
  void lift_slot(std::uint32_t slot, std::optional<Point> at);
  Point cursor_pixels() const;
  void set_run_flag(RunKey key, bool value) { run_flags_[key] = value; }
  bool run_flag(RunKey key) const;
  void end_hold_loops();

  std::shared_ptr<const config::MacroMapping> record_;
  std::vector<config::Shortcut> held_keys_;
  // The macro's key is held down: a "Hold" loop runs only while it is.
  bool key_held_ = false;
  std::optional<std::string> pending_scene_;
  MapperContext context_;
  std::map<RunKey, bool> run_flags_;
  std::map<std::size_t, std::uint64_t> loop_timers_;  // by state index
  // When each loop's pass under way started, or its last pass if that took no time.
  std::map<std::size_t, double> loop_started_;
  std::vector<std::uint32_t> held_slots_;
  // The tap whose finger holds each slot: a tap's lift whose finger is gone must not lift the one on its slot now.
  std::map<std::uint32_t, std::uint64_t> tap_on_slot_;
  std::uint64_t next_tap_ = 1;
  std::map<std::uint64_t, std::pair<std::uint64_t, MacroRun>> suspended_runs_;
  std::uint64_t owner_;
  std::size_t state_index_ = 0;
  std::uint64_t next_run_id_ = 1;
  std::optional<std::uint32_t> primary_slot_;
  bool stopped_ = false;
  bool disposed_ = false;
  bool busy_ = false;
};

}  // namespace tovix_lib::runtime_engine::mappers

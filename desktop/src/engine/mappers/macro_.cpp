/*
 * Plays a macro's command lists on key press and release by driving touch fingers and injected
 * shortcuts. A press or release turns the current state's list into a run, and run_list works
 * through it until the list ends or a step needs time. Then suspend_run parks the run under an id,
 * a one-shot timer calls resume, and finish_run at the end moves the rotation on or starts a loop
 * pass. Runs share the held keys, held slots and run flags, so each step works under a Guard,
 * which must be unlocked before calling a method that takes its own.
 */
#include "engine/mappers/macro_.hpp"

#include <algorithm>
#include <cmath>

#include "engine/rt.hpp"

namespace tovix_lib::runtime_engine::mappers {

namespace {

// Keeps a pause within the macro limits: 3 becomes 10, 25000 becomes 10000. The negated test
// matters because NaN fails every comparison and would otherwise reach the timer.
double clamp_delay(double delay) {
  if (!(delay >= kMacroDelayMinMs)) return kMacroDelayMinMs;  // NaN too
  return std::min(delay, kMacroDelayMaxMs);
}

}  // namespace

// The macro's exclusive use, taken and given back step by step. Meeting it taken is a broken invariant.
class MacroMapper::Guard {
 public:
  explicit Guard(MacroMapper& m) : busy_(m.busy_) { lock(); }
  ~Guard() {
    // After an unlock, busy_ may have been taken by another guard further down the call chain, so
    // the flag is cleared only if this guard still holds it.
    if (held_) busy_ = false;
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  void lock() {
    if (busy_) throw EngineFatal("macro already in use");
    busy_ = held_ = true;
  }
  void unlock() { busy_ = held_ = false; }

 private:
  bool& busy_;
  bool held_ = false;
};

std::shared_ptr<MacroMapper> MacroMapper::create(config::MacroMapping record, MapperContext context,
                                                 std::uint64_t owner) {
  // The constructor is private, so std::make_shared cannot reach it. Shared ownership is required
  // because the timers get their weak pointer from weak_from_this.
  return std::shared_ptr<MacroMapper>(new MacroMapper(std::move(record), std::move(context), owner));
}

MacroMapper::MacroMapper(config::MacroMapping record, MapperContext context, std::uint64_t owner)
    : record_(std::make_shared<const config::MacroMapping>(std::move(record))),
      context_(std::move(context)),
      owner_(owner) {}

MacroMapper::MacroRun MacroMapper::make_run(RunKind kind, std::size_t state, const config::MacroCommandList& list,
                                            bool has_loop) const {
  MacroRun run;
  run.kind = kind;
  run.state = state;
  run.has_loop = has_loop;
  run.list = &list;
  run.started_at = context_.runtime->now();
  // The list pointer leads into the record, so the run holds a share of the record to keep that
  // pointer valid while it is parked.
  run.keep = record_;
  return run;
}

bool MacroMapper::run_flag(RunKey key) const {
  const auto found = run_flags_.find(key);
  return found != run_flags_.end() && found->second;
}

// An empty key name in the record means no reset shortcut is set, and then nothing matches.
bool MacroMapper::is_reset_shortcut(const config::Shortcut& shortcut) const {
  return !record_->reset_shortcut.key_name.empty() && config::same_key_part(shortcut, record_->reset_shortcut);
}

// True for the bare primary button while the aiming hook reports false. With no hook it is false,
// so the button is injected like any other shortcut.
bool MacroMapper::primary_outside_aiming(const config::Shortcut& shortcut) const {
  if (shortcut.key_name != "BUTTON_PRIMARY" || !shortcut.modifier.empty()) return false;
  const auto aiming = context_.hooks->aiming_active;
  return aiming && *aiming && !(*aiming)();
}

void MacroMapper::inject(const config::Shortcut& shortcut, bool pressed) const {
  MapperHooks::call(context_.hooks->inject_shortcut,
                    config::Shortcut{shortcut.key_name, shortcut.modifier, shortcut.is_simultaneous, {}}, pressed);
}

Point MacroMapper::cursor_pixels() const {
  // The cursor is kept in percent: 50.55 on a width of 1920 gives 970.56, cut to pixel 970.
  return {std::trunc(context_.cursor->x * context_.width / 100),
          std::trunc(context_.cursor->y * context_.height / 100)};
}

void MacroMapper::lift_slot(std::uint32_t slot, std::optional<Point> at) {
  std::optional<Point> percent;
  if (at) percent = context_.to_percent(at->first, at->second);
  // The finger may already be gone, so it is lifted only if this owner still holds the slot. The
  // macro's own records of the slot are dropped either way.
  if (context_.fingers->holds(owner_, slot)) context_.fingers->finger_up(owner_, percent, slot);
  std::erase(held_slots_, slot);
  tap_on_slot_.erase(slot);
}

// ---- press and release ----------------------------------------------------------------------------------------

void MacroMapper::key_down(const config::Shortcut& shortcut) {
  Guard guard(*this);
  if (disposed_) return;
  stopped_ = false;
  // Set before the gate and the run flag are looked at, so a press that starts no list still
  // counts as holding when finish_run decides on the loop.
  if (!is_reset_shortcut(shortcut)) key_held_ = true;
  if (context_.primary_gate(shortcut)) return;
  if (is_reset_shortcut(shortcut)) {
    guard.unlock();
    reset_macro(true);
    return;
  }
  const RunKey flag{state_index_, ListKind::key_down};
  if (run_flag(flag)) return;  // this state's press list is still under way
  set_run_flag(flag, true);
  const config::MacroState& state = record_->states[state_index_];
  // A "Release" state plays just its press list here, as its loop follows the release list.
  // Otherwise the loop is tied to the end of the press list.
  MacroRun run = state.loop_type == config::LoopType::release
                     ? make_run(RunKind::press_list, state_index_, state.key_down_commands, false)
                     : make_run(RunKind::press_list_then_loop, state_index_, state.key_down_commands, true);
  guard.unlock();
  run_list(std::move(run));
}

void MacroMapper::key_up(const config::Shortcut& shortcut) {
  Guard guard(*this);
  if (disposed_ || is_reset_shortcut(shortcut)) return;
  // The "Hold" loops end with the holding, whatever state the rotation has come to and whether or not the
  // release starts a list. The routing hands a release on only once no key of the macro is held any more.
  key_held_ = false;
  end_hold_loops();
  if (context_.primary_gate(shortcut)) return;
  const RunKey flag{state_index_, ListKind::key_up};
  if (run_flag(flag)) return;
  set_run_flag(flag, true);
  const config::MacroState& state = record_->states[state_index_];
  const bool release_loop = state.loop_type == config::LoopType::release;
  MacroRun run = make_run(RunKind::release_list, state_index_, state.key_up_commands, release_loop);
  guard.unlock();
  run_list(std::move(run));
}

// ---- running lists --------------------------------------------------------------------------------------------

void MacroMapper::run_list(MacroRun run) {
  for (;;) {
    Guard guard(*this);
    // Checked before the pending step: a stopped run drops its lift or key release, because
    // reset_macro has already let go of what the macro held.
    if (stopped_ || disposed_) {
      guard.unlock();
      finish_run(run);
      return;
    }
    PendingStep pending = std::exchange(run.pending, std::monostate{});
    if (const auto* lift = std::get_if<LiftTap>(&pending)) {
      // If tap 5 lost its finger and tap 6 now has the same slot, the numbers differ and tap 5's
      // lift does nothing.
      if (const auto on = tap_on_slot_.find(lift->slot); on != tap_on_slot_.end() && on->second == lift->tap)
        lift_slot(lift->slot, Point{lift->x, lift->y});
      continue;
    }
    if (const auto* release = std::get_if<ReleaseShortcut>(&pending)) {
      release_shortcut(release->shortcut, guard);
      continue;
    }
    if (run.index >= run.list->size()) {
      guard.unlock();
      finish_run(run);
      return;
    }
    // The index moves on before the command runs, so a run resumed after a wait goes on with the
    // next command. Empty entries are skipped.
    const auto& slot = (*run.list)[run.index++];
    if (!slot) continue;

    if (const auto* tap = std::get_if<config::TapCommand>(&*slot)) {
      const Point pixel = context_.to_pixels(tap->position);
      // The random offset is applied in pixels and the result turned back into percent. The lift
      // reuses the same offset pixel, so the finger goes up where it came down.
      const auto [px, py] = context_.random_offset(pixel.first, pixel.second);
      const auto [x, y] = context_.to_percent(px, py);
      if (const auto given = context_.fingers->finger_down(owner_, x, y)) {
        held_slots_.push_back(*given);
        tap_on_slot_[*given] = next_tap_;
        run.pending = LiftTap{px, py, *given, next_tap_++};
      }
      // The wait happens even if no finger was given, so the timing of the rest of the list stays
      // the same.
      suspend_run(std::move(run), tap->duration, guard);
      return;
    }
    if (const auto* command = std::get_if<config::ShortcutCommand>(&*slot)) {
      if (command->shortcut.key_name.empty()) continue;
      switch (command->action) {
        case config::MacroAction::up:
          // Left as a pending step, so the release takes the same path as the one after a timed
          // tap, under a fresh guard.
          run.pending = ReleaseShortcut{command->shortcut};
          continue;
        case config::MacroAction::down:
          press_shortcut(command->shortcut, guard);
          continue;
        case config::MacroAction::down_and_up:
          press_shortcut(command->shortcut, guard);
          run.pending = ReleaseShortcut{command->shortcut};
          suspend_run(std::move(run), kMacroShortcutTapMs, guard);
          return;
      }
      continue;
    }
    if (const auto* aiming = std::get_if<config::AimingModeCommand>(&*slot)) {
      const auto& hooks = *context_.hooks;
      if (hooks.aiming_active && *hooks.aiming_active)
        MapperHooks::call(hooks.aiming_switch, aiming->aiming_type == config::AimingSwitch::on);
      continue;
    }
    if (const auto* delay = std::get_if<config::DelayCommand>(&*slot)) {
      suspend_run(std::move(run), clamp_delay(delay->delay), guard);
      return;
    }
    if (const auto* scene = std::get_if<config::SwitchSceneCommand>(&*slot)) {
      // There is one place for the name, so a later switch command replaces an earlier one still
      // waiting.
      pending_scene_ = scene->scene_name;  // switched once this list has ended
      continue;
    }
    // ResetCommand: the next step finds the macro stopped and ends this run.
    guard.unlock();
    reset_macro(true);
  }
}

// Parks a run and gives up the guard, so the caller must return at once. The run has its own id
// because the callback needs a key before the timer's number is known. The weak pointer keeps a
// waiting timer from prolonging the macro's life.
void MacroMapper::suspend_run(MacroRun run, double delay, Guard& guard) {
  const std::uint64_t id = next_run_id_++;
  std::weak_ptr<MacroMapper> weak = weak_from_this();
  const std::uint64_t timer = context_.runtime->schedule_timer(delay, [weak, id] {
    if (auto self = weak.lock()) self->resume(id);
  });
  suspended_runs_.emplace(id, std::pair{timer, std::move(run)});
  guard.unlock();
}

void MacroMapper::resume(std::uint64_t run_id) {
  Guard guard(*this);
  auto found = suspended_runs_.find(run_id);
  // A reset has already taken the run away, so there is nothing to go on with.
  if (found == suspended_runs_.end()) return;
  MacroRun run = std::move(found->second.second);
  suspended_runs_.erase(found);
  guard.unlock();
  run_list(std::move(run));
}

void MacroMapper::finish_run(const MacroRun& run) {
  Guard guard(*this);
  const ListKind list_kind = run.kind == RunKind::release_list ? ListKind::key_up
                             : run.kind == RunKind::loop_pass  ? ListKind::loop
                                                               : ListKind::key_down;
  // Lets the next press or release start this list again; until now it was turned away by the
  // flag.
  set_run_flag({run.state, list_kind}, false);

  if (pending_scene_ && !stopped_ && !disposed_) {
    // From a timer of its own, outside every mapper's guard; the switch disposes this macro with its scene.
    context_.runtime->schedule_timer(0, [hooks = context_.hooks, name = *std::exchange(pending_scene_, std::nullopt)] {
      MapperHooks::call(hooks->switch_scene, name);
    });
  }

  const config::MacroState& state = record_->states[run.state];
  switch (run.kind) {
    case RunKind::press_list:
      break;
    case RunKind::press_list_then_loop:
      // The key may have been let go during the press list, or a release list may be under way.
      // Starting the loop then would leave it running with no later release to end it.
      if (stopped_ || !key_held_ || run_flag({run.state, ListKind::key_up})) break;
      if (!disposed_ && !state.loop_commands.empty()) start_loop(run.state, 0);
      break;
    case RunKind::release_list:
      // With three states, finishing state 2 gives (2 + 1) % 3 = 0. The loop below still belongs
      // to run.state, the state just finished. Suspended release lists cut off by a reset never
      // get here and are counted in reset_macro, so each moves the rotation once.
      state_index_ = (state_index_ + 1) % record_->states.size();
      if (run.has_loop && !stopped_ && !disposed_ && !state.loop_commands.empty()) start_loop(run.state, 0);
      break;
    case RunKind::loop_pass:
      // The pass took time, so its start is forgotten and the interval applies without the minimum
      // period.
      if (context_.runtime->now() > run.started_at) loop_started_.erase(run.state);
      // The entry outlives its fired timer and marks the loop as alive. Once end_hold_loops or a
      // reset has removed it, the pass is not repeated.
      if (!stopped_ && loop_timers_.contains(run.state)) start_loop(run.state, state.loop_interval);
      break;
  }
}

void MacroMapper::start_loop(std::size_t state, double delay) {
  // A pass that started at 1000 and took no time, restarted at 1004 with delay 0, waits max(0,
  // 1000 + 10 - 1004) = 6. A reset leaves these start times in place, so stopping and restarting a
  // loop does not get round the minimum.
  if (const auto last = loop_started_.find(state); last != loop_started_.end())
    delay = std::max(delay, last->second + kMacroLoopMinPeriodMs - context_.runtime->now());
  // One chain of passes per loop: a restart replaces the recorded pass instead of adding a second chain.
  if (const auto found = loop_timers_.find(state); found != loop_timers_.end())
    context_.runtime->cancel_timer(found->second);
  std::weak_ptr<MacroMapper> weak = weak_from_this();
  loop_timers_[state] = context_.runtime->schedule_timer(delay, [weak, state] {
    if (auto self = weak.lock()) self->run_loop_pass(state);
  });
}

void MacroMapper::run_loop_pass(std::size_t state) {
  if (disposed_) return;
  loop_started_[state] = context_.runtime->now();
  run_list(make_run(RunKind::loop_pass, state, record_->states[state].loop_commands, false));
}

// A pass under way completes its list, its releases included, but is not repeated.
void MacroMapper::end_hold_loops() {
  for (auto it = loop_timers_.begin(); it != loop_timers_.end();) {
    // "Release" loops stay, since they run on until a reset.
    if (record_->states[it->first].loop_type != config::LoopType::hold) {
      ++it;
      continue;
    }
    context_.runtime->cancel_timer(it->second);
    it = loop_timers_.erase(it);
  }
}

// ---- shortcuts the macro presses --------------------------------------------------------------------------------

void MacroMapper::press_shortcut(const config::Shortcut& shortcut, Guard& guard) {
  if (primary_outside_aiming(shortcut)) {
    // Outside aiming mode the primary button is a touch at the cursor, made here without a key.
    const Point at = cursor_pixels();
    // The macro keeps one primary touch at a time, so an earlier one is lifted before the new
    // finger goes down.
    if (primary_slot_) lift_slot(*primary_slot_, at);
    const auto [x, y] = context_.to_percent(at.first, at.second);
    primary_slot_.reset();
    if (const auto given = context_.fingers->finger_down(owner_, x, y)) {
      primary_slot_ = *given;
      held_slots_.push_back(*given);
      // Ends an older tap's claim to this slot, so its late lift cannot take the primary finger
      // away.
      tap_on_slot_.erase(*given);
    }
    // Recorded even if no finger was given, so holds_keys reports it and a reset sends its
    // release.
    held_keys_.push_back({"BUTTON_PRIMARY", "", shortcut.is_simultaneous, shortcut.trigger_type});
    return;
  }
  // Injecting can route keys back into this macro, whose key_down or key_up would throw if the
  // guard were still held.
  guard.unlock();
  inject(shortcut, true);
  guard.lock();
  held_keys_.push_back(shortcut);
}

void MacroMapper::release_shortcut(const config::Shortcut& shortcut, Guard& guard) {
  // Takes out one matching entry: a shortcut pressed twice and released once is still listed as
  // held.
  const auto held = std::find_if(held_keys_.begin(), held_keys_.end(),
                                 [&](const config::Shortcut& s) { return config::same_key_part(s, shortcut); });
  if (primary_outside_aiming(shortcut) && primary_slot_) {
    lift_slot(*std::exchange(primary_slot_, std::nullopt), cursor_pixels());
    if (held != held_keys_.end()) held_keys_.erase(held);
    return;
  }
  if (held != held_keys_.end()) held_keys_.erase(held);
  guard.unlock();
  inject(shortcut, false);  // released even when the macro does not hold it
}

// ---- stopping ---------------------------------------------------------------------------------------------------

void MacroMapper::reset_macro(bool reset_index) {
  Guard guard(*this);
  stopped_ = true;
  for (const auto& [state, timer] : std::exchange(loop_timers_, {})) context_.runtime->cancel_timer(timer);
  // Cancelled runs never reach finish_run, so they are kept until the rotation can be settled at
  // the end.
  std::vector<MacroRun> kept;
  for (auto& [id, entry] : std::exchange(suspended_runs_, {})) {
    context_.runtime->cancel_timer(entry.first);
    kept.push_back(std::move(entry.second));
  }
  tap_on_slot_.clear();
  for (const std::uint32_t slot : std::exchange(held_slots_, {}))
    if (context_.fingers->holds(owner_, slot)) context_.fingers->finger_up(owner_, std::nullopt, slot);

  // The list is emptied before the guard is let go, so a nested call during the injections cannot
  // change what is being walked or release the same keys again.
  const auto keys = std::exchange(held_keys_, {});
  guard.unlock();
  for (const auto& key : keys) inject(key, false);
  guard.lock();

  // The cancelled runs can no longer clear their own flags, and a flag left set would block that
  // list for good.
  run_flags_.clear();
  key_held_ = false;
  primary_slot_.reset();
  if (reset_index) state_index_ = 0;
  context_.fingers->finger_up(owner_, std::nullopt, std::nullopt);
  // A release list cut short still moves the rotation on.
  for (const MacroRun& run : kept)
    if (run.kind == RunKind::release_list) state_index_ = (state_index_ + 1) % record_->states.size();
}

void MacroMapper::dispose() {
  {
    // The inner scope frees the guard before reset_macro takes its own. With disposed_ set first,
    // key events arriving during the reset's injections are ignored.
    Guard guard(*this);
    disposed_ = true;
  }
  reset_macro(false);
}

}  // namespace tovix_lib::runtime_engine::mappers

/*
 * Runs a trial capture of the mouse for the "native-probe" window and reports counters about it,
 * apart from the mapping capture's own state. A start command checks the request, finds the native
 * window and hands both to the one ProbeCapture, which confines the cursor and starts a flush
 * thread and, in "state2", a raw-input thread. The threads and the commands share atomics in
 * state_. control_lock_ puts starts, stops and releases in sequence, while running_lock_ guards
 * only the record of the current run, so the counters can be read while a start or stop is under
 * way.
 */
#include "capture/native_capture_probe.hpp"

#include "capture/clip_keeping.hpp"
#include "command/command_args.hpp"
#include "capture/native_window.hpp"
#include "capture/capture_args.hpp"
#include "capture/mapping_native_capture.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib::native_capture_probe {

namespace {

using tovix::log::Level;
using tovix::platform::RawMouse;

void log(Level level, std::string_view message, const nlohmann::ordered_json& fields = {}) {
  tovix::log::emit(kTarget, level, message, fields);
}

}  // namespace

ProbeCapture::ProbeCapture(tovix::platform::CaptureBackend& backend, CaptureOutputs& outputs,
                           capture::TickWaiter& waiter)
    : backend_(backend), outputs_(outputs), waiter_(waiter) {}

// stop() throws only when memory or a mutex fails, where ending the process is the outcome anyway.
ProbeCapture::~ProbeCapture() { stop(); }  // NOLINT(bugprone-exception-escape)

tovix::Result<void> ProbeCapture::start(const ProbeRequest& request) {
  // Held across both steps, so no other start or stop can come between the end of the old run and
  // the new one. The _locked variants expect the caller to hold it.
  std::lock_guard control(control_lock_);
  stop_locked();  // a run in progress ends here, whatever follows
  return start_locked(request);
}

// Needs control_lock_ held and the previous run ended, as start() sees to. State and counters are
// written before the threads exist, so the threads never see the last run's values; running_ is
// filled only once every thread of the run is up.
tovix::Result<void> ProbeCapture::start_locked(const ProbeRequest& request) {
  state_.probe_hwnd = request.window;
  {
    std::lock_guard lock(state_.spec_lock);
    state_.has_clip = request.clip.has_value();
    // Kept in 96-dpi units rather than screen pixels: probe_spec reads the window's dpi anew each
    // time it works out the rectangle.
    if (request.clip) state_.spec = capture::to_96_dpi(*request.clip, backend_.dpi_for_window(request.window));
  }
  for (auto* counter : {&state_.wm_input_total, &state_.rel_samples, &state_.abs_samples_dropped, &state_.flush_ticks,
                        &state_.flush_emits, &state_.emit_errors, &state_.warps, &state_.reclips, &state_.emit_us_total,
                        &state_.emit_us_max, &state_.pending_samples})
    counter->store(0);
  state_.pending_dx = 0;
  state_.pending_dy = 0;
  state_.emit_enabled = !request.count_only;
  // Has to be set before probe_spec and apply_clip below, since both read the mode from state_.
  state_.mode = request.mode;
  state_.active = true;
  // Without a rectangle the run starts unclipped, and a clip that fails is only logged by
  // apply_clip.
  if (auto rect = probe_spec()) apply_clip(*rect);
  // Each run has a flag of its own, shared with its threads. A new run therefore cannot clear the
  // flag of an old thread that is still on its way out, and the flag lives as long as its last
  // user.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // Taken once and copied into the flush thread, so it holds for the whole run: a request of 0
  // gives 30, one of 10000 gives 8000.
  const std::uint32_t rate = capture::clamp_rate(request.flush_hz, 30, 8000);
  Running run{.flush = {}, .raw = {}, .stop = stop, .started_at = waiter_.now()};
  // In "state1" no raw input is read, and run.raw stays an empty thread that end_threads skips.
  if (request.mode == mapping_native_capture::kRawMotion) {
    auto raw = tovix::start_thread({}, "native-probe-rawinput", [this, stop] { raw_input_thread(stop); });
    if (!raw) return tovix::fail("probe_rawinput_thread_failed", raw.error().message);
    run.raw = std::move(*raw);
  }
  auto flush = tovix::start_thread({}, "native-probe-flush", [this, stop, rate] { flush_loop(stop, rate); });
  if (!flush) {
    end_threads(run);  // the raw-input thread of this attempt is not left running
    return tovix::fail("probe_thread_spawn_failed", flush.error().message);
  }
  run.flush = std::move(*flush);
  {
    std::lock_guard lock(running_lock_);
    running_ = std::move(run);
  }
  log(Level::info, "native-capture probe started",
      {{"mode", mapping_native_capture::mode_text(request.mode)},
       {"flush_hz", rate},
       {"count_only", request.count_only}});
  return {};
}

void ProbeCapture::close_raw_window() {
  // Zero means that no raw-input window is published. The results are dropped because the
  // raw-input thread may be closing the same window at this moment.
  if (const NativeWindow raw = state_.raw_hwnd.load(); raw != 0) {
    (void)backend_.post_close(raw);
    (void)backend_.unregister_mouse(raw);
  }
}

// The flag is set before the window handle is read. The raw-input thread does the reverse,
// publishing its handle and then reading the flag, so one side always notices the other. In the
// opposite order a window published in between would get no close, and the join could wait on it
// forever. Both joinable checks are needed: raw is empty in "state1", and flush is empty when its
// start failed.
void ProbeCapture::end_threads(Running& run) {
  run.stop->store(true);
  close_raw_window();
  if (run.flush.joinable()) run.flush.join();
  if (run.raw.joinable()) run.raw.join();
}

nlohmann::ordered_json ProbeCapture::stop() {
  std::lock_guard control(control_lock_);
  return stop_locked();
}

// Clears active first, so raw records that still arrive are ignored, then joins the threads before
// the clip is lifted, so none of them can touch the clip afterwards. It works without a run too
// and still lifts the clip. The counters are left alone until the next start, so the state
// returned carries the run's totals, though achievedHz is 0 because the run's record is gone.
nlohmann::ordered_json ProbeCapture::stop_locked() {
  state_.active = false;
  state_.mode = 0;
  std::optional<Running> run;
  {
    std::lock_guard lock(running_lock_);
    // Taken out under the lock but joined outside it, so read_state is not held up while the
    // threads finish.
    run.swap(running_);
  }
  if (run) end_threads(*run);
  unregister_raw_input();
  lift_clip();
  log(Level::info, "native-capture probe stopped");
  return read_state();
}

// Unlike stop_locked this does not join: the threads are told to end, and their record stays in
// running_ until the next start or stop joins them. The window-event hook that calls it thus does
// not wait for the threads to finish.
void ProbeCapture::release_if_probe_window(std::string_view label) {
  if (label != "native-probe") return;
  std::lock_guard control(control_lock_);
  state_.active = false;
  state_.mode = 0;
  {
    std::lock_guard lock(running_lock_);
    if (running_) running_->stop->store(true);
  }
  close_raw_window();
  unregister_raw_input();
  lift_clip();
  // With no window, probe_spec yields no rectangle and read_state reports foreground as false.
  state_.probe_hwnd = 0;
  log(Level::info, "native-capture probe force-released");
}

// Takes no control_lock_. The counters are loaded one after another while the threads may be
// adding to them, so figures read during a run can be a tick apart.
nlohmann::ordered_json ProbeCapture::read_state() {
  const std::uint8_t mode = state_.mode.load();
  double achieved = 0;
  {
    std::lock_guard lock(running_lock_);
    if (running_) {
      const double elapsed = std::chrono::duration<double>(waiter_.now() - running_->started_at).count();
      // Ticks over the run's age: 5000 ticks after 2.5 seconds give 2000. The check avoids a
      // division by zero when the state is read at the very moment of the start.
      if (elapsed > 0) achieved = double(state_.flush_ticks.load()) / elapsed;
    }
  }
  auto actual = backend_.clip_in_force();
  const NativeWindow foreground = backend_.foreground_window();
  const std::uint64_t emits = state_.flush_emits.load();
  // clipExpected is what the probe asked for and clipActual what the backend finds in force, so a
  // difference shows a clip that was lost or changed. emitUsAvg is a whole-number division, 1000
  // over 3 emits giving 333, and is 0 before the first emit.
  return nlohmann::ordered_json{
      {"active", state_.active.load()},
      {"mode", mapping_native_capture::mode_text(mode)},
      {"wmInputTotal", state_.wm_input_total.load()},
      {"relSamples", state_.rel_samples.load()},
      {"absSamplesDropped", state_.abs_samples_dropped.load()},
      {"flushTicks", state_.flush_ticks.load()},
      {"flushEmits", emits},
      {"emitErrors", state_.emit_errors.load()},
      {"achievedHz", achieved},
      {"emitUsMax", state_.emit_us_max.load()},
      {"emitUsAvg", emits == 0 ? 0 : state_.emit_us_total.load() / emits},
      {"warps", state_.warps.load()},
      {"reclips", state_.reclips.load()},
      {"clipExpected", capture::rect_json(state_.clip_expected.load())},
      {"clipActual", actual ? capture::rect_json(*actual) : nlohmann::ordered_json(nullptr)},
      {"foreground", foreground != 0 && foreground == state_.probe_hwnd.load()},
      {"hwnd", static_cast<std::int64_t>(state_.probe_hwnd.load())},
      {"foregroundHwnd", static_cast<std::int64_t>(foreground)},
  };
}

// Works out the rectangle afresh from the window's present position. It gives none when the window
// is unset, its client area cannot be read or the mode is off.
std::optional<capture::ScreenRect> ProbeCapture::probe_spec() {
  const NativeWindow window = state_.probe_hwnd.load();
  if (window == 0) return std::nullopt;
  auto client = backend_.client_rect_on_screen(window);
  if (!client) return std::nullopt;
  const std::uint8_t mode = state_.mode.load();
  if (mode == mapping_native_capture::kConfined) {
    std::lock_guard lock(state_.spec_lock);
    // Here the probe differs from the mapping's capture_spec, which falls back to the whole client
    // area when "state1" has no clip.
    if (!state_.has_clip) return std::nullopt;
    return capture::clip_on_screen({client->left, client->top}, state_.spec, backend_.dpi_for_window(window));
  }
  if (mode == mapping_native_capture::kRawMotion) return *client;
  return std::nullopt;
}

// A short-lived helper made for each use; what has to last between uses, the lock and the expected
// rectangle, lives in state_.
capture::CaptureClip ProbeCapture::clip() { return {backend_, state_.clip_lock, state_.clip_expected, kTarget}; }

void ProbeCapture::apply_clip(const capture::ScreenRect& rect) {
  if (auto applied = clip().apply(rect, capture::hold_of_mode(state_.mode.load())); applied)
    log(Level::info, "probe ClipCursor applied",
        {{"left", rect.left},
         {"top", rect.top},
         {"right", rect.right},
         {"bottom", rect.bottom},
         {"fg_is_ours", backend_.foreground_window() == state_.probe_hwnd.load()}});
  else
    log(Level::warn, "probe ClipCursor failed: " + applied.error().message);
}

void ProbeCapture::lift_clip() { clip().lift("probe ClipCursor(None) failed: "); }

// The window is created, registered, run and destroyed on this one thread, since on Windows a
// window's messages go to the thread that created it. Every way out after the handle is published
// sets raw_hwnd back to 0, so no later close is posted to a stale handle.
void ProbeCapture::raw_input_thread(const std::shared_ptr<std::atomic<bool>>& stop) {
  auto window = backend_.create_raw_input_window();
  if (!window) {
    log(Level::warn, "probe create message window failed: " + window.error().message);
    return;
  }
  // Published before the stop flag is read, so a stop that comes now either sees the window or is seen here.
  state_.raw_hwnd = (*window)->handle();
  if (stop->load()) {
    state_.raw_hwnd = 0;
    return;
  }
  // The flag is looked at again where the registration is made, so a stop that came meanwhile leaves none.
  if (auto registered = (*window)->register_mouse(*stop); !registered) {
    // "cancelled" is the normal result of a stop that came during registration, so it is not worth
    // a warning.
    if (registered.error().code != "cancelled")
      log(Level::warn, "register_raw_input_failed: " + registered.error().message);
    state_.raw_hwnd = 0;
    return;
  }
  // Set only after a registration that succeeded; unregister_raw_input does nothing without it.
  state_.raw_registered = true;
  log(Level::info, "probe raw-input window + registration up", {{"hwnd", (*window)->handle()}});
  (*window)->run([&](const RawMouse& record) {
    if (!state_.active.load()) return;
    state_.wm_input_total.fetch_add(1);
    // An absolute record carries a position, not a step, and adding it to the sums would make the
    // motion leap. It is counted as dropped, so wmInputTotal is the sum of the dropped and the
    // relative samples once the thread is idle.
    if (record.flags & RawMouse::kMoveAbsolute) {
      state_.abs_samples_dropped.fetch_add(1);
      return;
    }
    // Steps are summed until they are taken: records of (3, -1) and (2, 0) leave dx 5, dy -1 and 2
    // samples.
    state_.pending_dx.fetch_add(record.last_x);
    state_.pending_dy.fetch_add(record.last_y);
    state_.rel_samples.fetch_add(1);
    state_.pending_samples.fetch_add(1);
  });
  // Unregistering comes first because it reads raw_hwnd and needs the window still there; clearing
  // the handle earlier would pass 0 instead.
  unregister_raw_input();
  window->reset();
  state_.raw_hwnd = 0;
  log(Level::info, "probe raw-input window closed");
}

void ProbeCapture::unregister_raw_input() {
  // The raw-input thread, a stop and a release can all come here; the exchange lets just one of
  // them do the removal.
  if (!state_.raw_registered.exchange(false)) return;
  // Only the probe's own window's: a mapping worker's registration stays, whichever came first.
  if (auto removed = backend_.unregister_mouse(state_.raw_hwnd.load()); !removed)
    log(Level::warn, "probe raw-input unregister failed: " + removed.error().message);
}

// --- The process's probe and its commands ---

namespace {

// Lets end() tell whether the probe was ever built without building it by asking.
std::atomic<bool> probe_made{false};

struct CssRectName {
  static constexpr const char* kName = "CssRect";
};
using CssRect = capture::RectArgs<CssRectName>;

// The clip is optional here because only "state1" needs it, which native_probe_start checks. An
// absent countOnly counts as false, and a flushHz of 0 is raised to the lowest rate at the start.
struct ProbeStartArgs {
  std::string mode;
  std::optional<CssRect> clip;
  std::uint32_t flush_hz = 0;
  std::optional<bool> count_only;
  static auto json_record() {
    using tovix::json::field;
    using T = ProbeStartArgs;
    return tovix::json::record("ProbeStartArgs", field("mode", &T::mode), field("clip", &T::clip),
                               field("flushHz", &T::flush_hz), field("countOnly", &T::count_only));
  }
};

tovix::shell::WindowSettings probe_window_settings() {
  tovix::shell::WindowSettings settings;
  settings.label = "native-probe";
  settings.title = "Tovix Native Capture Probe (Phase 0)";
  settings.size = {1000, 760};
  settings.min_size = tovix::shell::LogicalSize{480, 400};
  return settings;
}

}  // namespace

ProbeCapture& probe_capture() {
  // Declared before the probe that refers to it: function statics are destroyed in reverse order,
  // so the waiter outlives the probe's destructor and the threads joined there.
  static capture::PreciseWaiter waiter;
  static ProbeCapture probe(mapping_native_capture::native_capture().backend(),
                            mapping_native_capture::native_capture().outputs(), waiter);
  probe_made = true;
  return probe;
}

void release_if_probe_window(std::string_view label) {
  // The label is checked before probe_capture() is called, so events of other windows do not build
  // the probe.
  if (label == "native-probe") probe_capture().release_if_probe_window(label);
}

void end() {
  // Stopping through probe_capture() alone would first create a probe at shutdown just to stop it.
  if (probe_made.load()) probe_capture().stop();
}

void native_probe_window_open(tovix::shell::Invocation call) {
  if (auto window = call.shell->window("native-probe")) {
    if (auto focused = window->focus(); !focused)
      return (void)call.reply.reject_text("probe_focus_failed: " + focused.error().message);
    return (void)call.reply.resolve("null");
  }
  if (auto built = call.shell->build_window(probe_window_settings()); !built)
    return (void)call.reply.reject_text("probe_open_failed: " + built.error().message);
  tovix::log::emit("tovix_lib::native_capture_probe", Level::info, "native-capture probe window opened", {});
  call.reply.resolve("null");
}

// The mode and the clip are checked before anything is touched, so a malformed request leaves a
// run in progress alone. From the window lookup on, a failure ends that run as well.
void native_probe_start(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<ProbeStartArgs>{"args"});
  if (!args) return;
  auto& [start] = *args;
  ProbeRequest request{
      .clip = std::nullopt, .flush_hz = start.flush_hz, .count_only = start.count_only.value_or(false)};
  if (start.mode == "state1") {
    if (!start.clip) return (void)call.reply.reject_text("probe_state1_needs_clip");
    request.mode = mapping_native_capture::kConfined;
  } else if (start.mode == "state2") {
    request.mode = mapping_native_capture::kRawMotion;
  } else {
    return (void)call.reply.reject_text("probe_bad_mode: " + start.mode);
  }
  // In "state2" a clip is accepted and stored but has no effect, as probe_spec takes the whole
  // client area there.
  if (start.clip) request.clip = start.clip->rect();
  mapping_native_capture::attach_shell(*call.shell);
  ProbeCapture& probe = probe_capture();
  // Without a window to run in, a run in progress still ends.
  auto window = call.shell->window("native-probe");
  if (!window) {
    probe.stop();
    return (void)call.reply.reject_text("probe_window_not_open");
  }
  auto native = native_window_of(mapping_native_capture::native_capture().backend(), *window);
  if (!native) {
    probe.stop();
    return (void)call.reply.reject_text("probe_hwnd_failed: " + native.error().message);
  }
  request.window = *native;
  if (auto started = probe.start(request); !started)
    return (void)call.reply.reject_text(started.error().code + ": " + started.error().message);
  // The answer is the state just after the start, so its counters are at or near zero.
  call.reply.resolve(probe.read_state().dump());
}

// Replies with the counters as they stand once the threads have been joined.
void native_probe_stop(tovix::shell::Invocation call) { call.reply.resolve(probe_capture().stop().dump()); }

void native_probe_stats(tovix::shell::Invocation call) { call.reply.resolve(probe_capture().read_state().dump()); }

}  // namespace tovix_lib::native_capture_probe

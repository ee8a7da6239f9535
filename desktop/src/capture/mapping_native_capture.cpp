/*
 * Captures the mouse for the mapping window with a cursor clip, a flush thread and, in raw motion
 * mode, a raw input worker thread. A start goes through launch to start_or_switch, which changes
 * the mode of the running capture or builds a fresh one, and then waits for a new worker to
 * register. The running record changes only under running_lock_, while the threads work on the
 * shared state_. A stop joins the threads before it returns; a forced release parks them for a
 * later start or stop to join. The page's commands at the end act on one instance for the whole
 * process.
 */
#include "capture/mapping_native_capture.hpp"

#include <mutex>
#include <optional>
#include <system_error>

#include "command/command_args.hpp"
#include "capture/native_window.hpp"
#include "capture/capture_args.hpp"
#include "capture/clip_keeping.hpp"
#include "capture/motion_flush.hpp"
#include "capture/raw_input_worker.hpp"
#include "capture/shell_outputs.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix_lib::mapping_native_capture {

namespace {

using tovix::log::Level;

void log(Level level, std::string_view message, const nlohmann::ordered_json& fields = {}) {
  tovix::log::emit(kTarget, level, message, fields);
}

}  // namespace

NativeCapture::NativeCapture(tovix::platform::CaptureBackend& backend, CaptureOutputs& outputs,
                             capture::TickWaiter& waiter, tovix::ThreadStarter spawn)
    : backend_(backend), outputs_(outputs), waiter_(waiter), spawn_(std::move(spawn)) {
  // The backend is given a pointer to a member, so it has to be taken back before this object
  // goes.
  backend_.set_held_pointer_relay(&relay_);
}

NativeCapture::~NativeCapture() {
  // The threads use this object's state through `this`, so they are joined before any member is
  // destroyed. The backend and outputs are only referred to and must outlive it.
  stop();
  backend_.set_held_pointer_relay(nullptr);
}

void NativeCapture::join(std::thread& thread) {
  // Joining a thread that was moved from or already joined would throw, so such a handle is passed
  // over.
  if (thread.joinable()) thread.join();
}

tovix::Result<void> NativeCapture::start(const StartRequest& request) {
  std::shared_ptr<RawWorker> new_worker;
  auto started = launch(request, new_worker);
  // No worker is handed back when the mode is confined or when a raw capture keeps the worker it
  // had; there is then no registration to wait for.
  if (!started || !new_worker) return started;
  // Waited for without the running lock, so a stop or release that comes meanwhile goes ahead (the worker then
  // tells "cancelled": what follows is theirs).
  auto registered = new_worker->wait_registered(kRegistrationDeadline);
  if (registered || registered.error().code == "cancelled") return {};
  {
    std::lock_guard running(running_lock_);
    // Nothing may go on holding the mouse for a capture without its raw input; a newer start is left alone.
    if (running_ && running_->worker && running_->worker->worker == new_worker) stop_locked();
  }
  const tovix::Error& why = registered.error();
  if (why.code == "no_display" || why.code == "xinput2_missing")
    return tovix::fail("native_capture_unavailable", why.code + ": " + why.message);
  if (why.code == "register_failed")
    return tovix::fail("native_capture_unavailable",
                       "xinput2_missing: the X server refused the raw mouse selection: " + why.message);
  return tovix::fail("native_capture_rawinput_thread_failed", why.message);
}

// Compares the worker before and after the call under one hold of the lock, so start waits only
// for a worker this request created. From state1 to state2 the pointer goes from null to a new
// worker, which is waited for; from state2 to state2 it stays the same, and start returns at once.
tovix::Result<void> NativeCapture::launch(const StartRequest& request, std::shared_ptr<RawWorker>& new_worker) {
  std::lock_guard running(running_lock_);
  const auto worker_now = [&] {
    return running_ && running_->worker ? running_->worker->worker : std::shared_ptr<RawWorker>();
  };
  const auto before = worker_now();
  auto started = start_or_switch(request);
  if (const auto after = worker_now(); started && after != before) new_worker = after;
  return started;
}

tovix::Result<void> NativeCapture::start_or_switch(const StartRequest& request) {
  // Threads parked by a forced release are joined first, so they have ended before this request
  // starts any of its own.
  reap_detached_workers();
  state_.mapping_hwnd = request.window;
  state_.flush_hz = capture::clamp_rate(request.flush_hz, 30, 1000);
  // A request without a clip leaves has_clip false, and the whole spec is replaced, so the
  // rectangle of an earlier request does not linger.
  CaptureSpec spec;
  if (request.clip) {
    spec.has_clip = true;
    spec.rect = capture::to_96_dpi(*request.clip, backend_.dpi_for_window(request.window));
  }
  {
    std::lock_guard lock(state_.spec_lock);
    state_.spec = spec;
  }
  // switch_mode uses running_ without testing it, so the record has to exist here, not just the
  // active flag.
  if (running_ && state_.active.load()) return switch_mode(request.mode);
  return fresh_start(request.mode);
}

tovix::Result<void> NativeCapture::switch_mode(std::uint8_t mode) {
  // The exchange returns the old mode. When it equals the new one, the threads are left alone and
  // only the clip below is applied, which is how a repeated start brings in a new rectangle. The
  // flush thread and the counters carry on through a switch.
  if (state_.mode.exchange(mode) != mode) {
    // Motion still pending from the old mode is dropped rather than carried into the new one.
    state_.pending_dx = 0;
    state_.pending_dy = 0;
    state_.pending_samples = 0;
    if (mode == kRawMotion) {
      if (!running_->worker) {
        if (auto worker = spawn_raw_input_thread())
          running_->worker = std::move(*worker);
        else
          log(Level::warn,
              "native-capture rawinput thread spawn failed: " + worker.error().code + ": " + worker.error().message);
      }
    } else if (running_->worker) {
      WorkerHandle worker = std::move(*running_->worker);
      running_->worker.reset();
      // Ended and joined before the sweep, so the old worker can no longer register after its
      // registration was taken away.
      end_worker(worker);
      sweep_registration("mode-switch-sweep");
    }
    log(Level::info, "native-capture mode switched", {{"mode", mode}});
  }
  // Comes after the mode was stored, because apply_clip takes the kind of hold from state_.mode.
  // Without a rectangle the switch succeeds and asks for no clip.
  if (auto rect = capture_spec(backend_, state_)) return apply_clip(*rect);
  return {};
}

tovix::Result<void> NativeCapture::fresh_start(std::uint8_t mode) {
  state_.reset_counters();
  // Set before the clip is applied, as apply_clip reads the mode to choose between a hidden and a
  // visible hold. The clip comes before the threads, so a refusal leaves none to end.
  state_.mode = mode;
  state_.active = true;
  if (auto rect = capture_spec(backend_, state_)) {
    if (auto applied = apply_clip(*rect); !applied) {
      // Refused: nothing holds the mouse, and the page is told why.
      state_.active = false;
      state_.mode = kOff;
      // The refused rectangle was already stored as the expected one; lifting clears it.
      lift_clip();
      return applied;
    }
  }
  // Shared by the record and the flush thread's function: a forced release drops the record while
  // the thread may still be reading the flag.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::optional<WorkerHandle> worker;
  if (mode == kRawMotion) {
    auto spawned = spawn_raw_input_thread();
    if (!spawned) return std::unexpected(spawned.error());
    worker = std::move(*spawned);
  }
  auto flush = tovix::start_thread(spawn_, "mapping-native-flush",
                                   [this, stop] { flush_loop(backend_, state_, outputs_, waiter_, *stop); });
  if (!flush) {
    // A worker started for this attempt would otherwise run on with nobody to stop it.
    if (worker) {
      end_worker(*worker);
      sweep_registration("stop-sweep");
    }
    return tovix::fail("native_capture_thread_spawn_failed", flush.error().message);
  }
  // Replaced by this start (a stop or release raced it): its threads are ended rather than orphaned.
  if (running_) end_running(*running_);
  // Assigning over a thread that is still joinable would end the process, so the old record's
  // threads must have been joined by now.
  running_ = RunningCapture{std::move(stop), std::move(*flush), std::move(worker)};
  log(Level::info, "native-capture started", {{"mode", mode_text(mode)}, {"flush_hz", state_.flush_hz.load()}});
  return {};
}

tovix::Result<WorkerHandle> NativeCapture::spawn_raw_input_thread() {
  // Each worker takes its own number, by which a sweep names the owner of a registration. A number
  // whose thread fails to start is not used again.
  const std::uint64_t gen = state_.raw_gen_next.fetch_add(1);
  auto worker = std::make_shared<RawWorker>(gen);
  // The function holds its own share of the worker, so the thread can use it whatever becomes of
  // the handle.
  auto thread = tovix::start_thread(spawn_, "mapping-native-rawinput-" + std::to_string(gen),
                                    [this, worker] { raw_input_worker(backend_, state_, outputs_, *worker); });
  if (!thread) return tovix::fail("native_capture_rawinput_thread_failed", thread.error().message);
  return WorkerHandle{std::move(worker), std::move(*thread)};
}

void NativeCapture::end_worker(WorkerHandle& worker) {
  // The join waits until the worker returns, so it has to be told to stop first. A worker parked
  // by force_release comes through here as well and is then told a second time.
  stop_worker(backend_, *worker.worker);
  join(worker.thread);
}

void NativeCapture::end_running(RunningCapture& capture) {
  // The flush thread is told before the worker is waited for, so both wind down at the same time.
  capture.stop->store(true);
  if (capture.worker) end_worker(*capture.worker);
  join(capture.flush);
}

void NativeCapture::stop() {
  // Held to the end, like start: a start that came meanwhile would otherwise lose its clip and registration to
  // this stop's sweep, or find its flags cleared under a running capture.
  std::lock_guard running(running_lock_);
  stop_locked();
}

// The caller holds running_lock_; start calls this rather than stop(), which would lock the same
// mutex twice. The threads are joined before the sweep and the lift, so none is left to register
// or clip again. With nothing running it still reaps, sweeps and lifts, and only the log line is
// left out.
void NativeCapture::stop_locked() {
  state_.active = false;
  state_.mode = kOff;
  std::optional<RunningCapture> record;
  record.swap(running_);
  if (record) end_running(*record);
  reap_detached_workers();
  sweep_registration("stop-sweep");
  lift_clip();
  if (record) log(Level::info, "native-capture stopped");
}

// Does not wait for the threads: they are told to stop and their handles are parked. Until a later
// start or stop reaps them, they may still be finishing.
void NativeCapture::force_release(std::string_view reason) {
  {
    std::lock_guard running(running_lock_);
    state_.active = false;
    state_.mode = kOff;
    if (running_) {
      running_->stop->store(true);
      if (running_->worker) {
        stop_worker(backend_, *running_->worker->worker);
        // detached_lock_ is taken inside running_lock_ here and when reaping. Taking them the
        // other way round elsewhere could deadlock.
        std::lock_guard detached(detached_lock_);
        detached_.push_back(std::move(*running_->worker));
      }
      // The flush thread sees its stop flag within a tick; it is parked with the workers so the next start or
      // stop (or the end of the process) still waits for it.
      if (running_->flush.joinable()) {
        std::lock_guard detached(detached_lock_);
        detached_flushes_.push_back(std::move(running_->flush));
      }
      running_.reset();
    }
  }
  sweep_registration("force-release");
  lift_clip();
  state_.mapping_hwnd = 0;
  {
    std::lock_guard lock(state_.force_release_lock);
    state_.last_force_release = std::string(reason);
  }
  log(Level::info, "native-capture force-released", {{"reason", reason}});
}

void NativeCapture::reap_detached_workers() {
  std::vector<WorkerHandle> workers;
  std::vector<std::thread> flushes;
  {
    std::lock_guard detached(detached_lock_);
    // Swapped out under the lock, so each handle is joined by one caller only, and no join runs
    // with detached_lock_ held.
    workers.swap(detached_);
    flushes.swap(detached_flushes_);
  }
  for (auto& entry : workers) {
    end_worker(entry);
    log(Level::info, "native-capture reaped detached raw-input worker", {{"gen", entry.worker->gen}});
  }
  for (auto& flush : flushes) join(flush);
}

void NativeCapture::sweep_registration(std::string_view reason) {
  std::uint64_t owner = 0;
  NativeWindow window = 0;
  {
    std::lock_guard lock(state_.registration_lock);
    // Taking the owner and leaving 0 lets only one of several sweeps unregister it; the others
    // find 0 and do nothing. The window is read under the same lock, so it belongs to that owner.
    owner = state_.raw_reg_owner_gen.exchange(0);
    window = state_.raw_reg_owner_window;
  }
  if (owner != 0) unregister_raw_input(backend_, state_, reason, owner, window);
}

// Built anew for each use, but it refers to the lock and the expected rectangle in state_, so all
// of them work on the same clip.
capture::CaptureClip NativeCapture::clip() { return {backend_, state_.clip_lock, state_.clip_expected, kTarget}; }

tovix::Result<void> NativeCapture::apply_clip(const capture::ScreenRect& rect) {
  const nlohmann::ordered_json sides{
      {"left", rect.left}, {"top", rect.top}, {"right", rect.right}, {"bottom", rect.bottom}};
  auto applied = clip().apply(rect, capture::hold_of_mode(state_.mode.load()));
  if (!applied) {
    log(Level::warn, "native-capture ClipCursor failed: " + applied.error().message);
    // A refused grab keeps a code of its own, which the start command passes on to the page in its
    // rejection.
    if (applied.error().code == "grab_refused")
      return tovix::fail("native_capture_grab_refused", applied.error().message);
    return tovix::fail("native_capture_clip_failed", applied.error().message);
  }
  // Only what truly holds the cursor is said to: on XWayland a grab of the window, and only once the compositor is
  // seen to hold the cursor with it.
  using tovix::platform::HoldSeen;
  // Decides only what is logged. Once the backend has accepted the clip the result is success,
  // even when nothing is seen to hold the cursor.
  switch (backend_.hold_seen()) {
    case HoldSeen::clip:
      log(Level::info, "native-capture ClipCursor applied", sides);
      break;
    case HoldSeen::window: {
      auto fields = sides;
      if (auto in_force = backend_.clip_in_force()) fields["inForce"] = capture::rect_json(*in_force);
      log(Level::info, "native-capture ClipCursor applied: the cursor is held in the whole window", fields);
      break;
    }
    case HoldSeen::unchecked:
      log(Level::info,
          "native-capture ClipCursor asked of the compositor: whether it holds the cursor cannot be told until the "
          "cursor meets the window's edge",
          sides);
      break;
    case HoldSeen::none:
      log(Level::warn,
          "native-capture ClipCursor not in force: nothing holds the cursor (on XWayland the compositor lets it go, "
          "or the page cannot be reached)",
          sides);
      break;
  }
  return {};
}

void NativeCapture::lift_clip() { clip().lift("native-capture ClipCursor(None) failed: "); }

// The values are read one after another, not at a single instant, so under a concurrent start or
// stop they may not agree with each other. It also waits while a launch or a stop holds
// running_lock_.
nlohmann::ordered_json NativeCapture::status() {
  const std::uint8_t mode = state_.mode.load();
  auto actual = backend_.clip_in_force();
  // Stays 0 when no raw input worker is running.
  std::uint64_t raw_gen = 0;
  {
    std::lock_guard running(running_lock_);
    if (running_ && running_->worker) raw_gen = running_->worker->worker->gen;
  }
  std::size_t detached = 0;
  {
    std::lock_guard lock(detached_lock_);
    // Counts parked workers only; parked flush threads are not included.
    detached = detached_.size();
  }
  std::string last_unregister, last_force_release;
  {
    std::lock_guard unregister(state_.last_unregister_lock);
    std::lock_guard released(state_.force_release_lock);
    last_unregister = state_.last_unregister;
    last_force_release = state_.last_force_release;
  }
  return nlohmann::ordered_json{
      {"active", state_.active.load()},
      {"mode", mode_text(mode)},
      {"wmInputTotal", state_.wm_input_total.load()},
      {"relSamples", state_.rel_samples.load()},
      {"absSamplesDropped", state_.abs_samples_dropped.load()},
      {"flushEmits", state_.flush_emits.load()},
      {"emitErrors", state_.emit_errors.load()},
      {"warps", state_.warps.load()},
      {"reclips", state_.reclips.load()},
      {"clipExpected", capture::rect_json(state_.clip_expected.load())},
      {"clipActual", actual ? capture::rect_json(*actual) : nlohmann::ordered_json(nullptr)},
      {"clipHold", hold_text(backend_.hold_seen())},
      {"rawGen", raw_gen},
      {"rawRegOwnerGen", state_.raw_reg_owner_gen.load()},
      {"detachedRawWorkers", detached},
      {"lastUnregister", last_unregister},
      {"lastForceRelease", last_force_release},
  };
}

// --- The process's capture and its commands ---

namespace {

// The members' order matters: they are destroyed in reverse, so the capture goes first and joins
// its threads while the backend, outputs and waiter it refers to still exist.
struct ProcessCapture {
  ProcessCapture() {
    auto system = tovix::platform::make_system_capture_backend();
    if (!system) unavailable = system.error();
    backend = system ? std::move(*system) : tovix::platform::make_unavailable_capture_backend(system.error());
    capture = std::make_unique<NativeCapture>(*backend, outputs, waiter);
  }
  // Why this session cannot capture the mouse at all ("no_display", "xinput2_missing", "xfixes_missing"): told to
  // the page at every start, logged at the first.
  std::optional<tovix::Error> unavailable;
  std::once_flag unavailable_logged;
  std::unique_ptr<tovix::platform::CaptureBackend> backend;
  capture::ShellOutputs outputs;
  capture::PreciseWaiter waiter;
  std::unique_ptr<NativeCapture> capture;
};

// Lets end() tell whether a capture was ever made, without making one just to stop it.
std::atomic<bool> process_capture_made{false};

ProcessCapture& process_capture() {
  static ProcessCapture instance;
  // Set only after the instance is complete, so whoever reads true finds it built. The static is
  // constructed once, even when several threads call first.
  process_capture_made = true;
  return instance;
}

struct ClipRectName {
  static constexpr const char* kName = "ClipRect";
};
using ClipRectArgs = capture::RectArgs<ClipRectName>;

struct NativeCaptureStartArgs {
  std::string mode;
  std::optional<ClipRectArgs> clip;
  std::uint32_t flush_hz = 0;
  static auto json_record() {
    using tovix::json::field;
    using T = NativeCaptureStartArgs;
    return tovix::json::record("NativeCaptureStartArgs", field("mode", &T::mode), field("clip", &T::clip),
                               field("flushHz", &T::flush_hz))
        .accept_array();
  }
};

}  // namespace

NativeCapture& native_capture() { return *process_capture().capture; }

void attach_shell(tovix::shell::Shell& shell) { process_capture().outputs.attach(shell); }

void force_release(std::string_view reason) { native_capture().force_release(reason); }

void end() {
  if (process_capture_made.load()) native_capture().stop();
}

// Turns down a bad mode, a missing window, an unavailable session or a missing native handle
// before start is called, so a running capture is not disturbed by such a request.
void mapping_native_capture_start(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<NativeCaptureStartArgs>{"args"});
  if (!args) return;
  auto& [start] = *args;
  std::uint8_t mode = kOff;
  if (start.mode == "state1")
    mode = kConfined;
  else if (start.mode == "state2")
    mode = kRawMotion;
  else
    return (void)call.reply.reject_text("native_capture_bad_mode: " + start.mode);
  // Attached before the start, so the outputs have their shell by the time the capture's threads
  // run.
  attach_shell(*call.shell);
  auto window = call.shell->window("mapping");
  if (!window) return (void)call.reply.reject_text("mapping_window_not_open");
  if (auto& process = process_capture(); process.unavailable) {
    const tovix::Error& why = *process.unavailable;
    std::call_once(process.unavailable_logged, [&] {
      log(Level::warn, "native-capture unavailable: " + why.message, {{"code", why.code}});
    });
    return (void)call.reply.reject_text("native_capture_unavailable: " + why.code + ": " + why.message);
  }
  auto native = native_window_of(native_capture().backend(), *window);
  if (!native) return (void)call.reply.reject_text("native_capture_hwnd_failed: " + native.error().message);
  StartRequest request{.mode = mode, .clip = std::nullopt, .flush_hz = start.flush_hz, .window = *native};
  if (start.clip) request.clip = start.clip->rect();
  // In state2 this can block until the worker has registered or the deadline has passed. A start
  // overtaken by a stop or release counts as a success, so the page gets a plain resolve then too.
  if (auto started = native_capture().start(request); !started)
    return (void)call.reply.reject_text(started.error().code + ": " + started.error().message);
  call.reply.resolve("null");
}

void mapping_native_capture_stop(tovix::shell::Invocation call) {
  // Returns once the threads are joined, so the page's reply comes after the capture has ended.
  // Stopping when nothing runs resolves as well.
  native_capture().stop();
  call.reply.resolve("null");
}

void mapping_native_capture_status(tovix::shell::Invocation call) {
  call.reply.resolve(native_capture().status().dump());
}

}  // namespace tovix_lib::mapping_native_capture

/*
 * Runs the engine on a thread of its own and passes commands to it through a channel. start and
 * stop take the lifecycle lock and then the handle lock, while senders take the handle lock alone,
 * so a long wait in start or stop doesn't hold them up. Motion must also pass an atomic gate,
 * which start opens and stop or a release closes. The thread reports its end through a shared
 * ThreadEnd, which lets stop give up on it and a later start wait for it. The text parsers turn
 * the page's words into values and commands.
 */
#include "engine/bridge.hpp"

#include <nlohmann/json.hpp>

#include <future>
#include <system_error>
#include <utility>

#include "tovix/base/hop_stamps.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix_lib::runtime_engine::bridge {

namespace {

constexpr const char* kLogTarget = "tovix_lib::runtime_engine::bridge";

}  // namespace

EngineBridge::~EngineBridge() { stop(); }

bool EngineBridge::running() const {
  std::lock_guard lock(handle_lock_);
  // A handle alone proves nothing: after the thread ends by itself the handle stays until the next
  // start or stop.
  return handle_ && handle_->sender.receiver_alive();
}

SendResult EngineBridge::start(IoFactory io) {
  std::lock_guard lifecycle(lifecycle_lock_);
  if (stray_) {
    // Outside the handle lock: commands and motion meanwhile see no engine rather than wait.
    std::unique_lock lock(stray_->lock);
    // The predicate covers a thread that ended before this wait began. On a timeout stray_ is
    // kept, so the next start waits for the same thread again.
    if (!stray_->changed.wait_for(lock, stop_limit_, [&] { return stray_->done; }))
      return tovix::fail("engine_thread_still_running", "the engine thread that was stopped has not ended yet");
    // Unlocked first because the mutex lives inside the ThreadEnd, which the reset may destroy.
    lock.unlock();
    stray_.reset();
  }
  std::lock_guard lock(handle_lock_);
  if (handle_) {
    if (handle_->sender.receiver_alive()) {
      // With a live engine a start only reopens the motion gate, which a release may have closed;
      // the `io` passed in goes unused.
      active_.store(true, std::memory_order_relaxed);
      return {};
    }
    // The thread ended by itself: reporting success over it would leave every later command failing.
    if (handle_->thread.joinable()) handle_->thread.join();
    handle_.reset();
  }
  auto [sender, receiver] = tovix::make_channel<EngineCommand>();
  auto end = std::make_shared<ThreadEnd>();
  try {
    std::thread thread = tovix::spawn_named(
        kEngineThreadName,
        [io = std::move(io), end,
         receiver = std::make_shared<tovix::Receiver<EngineCommand>>(std::move(receiver))]() mutable {
          // A destructor does the marking, so it comes after engine_thread_main has returned. The
          // closure holds its own share of `end`, which keeps the lock and flag valid even after
          // the bridge has let go of them.
          struct MarkEnd {
            ThreadEnd& end;
            ~MarkEnd() {
              std::lock_guard lock(end.lock);
              end.done = true;
              end.changed.notify_all();
            }
          } mark{*end};
          engine_thread_main(io, std::move(*receiver));
        });
    // Filled only once the thread exists, so a failed spawn leaves no handle behind and commands
    // answer "engine_not_running".
    handle_.emplace(Handle{std::move(sender), std::move(thread), std::move(end)});
  } catch (const std::system_error& e) {
    return tovix::fail("engine_thread_spawn_failed", e.what());
  }
  active_.store(true, std::memory_order_relaxed);
  return {};
}

void EngineBridge::stop() {
  std::lock_guard lifecycle(lifecycle_lock_);
  active_.store(false, std::memory_order_relaxed);
  std::optional<Handle> taken;
  {
    std::lock_guard lock(handle_lock_);
    // The handle is taken out under the lock and the wait happens without it. Senders then fail at
    // once with "engine_not_running" instead of blocking for up to the stop limit, 2000 ms by
    // default.
    taken = std::exchange(handle_, std::nullopt);
  }
  if (!taken) return;
  // The result can be ignored: if the thread has already ended, `done` is set and the wait below
  // returns immediately.
  taken->sender.send(command::Stop{});
  bool ended = false;
  {
    std::unique_lock lock(taken->end->lock);
    ended = taken->end->changed.wait_for(lock, stop_limit_, [&] { return taken->end->done; });
  }
  if (!taken->thread.joinable()) return;
  if (ended) {
    // `done` is set as the thread's last step, so this join is short.
    taken->thread.join();
    return;
  }
  tovix::log::emit(kLogTarget, tovix::log::Level::warn,
                   "runtime engine thread did not end in time; left to end by itself",
                   {{"limit_ms", stop_limit_.count()}});
  taken->thread.detach();  // it owns everything it uses, and ends at its next pass
  // After the detach this is the only link to the thread; the next start waits on it before it
  // spawns another.
  stray_ = std::move(taken->end);
}

SendResult EngineBridge::send_command(EngineCommand command) {
  // Held across both the test and the send, so a stop can't take the handle away in between.
  std::lock_guard lock(handle_lock_);
  if (!handle_) return tovix::fail("engine_not_running");
  if (!handle_->sender.send(std::move(command))) return tovix::fail("engine_thread_gone");
  tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::engine_queued);
  return {};
}

// Only start opens the gate again, so motion stays refused after a release even though the engine
// keeps running.
void EngineBridge::release_all() {
  active_.store(false, std::memory_order_relaxed);
  std::lock_guard lock(handle_lock_);
  if (handle_) handle_->sender.send(command::ReleaseAll{});
}

SendResult EngineBridge::release_all_and_wait(std::chrono::milliseconds limit) {
  active_.store(false, std::memory_order_relaxed);
  // The promise is moved into the command and no copy stays here. If the command is destroyed
  // unanswered, the promise breaks and the wait ends at once; a copy kept here would turn that
  // into a full timeout.
  auto done = std::make_shared<std::promise<void>>();
  auto released = done->get_future();
  {
    std::lock_guard lock(handle_lock_);
    if (!handle_) return tovix::fail("engine_not_running");
    if (!handle_->sender.send(command::ReleaseAll{std::move(done)})) return tovix::fail("engine_thread_gone");
  }
  // Waits with the handle lock released, so other senders are not held up by a slow release.
  if (released.wait_for(limit) != std::future_status::ready)
    return tovix::fail("engine_release_timeout", "the engine did not answer in time");
  // A command dropped with the channel, or by a handler that failed, leaves its promise broken: ready, not kept.
  try {
    released.get();
  } catch (const std::future_error&) {
    return tovix::fail("engine_release_dropped", "the engine ended before it had let go");
  }
  return {};
}

bool EngineBridge::send_motion(double dx, double dy) {
  // Tested before the lock, so motion arriving while the gate is closed costs one atomic read.
  // Relaxed order is enough because handle_ itself is read under its lock.
  if (!active_.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(handle_lock_);
  if (!handle_ || !handle_->sender.send(command::Motion{dx, dy})) return false;
  tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::engine_queued);
  return true;
}

EngineBridge& engine_bridge() {
  // Built on first use, which the language makes thread-safe; its destructor stops the engine at
  // process exit.
  static EngineBridge bridge;
  return bridge;
}

SendResult release_all_and_wait(std::chrono::milliseconds limit) { return engine_bridge().release_all_and_wait(limit); }
bool send_motion(double dx, double dy) { return engine_bridge().send_motion(dx, dy); }

void engine_thread_main(const IoFactory& io, tovix::Receiver<EngineCommand> commands) {
  // Every key reaches the phone through this thread's wake-up.
  const tovix::ThreadPriority priority = tovix::raise_current_thread_priority();
  auto engine = engine::Engine::create(io());
  tovix::log::emit(kLogTarget, tovix::log::Level::info, "runtime engine thread up",
                   {{"priority", tovix::priority_name(priority)}});
  try {
    engine::run_loop(*engine, commands);
  } catch (const std::exception& e) {
    tovix::log::emit(kLogTarget, tovix::log::Level::err, "runtime engine ended by a fatal error", {{"e", e.what()}});
    // Fingers left down would stay on the phone's screen; lift what can still be lifted.
    try {
      // Has its own try because an exception leaving a thread's function would terminate the whole
      // process.
      engine->shutdown();
    } catch (const std::exception& lift) {
      tovix::log::emit(kLogTarget, tovix::log::Level::err, "lifting the fingers after the fatal error failed",
                       {{"e", lift.what()}});
    }
    // Returns before the "thread down" line, so that line in the log marks an ordinary end.
    return;
  }
  tovix::log::emit(kLogTarget, tovix::log::Level::info, "runtime engine thread down", {});
}

// ---- argument texts -----------------------------------------------------------------------------------------

tovix::Result<InputSource> parse_source(std::string_view text) {
  if (text == "keyboard") return InputSource::keyboard;
  if (text == "mouse") return InputSource::mouse;
  tovix::log::emit(kLogTarget, tovix::log::Level::warn, "bad engine input source", {{"source", std::string(text)}});
  return tovix::fail("engine_bad_source", std::string(text));
}

tovix::Result<TapPhase> parse_tap_kind(std::string_view text) {
  if (text == "down") return TapPhase::down;
  if (text == "move") return TapPhase::move;
  if (text == "up") return TapPhase::up;
  return tovix::fail("engine_bad_tap_kind", std::string(text));
}

tovix::Result<EngineCommand> parse_release_scope(std::string_view text) {
  if (text == "keyboard") return command::Release{ReleaseScope::keyboard};
  if (text == "mouse") return command::Release{ReleaseScope::mouse};
  if (text == "all") return command::ReleaseAll{};
  return tovix::fail("engine_bad_release_scope", std::string(text));
}

tovix::Result<ScreenOrientation> parse_orientation(std::string_view text) {
  if (text == "portrait") return ScreenOrientation::portrait;
  if (text == "portraitInverted") return ScreenOrientation::portrait_inverted;
  if (text == "landscapeRight") return ScreenOrientation::landscape_right;
  if (text == "landscapeLeft") return ScreenOrientation::landscape_left;
  return tovix::fail("engine_bad_orientation", std::string(text));
}

tovix::Result<EngineCommand> load_command(tovix::json::Value payload) {
  // Read on the caller's thread, so a malformed payload is answered directly and never enters the
  // channel.
  auto read = config::read_load_payload(std::move(payload));
  if (!read) return tovix::fail("engine_bad_payload", read.error().description);
  return command::Load{std::move(*read)};
}

SendResult set_orientation(std::string_view text) {
  auto orientation = parse_orientation(text);
  if (!orientation) return std::unexpected(std::move(orientation.error()));
  return engine_bridge().send_command(command::SetOrientation{*orientation});
}

}  // namespace tovix_lib::runtime_engine::bridge

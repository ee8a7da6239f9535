#pragma once
// The sending side of the mapping engine. All mapping state lives on the engine thread "tovix-runtime-engine" and
// is reached only through its command channel; the bridge holds the running engine's handle, the flag that
// gates motion from native capture, and the page's engine commands, each turned into one engine command.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "engine/engine.hpp"
#include "engine/engine_command.hpp"
#include "tovix/base/channel.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix_lib::runtime_engine::bridge {

inline constexpr const char* kEngineThreadName = "tovix-runtime-engine";

using SendResult = tovix::Result<void>;

// Builds the engine's clock, random source and outputs; called on the engine thread when it starts.
using IoFactory = std::function<engine::EngineIo()>;

// The running engine and the motion gate. The process has one (engine_bridge()); tests make their own.
class EngineBridge {
 public:
  EngineBridge() = default;
  ~EngineBridge();  // stops a running engine, so the process never ends with the thread still joinable
  EngineBridge(const EngineBridge&) = delete;
  EngineBridge& operator=(const EngineBridge&) = delete;

  // Starts the thread unless a live one runs; a thread that has ended by itself is joined and replaced. Only one
  // engine ever sends to the session (two would number their contacts alike): a thread that a stop gave up on is
  // waited for, at most the stop limit, and while it still runs the start fails with
  // "engine_thread_still_running". Fails with "engine_thread_spawn_failed" and the system's text.
  SendResult start(IoFactory io);
  // Sends Stop and waits for the thread, at most the stop limit; fine when nothing runs. A thread still busy then
  // (a sink stuck in a write) is left to end by itself: the caller is the page or the exit path, which must not
  // hang on it.
  void stop();
  void set_stop_limit(std::chrono::milliseconds limit) { stop_limit_ = limit; }
  // "engine_not_running" without a handle, "engine_thread_gone" when the thread has ended.
  SendResult send_command(EngineCommand command);
  // Clears the motion gate and asks the engine to let go of every held input; failures are ignored.
  void release_all();
  // release_all, then waits at most `limit` until the engine has let go, so that its lifts are in the sink before
  // the caller stops what the sink feeds. Fails with "engine_not_running" or "engine_thread_gone" (nothing sent),
  // "engine_release_dropped" (the engine ended, or failed in the release, before it had let go) or
  // "engine_release_timeout" (no answer within `limit`).
  SendResult release_all_and_wait(std::chrono::milliseconds limit);
  // Forwards native-capture motion while the gate is open; failures are ignored. True when the engine's channel
  // took it (the gate open and the thread alive), so the caller does not also hand the motion to the page.
  bool send_motion(double dx, double dy);

  bool active() const { return active_.load(std::memory_order_relaxed); }
  bool running() const;

 private:
  // Set by the thread as its last step.
  struct ThreadEnd {
    std::mutex lock;  // guards done
    std::condition_variable changed;
    bool done = false;
  };
  struct Handle {
    tovix::Sender<EngineCommand> sender;
    std::thread thread;
    std::shared_ptr<ThreadEnd> end;
  };

  // Taken by start and stop for their whole run, so that a start's wait for a stray thread never meets a stop.
  std::mutex lifecycle_lock_;  // "engine lifecycle lock": guards stray_
  // The end of a thread that a stop gave up on, until it is seen to have ended.
  std::shared_ptr<ThreadEnd> stray_;
  mutable std::mutex handle_lock_;  // "engine handle lock": guards handle_
  std::optional<Handle> handle_;
  std::atomic<bool> active_{false};
  std::chrono::milliseconds stop_limit_{2000};
};

EngineBridge& engine_bridge();

// The thread body: builds the engine, runs its loop until Stop or a closed channel, then lifts every finger. A
// fatal engine error ends this thread only (after a best-effort lift); later sends see "engine_thread_gone".
void engine_thread_main(const IoFactory& io, tovix::Receiver<EngineCommand> commands);

// Argument texts of the page, read exactly; any other text fails with "engine_bad_source", "engine_bad_tap_kind",
// "engine_bad_release_scope" or "engine_bad_orientation", the text as the message.
tovix::Result<InputSource> parse_source(std::string_view text);  // logs "bad engine input source"
tovix::Result<TapPhase> parse_tap_kind(std::string_view text);
tovix::Result<EngineCommand> parse_release_scope(std::string_view text);  // "all" → ReleaseAll
tovix::Result<ScreenOrientation> parse_orientation(std::string_view text);
// The payload's outer shape, or "engine_bad_payload" with the reader's description.
tovix::Result<EngineCommand> load_command(tovix::json::Value payload);

// The text's orientation sent to the engine.
SendResult set_orientation(std::string_view text);

// For the exit hook and the window-destroyed hook.
SendResult release_all_and_wait(std::chrono::milliseconds limit);
// For the capture flush thread.
bool send_motion(double dx, double dy);

}  // namespace tovix_lib::runtime_engine::bridge

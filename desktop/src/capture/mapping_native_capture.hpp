#pragma once
// Native mouse capture for the mapping window: the cursor confined to the window, raw motion read on a worker
// thread of its own and flushed at a fixed rate to the engine or the page, buttons and wheel sent to the page.
// The control starts, switches, stops and force-releases a capture and reports its status; the process has one
// (native_capture()), tests build their own over a scripted backend.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/capture_state.hpp"
#include "capture/clip_keeping.hpp"
#include "capture/page_pointer_relay.hpp"
#include "capture/tick_pacer.hpp"
#include "tovix/base/thread_starter.hpp"
#include "tovix/platform/mouse_capture.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::mapping_native_capture {

struct StartRequest {
  std::uint8_t mode = kConfined;            // kConfined or kRawMotion
  std::optional<capture::ClientRect> clip;  // physical pixels of the client area
  std::uint32_t flush_hz = 500;
  NativeWindow window = 0;
};

class NativeCapture {
 public:
  NativeCapture(tovix::platform::CaptureBackend& backend, CaptureOutputs& outputs, capture::TickWaiter& waiter,
                tovix::ThreadStarter spawn = {});
  ~NativeCapture();  // stops, so no thread outlives the state it uses
  NativeCapture(const NativeCapture&) = delete;
  NativeCapture& operator=(const NativeCapture&) = delete;

  // A fresh start or a switch. Errors: "native_capture_rawinput_thread_failed" and
  // "native_capture_thread_spawn_failed" with the system's text, and those of apply_clip: a clip the system refuses
  // refuses the start; a failed fresh start leaves nothing running. A start that brings up a raw-input worker
  // waits for its registration: refused, the capture is stopped and the start fails with
  // "native_capture_unavailable" ("no_display: …", "xinput2_missing: …") or
  // "native_capture_rawinput_thread_failed".
  tovix::Result<void> start(const StartRequest& request);
  // How long a start waits for its raw-input worker's registration.
  static constexpr std::chrono::milliseconds kRegistrationDeadline{5000};
  void stop();
  // Without waiting for any thread: the worker is parked for the next start or stop to reap.
  void force_release(std::string_view reason);
  // NativeCaptureStatus, keys in their declared order.
  nlohmann::ordered_json status();
  void reap_detached_workers();

  CaptureState& state() { return state_; }
  tovix::platform::CaptureBackend& backend() { return backend_; }
  CaptureOutputs& outputs() { return outputs_; }

 private:
  struct RunningCapture {
    std::shared_ptr<std::atomic<bool>> stop;
    std::thread flush;
    std::optional<WorkerHandle> worker;
  };

  // Under the running lock; `new_worker` is the raw-input worker this start brought up, if any.
  tovix::Result<void> launch(const StartRequest& request, std::shared_ptr<RawWorker>& new_worker);
  tovix::Result<void> start_or_switch(const StartRequest& request);
  void stop_locked();
  tovix::Result<void> switch_mode(std::uint8_t mode);
  tovix::Result<void> fresh_start(std::uint8_t mode);
  tovix::Result<WorkerHandle> spawn_raw_input_thread();
  // Stops the worker and waits for its thread.
  void end_worker(WorkerHandle& worker);
  // Raises the capture's stop flag and waits for its worker and flush threads.
  void end_running(RunningCapture& capture);
  // Errors: "native_capture_grab_refused" (another program holds the pointer), "native_capture_clip_failed".
  tovix::Result<void> apply_clip(const capture::ScreenRect& rect);
  void lift_clip();
  capture::CaptureClip clip();
  void sweep_registration(std::string_view reason);
  static void join(std::thread& thread);

  tovix::platform::CaptureBackend& backend_;
  CaptureOutputs& outputs_;
  capture::TickWaiter& waiter_;
  tovix::ThreadStarter spawn_;
  CaptureState state_;
  capture::PagePointerRelay relay_{state_, outputs_};  // the page's events while a visible clip grabs them
  std::mutex
      running_lock_;  // "native-capture running lock": guards running_; held by start, stop and force_release for their whole run
  std::optional<RunningCapture> running_;
  std::mutex detached_lock_;  // "native-capture detached lock": guards detached_
  std::vector<WorkerHandle> detached_;
  std::vector<std::thread> detached_flushes_;  // flush threads of force-released captures, ending by themselves
};

// The process's capture, on the X display (or, without one, on a backend that reports why).
NativeCapture& native_capture();
// Fills the process capture's link to the shell once; later calls keep the first.
void attach_shell(tovix::shell::Shell& shell);

// Command handlers.
void mapping_native_capture_start(tovix::shell::Invocation call);
void mapping_native_capture_stop(tovix::shell::Invocation call);
void mapping_native_capture_status(tovix::shell::Invocation call);

// For the exit hook ("app-exit") and the window hook ("window-destroyed").
void force_release(std::string_view reason);
// After the shell's loop: stops the process's capture (when one was ever used) and waits for its threads.
void end();

}  // namespace tovix_lib::mapping_native_capture

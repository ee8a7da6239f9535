#pragma once
// The probe window that measures the native capture path: a run of its own (state, raw-input thread, flush thread)
// that confines the cursor, reads raw motion, sends it to the probe page at a chosen rate and counts its ticks and
// the cost of each emission. It shares the process's one mouse registration with the mapping capture: each ends
// only its own window's registration, and whichever was taken over reads again when the other ends.

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "capture/capture_state.hpp"
#include "capture/clip_keeping.hpp"
#include "capture/tick_pacer.hpp"
#include "tovix/platform/mouse_capture.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::native_capture_probe {

using mapping_native_capture::AtomicRect;
using mapping_native_capture::CaptureOutputs;
using tovix::platform::NativeWindow;

inline constexpr const char* kTarget = "tovix_lib::native_capture_probe::win";

struct ProbeState {
  std::atomic<bool> active{false};
  std::atomic<std::uint8_t> mode{0};
  std::atomic<bool> emit_enabled{false};
  std::atomic<NativeWindow> probe_hwnd{0}, raw_hwnd{0};
  std::atomic<bool> raw_registered{false};
  AtomicRect clip_expected;
  std::atomic<std::uint64_t> wm_input_total{0}, rel_samples{0}, abs_samples_dropped{0};
  std::atomic<std::uint64_t> flush_ticks{0}, flush_emits{0}, emit_errors{0}, warps{0}, reclips{0};
  std::atomic<std::uint64_t> emit_us_total{0}, emit_us_max{0};
  std::atomic<std::int64_t> pending_dx{0}, pending_dy{0};
  std::atomic<std::uint64_t> pending_samples{0};
  std::mutex spec_lock;  // "probe spec lock"
  // "probe clip lock": the flush thread applies the clip under it only while its run's stop flag is clear; stop
  // and release lift it under it after setting that flag. Taken alone.
  std::mutex clip_lock;
  bool has_clip = false;
  capture::ClientRect spec;
};

struct ProbeRequest {
  std::uint8_t mode = 1;
  std::optional<capture::ClientRect> clip;  // required in "state1"
  std::uint32_t flush_hz = 1000;
  bool count_only = false;
  NativeWindow window = 0;
};

class ProbeCapture {
 public:
  ProbeCapture(tovix::platform::CaptureBackend& backend, CaptureOutputs& outputs, capture::TickWaiter& waiter);
  ~ProbeCapture();

  // Ends a run in progress, then starts the new one. Errors "probe_rawinput_thread_failed" /
  // "probe_thread_spawn_failed" with the system's text. Starts, stops and releases are serialised, from any thread:
  // there is never more than one run, and none of its threads is left unjoined.
  tovix::Result<void> start(const ProbeRequest& request);
  nlohmann::ordered_json stop();
  void release_if_probe_window(std::string_view label);
  nlohmann::ordered_json read_state();
  std::optional<capture::ScreenRect> probe_spec();

  ProbeState& state() { return state_; }

 private:
  struct Running {
    std::thread flush, raw;
    std::shared_ptr<std::atomic<bool>> stop;
    capture::TimePoint started_at;
  };
  tovix::Result<void> start_locked(const ProbeRequest& request);
  nlohmann::ordered_json stop_locked();
  void apply_clip(const capture::ScreenRect& rect);
  void lift_clip();
  capture::CaptureClip clip();
  void raw_input_thread(const std::shared_ptr<std::atomic<bool>>& stop);
  void unregister_raw_input();
  // Tells the raw-input thread to end; its registration ends here, wherever the thread was.
  void close_raw_window();
  void flush_loop(const std::shared_ptr<std::atomic<bool>>& stop, std::uint32_t rate);
  void check_clip(const std::atomic<bool>& stop);
  bool ours();  // the probe window exists and has the focus
  void end_threads(Running& run);

  tovix::platform::CaptureBackend& backend_;
  CaptureOutputs& outputs_;
  capture::TickWaiter& waiter_;
  ProbeState state_;
  // "probe control lock": held by start, stop and the release for their whole run, taken before any other lock.
  std::mutex control_lock_;
  std::mutex running_lock_;  // "probe running lock": guards running_ and released_
  std::optional<Running> running_;
};

ProbeCapture& probe_capture();
void release_if_probe_window(std::string_view label);
// After the shell's loop: stops a probe run (when the probe was ever used) and waits for its threads.
void end();

void native_probe_window_open(tovix::shell::Invocation call);
void native_probe_start(tovix::shell::Invocation call);
void native_probe_stop(tovix::shell::Invocation call);
void native_probe_stats(tovix::shell::Invocation call);

}  // namespace tovix_lib::native_capture_probe

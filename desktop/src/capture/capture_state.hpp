#pragma once
// The mapping capture's process-wide state, shared by the capture control, its flush thread and its raw-input
// workers. Counters, pending motion and flags are atomics; the texts and the requested capture (`spec`) have locks
// named after them.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "capture/capture_geometry.hpp"
#include "tovix/base/error.hpp"
#include "tovix/shell/window.hpp"

namespace tovix_lib::mapping_native_capture {

using tovix::platform::NativeWindow;

inline constexpr const char* kTarget = "tovix_lib::mapping_native_capture::win";

// The capture's modes, "off", "state1" and "state2" to the page (mode_text): the cursor visible and confined to the
// phone frame, or hidden and read as raw motion while the engine aims.
enum Mode : std::uint8_t { kOff = 0, kConfined = 1, kRawMotion = 2 };
const char* mode_text(std::uint8_t mode);

// Four sides as atomics; present only when it has an area.
struct AtomicRect {
  std::atomic<std::int64_t> left{0}, top{0}, right{0}, bottom{0};
  void store(const capture::ScreenRect& r);
  void clear() { store({}); }
  // Present when right > left and bottom > top.
  std::optional<capture::ScreenRect> load() const;
};

// What the last start asked for, in 96-dpi units of the client area.
struct CaptureSpec {
  bool has_clip = false;
  capture::ClientRect rect;
};

// The record one raw-input worker shares with the control.
struct RawWorker {
  explicit RawWorker(std::uint64_t g) : gen(g) {}
  const std::uint64_t gen;
  std::atomic<NativeWindow> hwnd{0};
  std::atomic<bool> stop{false};

  // Told once by the worker: its registration is in force, or why it never will be ("cancelled" when it was
  // stopped first). A start waits for it, so a refused registration refuses the start rather than a warning.
  void tell_registered(tovix::Result<void> outcome);
  // The outcome, or "timeout" when none came by `deadline`.
  tovix::Result<void> wait_registered(std::chrono::milliseconds deadline);

 private:
  std::mutex outcome_lock_;  // "raw-input worker outcome lock": guards outcome_
  std::condition_variable outcome_told_;
  std::optional<tovix::Result<void>> outcome_;
};

struct WorkerHandle {
  std::shared_ptr<RawWorker> worker;
  std::thread thread;
};

// Where the capture's events and motion go.
class CaptureOutputs {
 public:
  virtual ~CaptureOutputs() = default;
  // To the window labelled `label` only; fails when it cannot be delivered (or no shell is known yet).
  virtual tovix::Result<void> emit_to(std::string_view label, std::string_view event, std::string payload_json) = 0;
  // True when a running engine took the motion: its flag is set and its sender there. Never blocks.
  virtual bool engine_motion(double dx, double dy) = 0;
  // Wall-clock milliseconds since 1970 with sub-millisecond digits; 0 before 1970.
  virtual double now_ms() = 0;
  // Whether the page of `label` can be handed mouse events (tovix::shell::Window::takes_mouse_events).
  virtual bool takes_mouse_events(std::string_view label) {
    (void)label;
    return false;
  }
  // Hands the page of `label` a mouse event, never waiting; a failure drops it.
  virtual tovix::Result<void> send_mouse_event(std::string_view label, const tovix::shell::PageMouseEvent& event) {
    (void)event;
    return tovix::fail("page_input_unavailable", "no page input for " + std::string(label));
  }
};

struct CaptureState {
  std::atomic<bool> active{false};
  std::atomic<std::uint8_t> mode{kOff};
  std::atomic<std::uint64_t> wm_input_total{0}, rel_samples{0}, abs_samples_dropped{0};
  std::atomic<std::uint64_t> flush_emits{0}, emit_errors{0}, warps{0}, reclips{0};
  std::atomic<std::int64_t> pending_dx{0}, pending_dy{0};
  std::atomic<std::uint64_t> pending_samples{0};
  AtomicRect clip_expected;
  std::atomic<NativeWindow> mapping_hwnd{0};
  std::atomic<std::uint32_t> flush_hz{500};
  std::atomic<std::uint64_t> raw_gen_next{1};
  std::atomic<std::uint64_t> raw_reg_owner_gen{0};
  // "native-capture registration lock": guards raw_reg_owner_window and keeps it paired with raw_reg_owner_gen,
  // which changes only under it (it is read without it).
  std::mutex registration_lock;
  NativeWindow raw_reg_owner_window = 0;
  // "native-capture clip lock": a flush thread applies or lifts the clip under it only after seeing its capture's
  // stop flag clear; stop and force release lift the clip under it after setting that flag. So once a release
  // returns, no thread of the released capture can put the clip back. Taken alone.
  std::mutex clip_lock;
  // Ticks of the flush thread since the state was made; for measurements, not part of the status.
  std::atomic<std::uint64_t> flush_ticks{0};

  std::mutex spec_lock;  // "native-capture spec lock": guards spec
  CaptureSpec spec;
  std::mutex last_unregister_lock;  // "native-capture last-unregister lock": guards last_unregister
  std::string last_unregister;
  std::mutex force_release_lock;  // "native-capture force-release lock": guards last_force_release
  std::string last_force_release;

  void reset_counters();
};

}  // namespace tovix_lib::mapping_native_capture

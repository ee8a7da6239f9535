/*
 * Runs the raw-input thread of one mapping capture generation: it creates a window, registers it
 * for the mouse, reads records until the window is closed and then cleans up. Each record's motion
 * is summed into the shared CaptureState, while buttons and wheel go to the mapping page at once.
 * The stop flag and window handle in RawWorker let another thread end the worker at any stage. The
 * owner's generation in the state decides whether the worker still has a registration to remove
 * when it exits.
 */
#include "capture/raw_input_worker.hpp"

#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"

namespace tovix_lib::mapping_native_capture {

namespace {

using tovix::log::Level;
using tovix::platform::RawMouse;

void emit_button(CaptureOutputs& outputs, const capture::ButtonEvent& event) {
  nlohmann::ordered_json payload{
      {"type", event.down ? "down" : "up"}, {"button", event.button}, {"timestampMs", outputs.now_ms()}};
  (void)outputs.emit_to("mapping", "tovix://mapping-native-button", payload.dump());
}

void emit_wheel(CaptureOutputs& outputs, double delta_y) {
  nlohmann::ordered_json payload{{"deltaY", delta_y}, {"timestampMs", outputs.now_ms()}};
  (void)outputs.emit_to("mapping", "tovix://mapping-native-wheel", payload.dump());
}

}  // namespace

void handle_raw_record(CaptureState& state, CaptureOutputs& outputs, const RawMouse& record) {
  if (!state.active.load()) return;
  state.wm_input_total.fetch_add(1);
  // Only the motion of an absolute record is dropped; its buttons and wheel are still handled
  // below.
  if (record.flags & RawMouse::kMoveAbsolute) {
    state.abs_samples_dropped.fetch_add(1);
  } else if (record.last_x != 0 || record.last_y != 0) {
    // Summed until taken: records of (4, 0) and (-1, 2) leave 3 and 2 pending with two samples.
    state.pending_dx.fetch_add(record.last_x);
    state.pending_dy.fetch_add(record.last_y);
    state.rel_samples.fetch_add(1);
    state.pending_samples.fetch_add(1);
  }
  if (record.button_flags == 0) return;
  // One record can carry several button changes and a wheel step, so neither excludes the other.
  for (const auto& event : capture::button_events(record.button_flags)) emit_button(outputs, event);
  if (const double delta_y = capture::wheel_delta_y(record); delta_y != 0) emit_wheel(outputs, delta_y);
}

// Reports through tell_registered exactly once on each path, with success only after the
// registration is made and its owner recorded.
void raw_input_worker(tovix::platform::CaptureBackend& backend, CaptureState& state, CaptureOutputs& outputs,
                      RawWorker& worker) {
  const std::uint64_t gen = worker.gen;
  auto window = backend.create_raw_input_window();
  if (!window) {
    tovix::log::emit(kTarget, Level::warn, "native-capture create message window failed: " + window.error().message,
                     {});
    return worker.tell_registered(std::unexpected(window.error()));
  }
  const NativeWindow handle = (*window)->handle();
  // Published before the stop flag is read, so that either this thread or the stopper acts.
  worker.hwnd.exchange(handle);
  const auto stopped_before_register = [&] {
    window->reset();
    worker.hwnd = 0;
    tovix::log::emit(kTarget, Level::info, "native-capture raw-input worker stopped before register", {{"gen", gen}});
    worker.tell_registered(tovix::fail("cancelled", "the worker was stopped before it registered"));
  };
  if (worker.stop.load()) return stopped_before_register();
  // The flag is looked at again where the registration is made: a stop that came after the look above is seen.
  if (auto registered = (*window)->register_mouse(worker.stop); !registered) {
    // A stop seen during registration is an expected end, so it takes the same quiet way out as
    // one seen before.
    if (registered.error().code == "cancelled") return stopped_before_register();
    tovix::log::emit(kTarget, Level::warn, "register_raw_input_failed: " + registered.error().message, {});
    window->reset();
    worker.hwnd = 0;
    return worker.tell_registered(std::unexpected(registered.error()));
  }
  {
    // Window and generation are written under one lock, so that a reader holding it sees a
    // matching pair.
    std::lock_guard lock(state.registration_lock);
    state.raw_reg_owner_window = handle;
    state.raw_reg_owner_gen.exchange(gen);
  }
  tovix::log::emit(kTarget, Level::info, "native-capture raw-input window up", {{"gen", gen}, {"hwnd", handle}});
  worker.tell_registered({});

  (*window)->run([&](const RawMouse& record) { handle_raw_record(state, outputs, record); });

  bool owner = false;
  {
    std::lock_guard lock(state.registration_lock);
    // The exchange succeeds only while this generation is still the owner. If generation 5 was
    // followed by 6, the owner reads 6, the exchange fails and the newer registration is left
    // alone. It works on a copy because a failure overwrites expected, and gen is still needed for
    // the log.
    std::uint64_t expected = gen;
    owner = state.raw_reg_owner_gen.compare_exchange_strong(expected, 0);
  }
  if (owner) {
    unregister_raw_input(backend, state, "worker-exit", gen, handle);
  } else {
    tovix::log::emit(kTarget, Level::info, "native-capture raw-input unregister skipped (not owner)",
                     {{"gen", gen}, {"source", "worker-exit"}});
  }
  // Closed only now, since the removal above names this window by its handle.
  window->reset();
  worker.hwnd = 0;
  tovix::log::emit(kTarget, Level::info, "native-capture raw-input window closed", {{"gen", gen}});
}

// Sets the flag before reading the handle, while the worker publishes the handle before reading
// the flag, so at least one of them sees the other. With a handle of 0 there is nothing to close
// yet or any more. Otherwise the registration is removed here too, without waiting for the worker
// to leave its loop.
void stop_worker(tovix::platform::CaptureBackend& backend, RawWorker& worker) {
  worker.stop.exchange(true);
  if (const NativeWindow hwnd = worker.hwnd.load(); hwnd != 0) {
    (void)backend.post_close(hwnd);
    (void)backend.unregister_mouse(hwnd);
  }
}

void unregister_raw_input(tovix::platform::CaptureBackend& backend, CaptureState& state, std::string_view reason,
                          std::uint64_t gen, NativeWindow window) {
  // A failed removal is only logged; the record below is written either way, in the form
  // "worker-exit gen=5".
  if (auto removed = backend.unregister_mouse(window); !removed)
    tovix::log::emit(kTarget, Level::warn, "native-capture raw-input unregister failed: " + removed.error().message,
                     {{"source", reason}, {"gen", gen}});
  {
    std::lock_guard lock(state.last_unregister_lock);
    state.last_unregister = std::string(reason) + " gen=" + std::to_string(gen);
  }
  tovix::log::emit(kTarget, Level::info, "native-capture raw-input unregistered", {{"source", reason}, {"gen", gen}});
}

}  // namespace tovix_lib::mapping_native_capture

#pragma once
// The mapping capture's raw-input worker: a thread with a hidden raw-input window of its own that sums relative
// motion into the pending values and sends buttons and the wheel to the mapping page. Its generation keeps an
// ending worker from removing a newer worker's registration.

#include <string_view>

#include "capture/capture_state.hpp"
#include "tovix/platform/mouse_capture.hpp"

namespace tovix_lib::mapping_native_capture {

// The window procedure's WM_INPUT: counts the record, sums its motion, emits its buttons and wheel. Nothing
// happens while the capture is not active.
void handle_raw_record(CaptureState& state, CaptureOutputs& outputs, const tovix::platform::RawMouse& record);

// The worker thread's body.
void raw_input_worker(tovix::platform::CaptureBackend& backend, CaptureState& state, CaptureOutputs& outputs,
                      RawWorker& worker);

// The stop handshake: the stop flag first, then a close for the window the worker published, whose registration
// also ends here. The worker registers only while the flag is clear (checked by the backend atomically with the
// removal), so once this returns no registration of the worker is in force, wherever the worker was.
void stop_worker(tovix::platform::CaptureBackend& backend, RawWorker& worker);

// Ends the mouse registration of the worker window `window` and records why.
void unregister_raw_input(tovix::platform::CaptureBackend& backend, CaptureState& state, std::string_view reason,
                          std::uint64_t gen, NativeWindow window);

}  // namespace tovix_lib::mapping_native_capture

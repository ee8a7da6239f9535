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

// The stop handshake: the stop flag first, then a close for the window the worker published.
void stop_worker(tovix::platform::CaptureBackend& backend, RawWorker& worker);

// Removes the process's mouse registration and records why.
void unregister_raw_input(tovix::platform::CaptureBackend& backend, CaptureState& state, std::string_view reason,
                          std::uint64_t gen);

}  // namespace tovix_lib::mapping_native_capture

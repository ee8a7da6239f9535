#pragma once
// The tool's three commands. Each prints its events and summary and returns the fatal error on failure; its
// message is the text the tool prints.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "tovix/base/error.hpp"
#include "tovix/pal/libusb_impl.hpp"

namespace tovix_cli {

struct Output {
  std::ostream& out;  // report, events, summaries
  std::ostream& err;  // the latency warning
};

using FlowResult = tovix::Result<void>;

// The identity of the first listed device with exactly this platform id.
tovix::Result<tovix::pal::UsbDeviceId> find_device_by_platform_id(const std::string& platform_id,
                                                                  tovix::pal::UsbEnv& env);

FlowResult run_enumerate(bool json, Output io, tovix::pal::UsbEnv& env);
FlowResult run_aoa_activate(bool json, const std::string& platform_id, std::uint64_t reenum_ms, Output io,
                            tovix::pal::UsbEnv& env);
FlowResult run_hid_keyboard_test(bool json, const std::string& platform_id, Output io, tovix::pal::UsbEnv& env);

}  // namespace tovix_cli

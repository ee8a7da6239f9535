#pragma once
// The operating-system facilities and settings the commands use; the entry point builds the real ones, tests
// hand in fakes.

#include <filesystem>
#include <memory>
#include <string>

#include "tovix/base/clock.hpp"
#include "tovix/platform/device_nodes.hpp"
#include "tovix/platform/elevation.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::driver_helper {

struct Facilities {
  platform::DeviceNodeSource& device_nodes;
  platform::ElevationProbe& elevation;
  platform::ProcessRunner& processes;
  // The driver-store tool, by absolute path; empty when it is not configured (every run then fails to start).
  std::filesystem::path driver_store_tool{};
  // The signer name of the product's own driver packages; empty: no listed signer counts as the product's.
  std::string signer_name{};
  std::shared_ptr<const Clock> clock = shared_system_clock();
};

}  // namespace tovix::driver_helper

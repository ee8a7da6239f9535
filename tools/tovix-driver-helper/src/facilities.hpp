#pragma once
// The operating-system facilities and settings the commands use; the entry point builds the real ones, tests
// hand in fakes.

#include <filesystem>
#include <memory>
#include <string>

#include "record_folder.hpp"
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
  // The folder of the record of what the helper installed (install_record.hpp); empty: no record is kept, and only
  // the listing's own marks tell the product's drivers.
  std::filesystem::path install_record_dir{};
  // Who must own that folder and file for the record to be believed: the owner of what an elevated run makes
  // (record_folder.hpp names owners).
  std::string install_record_owner = record_folder::elevated_owner();
  std::shared_ptr<const Clock> clock = shared_system_clock();
};

}  // namespace tovix::driver_helper

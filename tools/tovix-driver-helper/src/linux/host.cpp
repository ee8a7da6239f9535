#include "host.hpp"

#include <csignal>
#include <cstdlib>

namespace tovix::driver_helper::host {
namespace {

// Points the device-node source at another sysfs tree (fixture trees in tests).
constexpr const char* kSysfsRootVariable = "TOVIX_USB_SYSFS_ROOT";
constexpr const char* kDriverStoreToolName = "tovix-driver-store";
// Windows keeps the record in a folder only administrators write; here it is a build setting. The record is
// believed only while it is owned by root and writable by no one else.
#ifndef TOVIX_DRIVER_HELPER_RECORD_DIR
#error "TOVIX_DRIVER_HELPER_RECORD_DIR is a build setting"
#endif

}  // namespace

std::vector<std::string> arguments(int argc, char** argv) { return {argv, argv + argc}; }

void prepare_standard_streams() { std::signal(SIGPIPE, SIG_IGN); }

std::filesystem::path default_driver_store_tool() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !self.is_absolute()) return {};
  return self.parent_path() / kDriverStoreToolName;
}

std::filesystem::path default_record_dir() { return TOVIX_DRIVER_HELPER_RECORD_DIR; }

std::unique_ptr<platform::DeviceNodeSource> device_nodes() {
  const char* sysfs_root = std::getenv(kSysfsRootVariable);
  return platform::make_sysfs_device_node_source(sysfs_root && *sysfs_root
                                                     ? std::filesystem::path(sysfs_root)
                                                     : std::filesystem::path(platform::kSysfsUsbDevicesRoot));
}

}  // namespace tovix::driver_helper::host

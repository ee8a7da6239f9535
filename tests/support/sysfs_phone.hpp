#pragma once
// The tests' phone in a sysfs-shaped tree, for the code that reads USB devices from sysfs: one composite device (a
// Pixel 7, 18d1:4ee7, serial 2A3B4C5D) at "1-1", its MTP function at "1-1:1.0" and its ADB function at "1-1:1.1",
// each a folder of attribute files as the kernel writes them. A test adds what its case needs (a driver bound, an
// interface name, other devices) with write_sysfs_attributes.

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace tovix::testing {

// Writes each attribute as a file of `dir` below `root`, ending in a line feed as the kernel's do.
inline void write_sysfs_attributes(const std::filesystem::path& root, const std::string& dir,
                                   const std::map<std::string, std::string>& attributes) {
  std::filesystem::create_directories(root / dir);
  for (const auto& [name, value] : attributes) std::ofstream(root / dir / name, std::ios::binary) << value << "\n";
}

inline void write_sysfs_phone(const std::filesystem::path& root) {
  write_sysfs_attributes(root, "1-1",
                         {{"idVendor", "18d1"},
                          {"idProduct", "4ee7"},
                          {"bcdDevice", "0440"},
                          {"bDeviceClass", "00"},
                          {"bDeviceSubClass", "00"},
                          {"bDeviceProtocol", "00"},
                          {"bConfigurationValue", "1"},
                          {"manufacturer", "Google"},
                          {"product", "Pixel 7"},
                          {"serial", "2A3B4C5D"}});
  write_sysfs_attributes(root, "1-1:1.0",
                         {{"bInterfaceNumber", "00"},
                          {"bInterfaceClass", "06"},
                          {"bInterfaceSubClass", "01"},
                          {"bInterfaceProtocol", "01"},
                          {"interface", "MTP"}});
  write_sysfs_attributes(root, "1-1:1.1",
                         {{"bInterfaceNumber", "01"},
                          {"bInterfaceClass", "ff"},
                          {"bInterfaceSubClass", "42"},
                          {"bInterfaceProtocol", "01"}});
}

}  // namespace tovix::testing

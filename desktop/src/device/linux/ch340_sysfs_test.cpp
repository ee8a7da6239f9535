// The CH340 driver state over fixture sysfs trees, Linux's device nodes.

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "device/ch340.hpp"
#include "temp_dir.hpp"
#include "tovix/platform/device_nodes.hpp"

namespace tovix_lib::ch340 {
namespace {

namespace fs = std::filesystem;

// A sysfs USB tree: devices with one interface each, bound to a driver or not.
class SysfsTree {
 public:
  fs::path root() const { return dir_.path() / "devices"; }

  // Lays out one device directory and one interface directory beside it. The driver link hangs on
  // the interface, not on the device, and without a driver there is no link at all.
  void device(const std::string& name, const std::string& vid, const std::string& pid,
              std::optional<std::string> driver) {
    write(name, {{"idVendor", vid},
                 {"idProduct", pid},
                 {"bcdDevice", "0264"},
                 {"bDeviceClass", "ff"},
                 {"bDeviceSubClass", "00"},
                 {"bDeviceProtocol", "00"},
                 {"bConfigurationValue", "1"}});
    // For device "1-1" this gives "1-1:1.0", that is configuration 1, interface 0, in step with
    // the two attribute values written here.
    const std::string interface = name + ":1.0";
    write(interface, {{"bInterfaceNumber", "00"},
                      {"bInterfaceClass", "ff"},
                      {"bInterfaceSubClass", "01"},
                      {"bInterfaceProtocol", "02"}});
    if (driver) {
      // The link's target has to exist for it to resolve, and the interface directory that holds
      // the link was made by the write above. Two devices may share a driver, so an existing
      // directory is fine.
      fs::create_directories(dir_.path() / "drivers" / *driver);
      fs::create_directory_symlink(dir_.path() / "drivers" / *driver, root() / interface / "driver");
    }
  }

 private:
  void write(const std::string& name, const std::map<std::string, std::string>& attributes) {
    fs::create_directories(root() / name);
    for (const auto& [file, value] : attributes) std::ofstream(root() / name / file) << value << "\n";
  }
  // Holds "devices" and "drivers" side by side, so the driver directories never show up among the
  // devices under root().
  tovix::testing::TempDir dir_;
};

TEST(Ch340Detect, StatesFromTheSysfsTree) {
  struct Device {
    std::string vid;
    std::optional<std::string> driver;
  };
  struct Case {
    const char* name;
    std::vector<Device> devices;
    Ch340Status expected;
  };
  // The last two rows hold the same pair of adapters in opposite order: one without a driver
  // decides the result wherever it stands.
  const std::vector<Case> cases = {
      {"nothing attached", {}, Ch340Status::absent},
      {"other devices only", {{"18d1", "usbfs"}, {"303a", std::nullopt}}, Ch340Status::absent},
      {"adapter with its driver", {{"1a86", "ch341"}}, Ch340Status::ok},
      {"adapter without a driver", {{"1a86", std::nullopt}}, Ch340Status::needs_install},
      {"working then broken", {{"1a86", "ch341"}, {"1a86", std::nullopt}}, Ch340Status::needs_install},
      {"broken then working", {{"1a86", std::nullopt}, {"1a86", "ch341"}}, Ch340Status::needs_install},
  };
  for (const Case& c : cases) {
    SysfsTree tree;
    // With no devices in the case nothing else would create the root, and the first row is meant
    // to test an empty tree, not a missing one.
    fs::create_directories(tree.root());
    for (std::size_t i = 0; i < c.devices.size(); ++i)
      tree.device("1-" + std::to_string(i + 1), c.devices[i].vid, "7523", c.devices[i].driver);
    auto source = tovix::platform::make_sysfs_device_node_source(tree.root());
    EXPECT_EQ(detect(*source), c.expected) << c.name;
  }
  // A tree that does not exist reads as no adapter.
  auto missing = tovix::platform::make_sysfs_device_node_source("/nonexistent/sys/bus/usb/devices");
  EXPECT_EQ(detect(*missing), Ch340Status::absent);
}

}  // namespace
}  // namespace tovix_lib::ch340

// The CH340 driver state over fixture sysfs trees and scripted device nodes, and the installer's launch through a
// fake elevated launcher.

#include "device/ch340.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/base/log.hpp"
#include "tovix/platform/fake/fake_device_nodes.hpp"
#include "tovix/platform/fake/fake_elevated_launch.hpp"

namespace tovix_lib::ch340 {
namespace {

namespace fs = std::filesystem;
using tovix::platform::FakeDeviceNode;
using tovix::platform::FakeDeviceNodeSource;
using tovix::platform::NodeProperty;

// A sysfs USB tree: devices with one interface each, bound to a driver or not.
class SysfsTree {
 public:
  fs::path root() const { return dir_.path() / "devices"; }

  void device(const std::string& name, const std::string& vid, const std::string& pid,
              std::optional<std::string> driver) {
    write(name, {{"idVendor", vid},
                 {"idProduct", pid},
                 {"bcdDevice", "0264"},
                 {"bDeviceClass", "ff"},
                 {"bDeviceSubClass", "00"},
                 {"bDeviceProtocol", "00"},
                 {"bConfigurationValue", "1"}});
    const std::string interface = name + ":1.0";
    write(interface, {{"bInterfaceNumber", "00"},
                      {"bInterfaceClass", "ff"},
                      {"bInterfaceSubClass", "01"},
                      {"bInterfaceProtocol", "02"}});
    if (driver) {
      fs::create_directories(dir_.path() / "drivers" / *driver);
      fs::create_directory_symlink(dir_.path() / "drivers" / *driver, root() / interface / "driver");
    }
  }

 private:
  void write(const std::string& name, const std::map<std::string, std::string>& attributes) {
    fs::create_directories(root() / name);
    for (const auto& [file, value] : attributes) std::ofstream(root() / name / file) << value << "\n";
  }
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
    fs::create_directories(tree.root());
    for (std::size_t i = 0; i < c.devices.size(); ++i)
      tree.device("1-" + std::to_string(i + 1), c.devices[i].vid, "7523", c.devices[i].driver);
    auto source = tovix::platform::make_sysfs_device_node_source(tree.root());
    EXPECT_EQ(detect(*source), c.expected) << c.name;
  }
  auto missing = tovix::platform::make_sysfs_device_node_source("/nonexistent/sys/bus/usb/devices");
  EXPECT_EQ(detect(*missing), Ch340Status::absent);
}

TEST(Ch340Detect, TheWalkSkipsWhatItCannotReadAndMatchesAnyCase) {
  auto wch = [](std::string id, bool driver) {
    FakeDeviceNode node;
    node.list(NodeProperty::hardware_ids, {std::move(id), "USB\\VID_1A86"});
    if (driver) node.text(NodeProperty::service, "CH341SER_A64");
    return node;
  };
  FakeDeviceNode failing;
  failing.enumeration_fails = true;
  FakeDeviceNode no_ids;
  FakeDeviceNode bad_ids;
  bad_ids.raw(NodeProperty::hardware_ids, {0x00, 0xD8, 'V', 0});  // an unpaired surrogate, then "V"

  FakeDeviceNodeSource source;
  source.nodes = {failing, no_ids, bad_ids, wch("usb\\vid_1a86&pid_7523", true)};
  EXPECT_EQ(detect(source), Ch340Status::ok);

  source.nodes.push_back(wch("USB\\VID_1A86&PID_5523&REV_0304", false));
  source.nodes.push_back(wch("USB\\VID_1A86&PID_7523", true));
  EXPECT_EQ(detect(source), Ch340Status::needs_install);
  EXPECT_EQ(source.counts().property_reads(5, NodeProperty::hardware_ids), 0) << "the first problem ends the walk";

  // Failing indices past the list are skipped until the cap, then end the walk.
  FakeDeviceNodeSource tail;
  tail.nodes = {wch("USB\\VID_1A86&PID_7523", true)};
  tail.failing_tail_until = 200'000;
  EXPECT_EQ(detect(tail), Ch340Status::ok);

  FakeDeviceNodeSource broken;
  broken.open_error = tovix::Error{"device_nodes_unavailable", "Access is denied."};
  EXPECT_EQ(detect(broken), Ch340Status::absent);
}

TEST(Ch340Detect, AProblemNodeIsLoggedWithItsProblemNumber) {
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  FakeDeviceNodeSource source;
  FakeDeviceNode node;
  node.list(NodeProperty::hardware_ids, {"USB\\VID_1A86&PID_7523"});
  source.nodes = {node};
  EXPECT_EQ(detect(source), Ch340Status::needs_install);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ch340 detect: WCH node present but not working"), std::string::npos) << out;
  EXPECT_NE(out.find("problem=28"), std::string::npos) << out;
}

TEST(Ch340Install, TheInstallerStartsElevatedInItsFolderAndRefusalsAreNamed) {
  tovix::testing::TempDir dir;
  const fs::path resources = dir.path() / "app";
  const fs::path installer = resources / kInstaller.relative_path;
  const ResourceRoots roots{resources, std::nullopt};
  // The variable names a file that is gone: the copy in the resource folder is used.
  const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    if (name == "TOVIX_CH340_PATH") return (dir.path() / "gone.exe").string();
    return std::nullopt;
  };
  tovix::platform::FakeElevatedLauncher launcher;

  EXPECT_FALSE(installer_available(roots, env));
  EXPECT_EQ(install_driver(launcher, roots, env), tovix::fail("installer_not_bundled"));
  EXPECT_TRUE(launcher.launches.empty());

  fs::create_directories(installer.parent_path());
  std::ofstream(installer) << "MZ";
  EXPECT_TRUE(installer_available(roots, env));
  ASSERT_TRUE(install_driver(launcher, roots, env));
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0].executable, installer);
  EXPECT_TRUE(launcher.launches[0].arguments.empty());
  EXPECT_EQ(launcher.launches[0].working_directory, installer.parent_path());
  EXPECT_TRUE(launcher.launches[0].show_window);

  auto guard = tovix::log::install({});
  struct Case {
    tovix::platform::ElevatedLaunchError error;
    std::string code;
    std::string log;
  };
  using Kind = tovix::platform::ElevatedLaunchError::Kind;
  const std::vector<Case> cases = {
      {tovix::platform::FakeElevatedLauncher::declined(), "uac_cancelled", ""},
      {{Kind::failed, "The system cannot find the file specified.", 2},
       "launch_failed",
       "ch340 installer launch failed: The system cannot find the file specified.; last_error=2"},
  };
  for (const Case& c : cases) {
    launcher.handler = [&](const auto&) { return std::unexpected(c.error); };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(install_driver(launcher, roots, env), tovix::fail(c.code));
    const std::string out = ::testing::internal::GetCapturedStdout();
    if (c.log.empty())
      EXPECT_EQ(out.find("launch failed"), std::string::npos) << out;
    else
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tovix_lib::ch340

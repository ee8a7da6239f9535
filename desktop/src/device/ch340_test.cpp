// The CH340 driver state over scripted device nodes, and the installer's launch through a fake elevated launcher.
// Over fixture sysfs trees: linux/ch340_sysfs_test.cpp.

#include "device/ch340.hpp"

#include <fstream>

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

TEST(Ch340Detect, TheWalkSkipsWhatItCannotReadAndMatchesAnyCase) {
  // Builds an adapter node. The driver flag decides whether it carries a service, which is the
  // property detect reads to tell a working node from one without a driver.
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
  // In little-endian order the first two bytes form the unit 0xD800, a high surrogate, and the
  // next two form 0x0056, "V". The node therefore has ids, but their text does not contain the
  // vendor.
  bad_ids.raw(NodeProperty::hardware_ids, {0x00, 0xD8, 'V', 0});  // an unpaired surrogate, then "V"

  FakeDeviceNodeSource source;
  // Indices 0 to 2 are passed over for three different reasons: a failed lookup, no ids, and ids
  // that do not match. The adapter at index 3 settles the answer.
  source.nodes = {failing, no_ids, bad_ids, wch("usb\\vid_1a86&pid_7523", true)};
  EXPECT_EQ(detect(source), Ch340Status::ok);

  // These become indices 4 and 5. The walk stops at 4 for want of a driver, which is why the ids
  // at 5 must not have been read.
  source.nodes.push_back(wch("USB\\VID_1A86&PID_5523&REV_0304", false));
  source.nodes.push_back(wch("USB\\VID_1A86&PID_7523", true));
  EXPECT_EQ(detect(source), Ch340Status::needs_install);
  EXPECT_EQ(source.counts().property_reads(5, NodeProperty::hardware_ids), 0) << "the first problem ends the walk";

  // Failing indices past the list are skipped until the cap, then end the walk.
  FakeDeviceNodeSource tail;
  tail.nodes = {wch("USB\\VID_1A86&PID_7523", true)};
  // The failing range reaches to twice the cap of 100'000, so it is still going when the walk
  // gives up. The working adapter found at index 0 still decides the result.
  tail.failing_tail_until = 200'000;
  EXPECT_EQ(detect(tail), Ch340Status::ok);

  FakeDeviceNodeSource broken;
  // A device list that cannot be opened is reported as absent and not as an error.
  broken.open_error = tovix::Error{"device_nodes_unavailable", "Access is denied."};
  EXPECT_EQ(detect(broken), Ch340Status::absent);
}

TEST(Ch340Detect, AProblemNodeIsLoggedWithItsProblemNumber) {
  // Logging is installed before the capture begins, because the test looks for detect's log line
  // in the captured standard output.
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  FakeDeviceNodeSource source;
  FakeDeviceNode node;
  // The node gets ids but no service, which detect treats as an adapter without a driver.
  node.list(NodeProperty::hardware_ids, {"USB\\VID_1A86&PID_7523"});
  source.nodes = {node};
  EXPECT_EQ(detect(source), Ch340Status::needs_install);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ch340 detect: WCH node present but not working"), std::string::npos) << out;
  // The 28 is kProblemNoDriver, a constant that detect writes into the line; the scripted node
  // supplies no number.
  EXPECT_NE(out.find("problem=28"), std::string::npos) << out;
}

// Goes through one installation in order: no installer on disk, then one that exists and starts,
// then launches that fail. The later steps rely on the file created in the middle.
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
  // The missing file is noticed before the launcher is used, so no launch may be recorded.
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
  // The second row shows how a failure is split: the caller gets just the code, while the system's
  // description and number 2 go to the log. An empty log text means that no failure line is
  // expected.
  const std::vector<Case> cases = {
      {tovix::platform::FakeElevatedLauncher::declined(), "uac_cancelled", ""},
      {{Kind::failed, "The system cannot find the file specified.", 2},
       "launch_failed",
       "ch340 installer launch failed: The system cannot find the file specified.; last_error=2"},
  };
  for (const Case& c : cases) {
    // The handler refers to the current row and is set anew on each pass.
    launcher.handler = [&](const auto&) { return std::unexpected(c.error); };
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(install_driver(launcher, roots, env), tovix::fail(c.code));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The line announcing the launch is logged in both rows, so the refusal case looks for the
    // absence of "launch failed" and not for empty output.
    if (c.log.empty())
      EXPECT_EQ(out.find("launch failed"), std::string::npos) << out;
    else
      EXPECT_NE(out.find(c.log), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tovix_lib::ch340

// The helper as a real program with the real driver-store tool of Linux (udev rule files) beside it: bind writes
// the phone's rule, the listing and the recovery points see it, restore and cleanup remove it, and someone else's
// rule stays. The rules folder is the test's own and udevadm a stand-in that records its calls.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper_process.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kTreeAdbInstance;
using testing::TempDir;

class UdevRulesFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "installing needs an elevated helper (root)";
    testing::build_phone_tree(dir / "devices");
    fs::create_directories(rules());
    std::ofstream(rules() / "51-android.rules") << "SUBSYSTEM==\"usb\", ATTR{idVendor}==\"18d1\", MODE=\"0660\"\n";
    // No TOVIX_DRIVER_STORE_TOOL: the helper runs the tool that sits beside it.
    env = {{"TOVIX_USB_SYSFS_ROOT", (dir / "devices").string()},
           {"TOVIX_DRIVER_STORE_TOOL", std::nullopt},
           {"TOVIX_UDEV_RULES_DIR", rules().string()},
           {"TOVIX_UDEVADM", TOVIX_FAKE_UDEVADM},
           {"TOVIX_FAKE_UDEVADM_LOG", (dir / "udevadm.jsonl").string()},
           {"LOCALAPPDATA", (dir / "local").string()},
           {"TOVIX_DRIVER_HELPER_RECORD_DIR", (dir / "record").string()}};
  }

  fs::path rules() const { return dir / "rules.d"; }
  fs::path adb_state() const {
    return dir / "local" / "Tovix" / "driver-helper" / "USB_VID_18D1_PID_4EE7_MI_01_1-1_1.1.json";
  }
  json data(const std::vector<std::string>& args) {
    const auto outcome = testing::run_helper(args, env);
    const json answer = json::parse(outcome.out);
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump() << outcome.err;
    return answer["data"];
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(rules())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string rule(const std::string& name) const {
    std::ifstream in(rules() / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> udevadm_commands() const {
    std::vector<std::string> out;
    std::ifstream in(dir / "udevadm.jsonl");
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line)[0]);
    return out;
  }

  TempDir dir;
  std::map<std::string, std::optional<std::string>> env;
};

TEST_F(UdevRulesFlow, BindWritesThePhonesRuleAndRestoreAndCleanupRemoveIt) {
  const json bound = data({"bind", "--instance-id", kTreeAdbInstance, "--trace-id", "t-1"});
  EXPECT_EQ(bound["installed_oem_inf"], "oem1.inf");
  EXPECT_EQ(files(), (std::vector<std::string>{"51-android.rules", "70-tovix-oem1.rules"}));
  const std::string written = rule("70-tovix-oem1.rules");
  EXPECT_NE(written.find("# Original Name: tovix_winusb_usb_vid_18d1_pid_4ee7_mi_01.inf\n"), std::string::npos);
  EXPECT_NE(written.find(R"(ATTR{idVendor}=="18d1", ATTR{idProduct}=="4ee7", TAG+="uaccess")"), std::string::npos);
  EXPECT_NE(written.find(R"(ATTR{idVendor}=="18d1", ATTR{idProduct}=="2d01", TAG+="uaccess")"), std::string::npos);
  const auto after_bind = udevadm_commands();
  ASSERT_FALSE(after_bind.empty());
  EXPECT_EQ(after_bind.front(), "control");
  EXPECT_EQ(after_bind.back(), "settle");

  const json drivers = data({"enum-temp-drivers"})["drivers"];
  ASSERT_EQ(drivers.size(), 1u) << drivers.dump();
  EXPECT_EQ(drivers[0]["published_name"], "oem1.inf");
  EXPECT_EQ(drivers[0]["provider_name"], "Wexlo");
  EXPECT_EQ(drivers[0]["is_tovix"], true);
  const json points = data({"list-recovery-points"})["points"];
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]["has_change"], true);

  EXPECT_EQ(data({"restore", "--state-file", adb_state().string()})["removed_oem_inf"], "oem1.inf");
  EXPECT_EQ(files(), (std::vector<std::string>{"51-android.rules"}));
  EXPECT_GT(udevadm_commands().size(), after_bind.size()) << "the removal reloads udev too";
  EXPECT_EQ(data({"list-recovery-points"})["points"][0]["has_change"], false);

  EXPECT_EQ(data({"bind", "--instance-id", kTreeAdbInstance})["installed_oem_inf"], "oem1.inf");
  EXPECT_EQ(data({"cleanup", "--all", "--purge-state"})["removed"], json{"oem1.inf"});
  EXPECT_EQ(files(), (std::vector<std::string>{"51-android.rules"}));
  EXPECT_TRUE(data({"enum-temp-drivers"})["drivers"].empty());
}

// A rule the user edited by hand is still there and still grants access: a restore says it could not remove it and
// keeps the point. A removal made twice says the second time that nothing was
// there.
TEST_F(UdevRulesFlow, AHandEditedRuleIsNeverReportedRemovedAndASecondRemovalFindsNothing) {
  ASSERT_EQ(data({"bind", "--instance-id", kTreeAdbInstance})["installed_oem_inf"], "oem1.inf");
  std::ofstream(rules() / "70-tovix-oem1.rules", std::ios::app) << "# my own line\n";

  const auto restored = testing::run_helper({"restore", "--state-file", adb_state().string()}, env);
  const json answer = json::parse(restored.out);
  EXPECT_FALSE(answer["ok"].get<bool>()) << answer.dump();
  EXPECT_EQ(files(), (std::vector<std::string>{"51-android.rules", "70-tovix-oem1.rules"}));
  EXPECT_EQ(data({"list-recovery-points"})["points"][0]["has_change"], true) << "the point still names it";
  EXPECT_NE(answer["error"]["message"].get<std::string>().find("nothing was removed"), std::string::npos);

  // Mended by hand: removed once; the second removal of one run finds it gone, in the Linux tool's own words.
  fs::remove(rules() / "70-tovix-oem1.rules");
  data({"bind", "--instance-id", kTreeAdbInstance});
  const json twice = data({"cleanup", "--oem-inf", "oem1.inf", "--oem-inf", "oem1.inf"});
  EXPECT_EQ(twice["removed"], json{"oem1.inf"});
  EXPECT_EQ(twice["skipped"], json::parse(R"([{"published_name":"oem1.inf","reason":"not_found"}])")) << twice.dump();
  EXPECT_EQ(files(), (std::vector<std::string>{"51-android.rules"}));
}

}  // namespace
}  // namespace tovix::driver_helper

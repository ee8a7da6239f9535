// The helper as a real program with the real driver-store tool of Linux (udev rule files) beside it: bind writes
// the phone's rule, the listing and the recovery points see it, restore and cleanup remove it, and someone else's
// rule stays. The rules folder is the test's own and udevadm a stand-in that records its calls.

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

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
  std::vector<std::string> tovix_rules() const {
    std::vector<std::string> names = files();
    std::erase_if(names, [](const std::string& n) { return !n.starts_with("70-tovix-"); });
    return names;
  }
  json answer(const std::vector<std::string>& args) { return json::parse(testing::run_helper(args, env).out); }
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

// A cleanup retires the points of what it removed, so the next add given the freed name is never taken for theirs;
// a copy of such a point kept elsewhere, and one of an earlier version without the add's id, restore nothing and
// leave the new binding in place.
TEST_F(UdevRulesFlow, AStalePointNeverRemovesTheBindingThatWasGivenItsName) {
  ASSERT_EQ(data({"bind", "--instance-id", kTreeAdbInstance})["installed_oem_inf"], "oem1.inf");
  const json point = json::parse(testing::read_file(adb_state()));
  ASSERT_TRUE(point.contains("install_id")) << point.dump();
  json earlier = point;
  earlier.erase("install_id");
  const fs::path kept = dir / "kept";
  fs::create_directories(kept);
  testing::write_file(kept / "copy.json", point.dump(2));
  testing::write_file(kept / "earlier.json", earlier.dump(2));

  EXPECT_EQ(data({"cleanup", "--all"})["removed"], json{"oem1.inf"});
  const json points = data({"list-recovery-points"})["points"];
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]["has_change"], false) << "the point of what cleanup removed is done";

  const fs::path other = dir / "other" / "point.json";
  ASSERT_EQ(data({"bind", "--instance-id", kTreeAdbInstance, "--state-file", other.string()})["installed_oem_inf"],
            "oem1.inf")
      << "the freed name is given again";
  for (const auto& stale : {kept / "copy.json", kept / "earlier.json", adb_state()}) {
    EXPECT_TRUE(data({"restore", "--dry-run", "--state-file", stale.string()})["removed_oem_inf"].is_null()) << stale;
    const json restored = data({"restore", "--state-file", stale.string()});
    EXPECT_TRUE(restored["removed_oem_inf"].is_null()) << stale << restored.dump();
    EXPECT_EQ(tovix_rules(), (std::vector<std::string>{"70-tovix-oem1.rules"})) << stale;
    EXPECT_TRUE(json::parse(testing::read_file(stale))["installed_oem_inf"].is_null()) << stale;
  }
  EXPECT_EQ(data({"restore", "--state-file", other.string()})["removed_oem_inf"], "oem1.inf");
  EXPECT_TRUE(tovix_rules().empty());
}

// Helpers started at once: two binds of one point never both add (the second waits for the first and then finds
// the interface bound), a bind of another point beside them adds its own, every add is in the helper's record, and
// restoring the two points leaves no rule behind. Several rounds, since a race shows itself only sometimes.
TEST_F(UdevRulesFlow, BindsStartedAtOnceLeaveNoGrantThatNoPointRestores) {
  const fs::path other = dir / "other" / "point.json";
  const std::vector<std::vector<std::string>> binds = {
      {"bind", "--instance-id", kTreeAdbInstance},
      {"bind", "--instance-id", kTreeAdbInstance},
      {"bind", "--instance-id", kTreeAdbInstance, "--state-file", other.string()}};
  for (int round = 0; round < 3; ++round) {
    std::vector<json> answers(binds.size());
    std::vector<std::thread> helpers;
    for (std::size_t i = 0; i < binds.size(); ++i) helpers.emplace_back([&, i] { answers[i] = answer(binds[i]); });
    for (auto& helper : helpers) helper.join();

    ASSERT_TRUE(answers[2]["ok"].get<bool>()) << answers[2].dump();
    const bool first = answers[0]["ok"].get<bool>();
    const json& refused = answers[first ? 1 : 0];
    ASSERT_NE(answers[0]["ok"], answers[1]["ok"]) << answers[0].dump() << answers[1].dump();
    EXPECT_EQ(refused["error"]["code"], "already_bound") << refused.dump();
    EXPECT_EQ(refused["error"]["details"]["state_path"], adb_state().string()) << "so the wizard can offer its restore";
    EXPECT_EQ(tovix_rules().size(), 2u) << round;
    const json record = json::parse(testing::read_file(dir / "record" / "installed-drivers.json"));
    EXPECT_EQ(record.size(), 2u) << record.dump();

    EXPECT_FALSE(data({"restore", "--state-file", adb_state().string()})["removed_oem_inf"].is_null());
    EXPECT_FALSE(data({"restore", "--state-file", other.string()})["removed_oem_inf"].is_null());
    EXPECT_TRUE(tovix_rules().empty()) << "round " << round;
  }
}

}  // namespace
}  // namespace tovix::driver_helper

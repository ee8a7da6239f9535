// The helper on Windows against a pnputil.exe of the tests' own (tests/fakes/pnputil), run as a real child process
// through CreateProcessW: its exit codes (0, 259, 3010, the catalog errors) reach the helper as the system's tool
// gives them. Bind runs in process, where the phone's device nodes are fakes that show an interface on WinUSB once
// the store's package is installed on it; the listing, the recovery points, restore, cleanup and status then run
// through the real program, as the desktop runs it.

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <optional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands.hpp"
#include "helper_rig.hpp"
#include "store_files.hpp"
#include "test_files.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::NodeProperty;
using testing::kAdbInstance;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr const char* kAdbHardwareId = "USB\\VID_18D1&PID_4EE7&MI_01";
constexpr const char* kAdbStateName = "USB_VID_18D1_PID_4EE7_MI_01_6_2A3B4C5D_0_0001.json";

// The phone's fake nodes as the store leaves them: a node whose hardware id a package of the store was installed
// on (its record's "bound" list) has the WinUSB service, as Windows shows it once the driver is in place.
class StoreBoundNodes final : public platform::DeviceNodeSource {
 public:
  // The texts of a list property whose ids are ASCII, as the phone's are.
  static std::vector<std::string> ascii_list(const std::vector<std::uint8_t>& utf16) {
    std::vector<std::string> items(1);
    for (std::size_t i = 0; i + 1 < utf16.size(); i += 2) {
      if (utf16[i] == 0 && utf16[i + 1] == 0) {
        items.emplace_back();
      } else {
        items.back() += static_cast<char>(utf16[i]);
      }
    }
    return items;
  }

  StoreBoundNodes(platform::FakeDeviceNodeSource& nodes, fs::path store) : nodes_(nodes), store_(std::move(store)) {}

  Result<std::unique_ptr<platform::DeviceNodeSet>> open_present() override {
    std::vector<std::string> bound;
    for (const auto& entry : fs::directory_iterator(store_)) {
      if (entry.path().extension() != ".json" || !entry.path().filename().string().starts_with("oem")) continue;
      for (const auto& id : json::parse(read_file(entry.path())).value("bound", json::array())) bound.push_back(id);
    }
    // The snapshot reads from its source: one kept per open, alive as long as this.
    auto& shown = *shown_.emplace_back(std::make_unique<platform::FakeDeviceNodeSource>());
    shown.nodes = nodes_.nodes;
    for (auto& node : shown.nodes) {
      for (const auto& id : ascii_list(node.properties[NodeProperty::hardware_ids])) {
        if (std::find(bound.begin(), bound.end(), id) != bound.end()) node.text(NodeProperty::service, "WinUSB");
      }
    }
    return shown.open_present();
  }

 private:
  platform::FakeDeviceNodeSource& nodes_;
  fs::path store_;
  std::vector<std::unique_ptr<platform::FakeDeviceNodeSource>> shown_;
};

class PnputilFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(store());
    fs::create_directories(record_dir());
    // Another vendor's driver for the phone's MTP interface, which nothing here may remove.
    write_file(store() / "oem1.json", testing::other_vendors_mtp_entry().dump());
    write_file(store() / "oem1.inf", testing::kOtherVendorsMtpInf);
    present({kAdbHardwareId});
    env = {{"TOVIX_DRIVER_STORE_TOOL", TOVIX_FAKE_PNPUTIL},
           {"TOVIX_FAKE_DRIVER_STORE", path_text(store())},
           {"LOCALAPPDATA", path_text(dir / "local")},
           {"TOVIX_DRIVER_HELPER_RECORD_DIR", path_text(record_dir())}};
    // The in-process runs start the tool with this process's environment.
    for (const auto& [name, value] : env) set_environment_variable(name, *value);
  }
  void TearDown() override {
    for (const auto& [name, value] : env) unset_environment_variable(name);
  }

  fs::path store() const { return dir / "store"; }
  fs::path record_dir() const { return dir / "record"; }
  fs::path adb_state() const { return dir / "local" / "Tovix" / "driver-helper" / kAdbStateName; }
  void present(const std::vector<std::string>& hardware_ids) const {
    write_file(store() / "devices.json", json(hardware_ids).dump());
  }
  void scenario(const json& plan) const { write_file(store() / "scenario.json", plan.dump()); }

  // Bind, in process: the fake phone, the real runner and the fake store's tool.
  json bind() {
    testing::Rig rig;
    StoreBoundNodes nodes(rig.nodes, store());
    auto runner = platform::make_process_runner();
    Facilities f{nodes, rig.elevation, *runner, TOVIX_FAKE_PNPUTIL, TOVIX_DRIVER_SIGNER_NAME};
    f.clock = rig.clock;  // the verification's pauses only count
    f.install_record_dir = record_dir();
    f.install_record_owner = record_folder::owner_of(dir.path());
    BindCommand command;
    command.instance_id = kAdbInstance;
    command.recovery_metadata = R"({"packageSource":"generated","operationTraceId":"t-1"})";
    const HelperResponse response = commands::run(command, f);
    return json::parse(*serialize_response(response));
  }

  // The real program (the tests' build of it, which takes the tool from the environment), with its exit status
  // checked against "ok".
  json run(const std::vector<std::string>& args, const char* program = TOVIX_WINDOWS_DRIVER_HELPER) {
    platform::ProcessRequest request{program, args};
    request.environment = env;
    auto outcome = platform::make_process_runner()->run(request);
    EXPECT_TRUE(outcome.has_value()) << outcome.error().message;
    if (!outcome) return {};
    EXPECT_TRUE(outcome->stdout_bytes.ends_with("}\n")) << "one line, a line feed alone: " << outcome->stdout_bytes;
    json answer = json::parse(outcome->stdout_bytes, nullptr, false);
    if (!answer.is_object()) {
      ADD_FAILURE() << "no answer: " << outcome->stdout_bytes << outcome->stderr_bytes;
      return json::object();
    }
    EXPECT_EQ(answer["platform"], "windows");
    EXPECT_EQ(outcome->exit_code, answer["ok"].get<bool>() ? 0 : 1) << outcome->stdout_bytes;
    return answer;
  }
  json data(const std::vector<std::string>& args) {
    json answer = run(args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    return answer["data"];
  }

  std::vector<json> calls() const { return testing::store_calls(store()); }
  std::vector<std::string> published() const { return testing::published_infs(store()); }

  TempDir dir;
  std::map<std::string, std::optional<std::string>> env;
};

TEST_F(PnputilFlow, BindListRestoreAndCleanUpThroughTheToolsExitCodes) {
  const json bound = bind();
  ASSERT_TRUE(bound["ok"].get<bool>()) << bound.dump();
  EXPECT_EQ(bound["data"]["installed_oem_inf"], "oem2.inf");
  EXPECT_EQ(bound["data"]["state_file"], path_text(adb_state()));
  const std::string inf = bound["data"]["generated_inf_path"];
  EXPECT_TRUE(inf.ends_with("\\tovix_winusb_USB_VID_18D1_PID_4EE7_MI_01.inf")) << inf;
  EXPECT_EQ(calls(),
            (std::vector<json>{json{"/enum-drivers"}, json{"/add-driver", inf, "/install"}, json{"/enum-drivers"}}));
  EXPECT_EQ(json::parse(read_file(adb_state()))["installed_oem_inf"], "oem2.inf");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));

  const json drivers = data({"enum-temp-drivers", "--trace-id", "t-2"})["drivers"];
  ASSERT_EQ(drivers.size(), 1u) << drivers.dump();
  EXPECT_EQ(drivers[0]["published_name"], "oem2.inf");
  EXPECT_EQ(drivers[0]["original_name"], "tovix_winusb_usb_vid_18d1_pid_4ee7_mi_01.inf");
  EXPECT_EQ(drivers[0]["provider_name"], "Wexlo");

  const json points = data({"list-recovery-points"})["points"];
  ASSERT_EQ(points.size(), 1u) << points.dump();
  EXPECT_EQ(points[0]["has_change"], true);
  EXPECT_EQ(points[0]["trace_id"], "t-1");

  const json restored = data({"restore", "--state-file", path_text(adb_state())});
  EXPECT_EQ(restored["removed_oem_inf"], "oem2.inf");
  EXPECT_EQ(calls().back(), (json{"/delete-driver", "oem2.inf", "/uninstall", "/force"}));
  EXPECT_EQ(json::parse(read_file(adb_state()))["installed_oem_inf"], nullptr);
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"})) << "the other vendor's driver stays";

  // Another vendor's driver is never removed; a name the store no longer holds is not the product's.
  const json cleaned = data({"cleanup", "--oem-inf", "oem1.inf", "--oem-inf", "oem2.inf"});
  EXPECT_EQ(cleaned.at("removed"), json::array());
  EXPECT_EQ(cleaned.at("skipped"), json::parse(R"([{"published_name":"oem1.inf","reason":"not_tovix"},)"
                                               R"({"published_name":"oem2.inf","reason":"not_tovix"}])"));
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
}

TEST_F(PnputilFlow, AnInstallOnNoDeviceIsRefusedWithTheToolsCode) {
  present({});  // the package is added, but no present device takes it: 259
  const json bound = bind();
  ASSERT_FALSE(bound["ok"].get<bool>()) << bound.dump();
  EXPECT_EQ(bound["error"]["code"], "pnputil_failed");
  const json& details = bound["error"]["details"];
  EXPECT_EQ(details["exit_code"], 259);
  EXPECT_EQ(details["exit_code_hex"], "0x00000103");
  EXPECT_EQ(details["setupapi_error"], "ERROR_NO_MORE_ITEMS");
  EXPECT_EQ(details["diagnosis"], "driver_not_applied_or_already_current");
  EXPECT_EQ(json::parse(read_file(adb_state()))["installed_oem_inf"], nullptr);
}

TEST_F(PnputilFlow, TheToolsRestartAndCatalogCodesReachTheAnswer) {
  struct Case {
    std::int64_t exit;
    bool device_present;
    std::string code;  // empty: success
    std::string hex;
  };
  for (const Case& c : {Case{3010, true, "", ""}, Case{3010, false, "reboot_required", "0x00000BC2"},
                        Case{-536870353, true, "pnputil_failed", "0xE000022F"}}) {
    SCOPED_TRACE(c.exit);
    for (const auto& e : fs::directory_iterator(store())) {
      if (e.path().filename().string().starts_with("oem2")) fs::remove(e.path());
    }
    present(c.device_present ? std::vector<std::string>{kAdbHardwareId} : std::vector<std::string>{});
    scenario(json{{"add-driver", {{"exit", c.exit}, {"apply", c.exit != -536870353}}}});
    const json bound = bind();
    if (c.code.empty()) {
      EXPECT_TRUE(bound["ok"].get<bool>()) << "the interface is on WinUSB: " << bound.dump();
      continue;
    }
    ASSERT_FALSE(bound["ok"].get<bool>()) << bound.dump();
    EXPECT_EQ(bound["error"]["code"], c.code);
    EXPECT_EQ(bound["error"]["details"]["exit_code"], c.exit);
    EXPECT_EQ(bound["error"]["details"]["exit_code_hex"], c.hex);
  }
  const json refused = bind();
  EXPECT_EQ(refused["error"]["details"]["setupapi_error"], "ERROR_NO_CATALOG_FOR_OEM_INF");
  EXPECT_EQ(refused["error"]["details"]["diagnosis"], "unsigned_generated_inf_missing_catalog");
}

TEST_F(PnputilFlow, ARefusedDeletionKeepsThePointAndAPackageGoneIsNotFound) {
  const json bound = bind();
  ASSERT_TRUE(bound.at("ok").get<bool>()) << bound.dump();
  scenario(json{{"delete-driver", {{"exit", 5}, {"stderr", " Access is denied. \r\n"}}}});
  const json refused = run({"restore", "--state-file", path_text(adb_state())});
  ASSERT_TRUE(refused.contains("error")) << refused.dump();
  EXPECT_EQ(refused.at("error").at("code"), "pnputil_failed");
  EXPECT_EQ(refused.at("error").at("message"),
            "pnputil /delete-driver oem2.inf exit Some(5); stderr=Access is denied.");
  EXPECT_EQ(json::parse(read_file(adb_state()))["installed_oem_inf"], "oem2.inf");

  // The store loses the package between the listing and the deletion.
  scenario(json{{"delete-driver", {{"exit", 259}, {"apply", false}}}});
  const json cleaned = data({"cleanup", "--all"});
  EXPECT_EQ(cleaned.at("removed"), json::array());
  EXPECT_EQ(cleaned.at("skipped"), json::parse(R"([{"published_name":"oem2.inf","reason":"not_found"}])"));
  EXPECT_EQ(data({"status"}), (json{{"kind", "status"}, {"elevated", true}, {"test_signing", nullptr}}))
      << "Wine runs every program elevated";
}

TEST_F(PnputilFlow, TheShippedHelperRunsOnlyTheSystemsTool) {
  // A variable any program of the user can set must not choose what an elevated helper runs.
  const json answer = run({"enum-temp-drivers"}, TOVIX_SHIPPED_DRIVER_HELPER);
  ASSERT_TRUE(answer.contains("error")) << answer.dump();
  EXPECT_EQ(answer.at("error").at("code"), "pnputil_spawn") << "Wine has no pnputil.exe in its system folder";
  EXPECT_TRUE(calls().empty()) << "the tests' tool never ran";
}

}  // namespace
}  // namespace tovix::driver_helper

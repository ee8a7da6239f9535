// The helper as a real program against the fake driver-store tool and a sysfs-shaped phone: bind, the listing,
// the recovery points, restore and cleanup, with the files checked after each step.

#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "helper_process.hpp"
#include "store_files.hpp"
#include "test_files.hpp"
#include "zip_builder.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::TempDir;
using testing::kTreeAdbInstance;
using testing::write_file;

// The recovery point's file name for the phone's ADB interface. It has to match what the helper
// derives from the instance, since bind's state_file is compared with a path ending in it.
constexpr const char* kAdbStateName = "USB_VID_18D1_PID_4EE7_MI_01_1-1_1.1.json";

// Gives each test its own temporary folder with places for a device tree, a driver store, the
// helper's state and its record. A helper run is a separate process, so whatever one run passes to
// the next lies in these files.
class DriverStoreFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp returns at once and keeps the test body from running.
    if (geteuid() != 0) GTEST_SKIP() << "installing needs an elevated helper (root)";
    testing::build_phone_tree(dir / "devices");
    fs::create_directories(store());
    // Another vendor's driver for the phone's MTP interface, which nothing here may remove.
    already_in_store(testing::other_vendors_mtp_entry(), testing::kOtherVendorsMtpInf);
    // These variables lead the helper to the test's own folders and the fake tool. The map is a
    // member, so a test can change an entry for its later runs.
    env = {{"TOVIX_USB_SYSFS_ROOT", (dir / "devices").string()},
           {"TOVIX_DRIVER_STORE_TOOL", TOVIX_FAKE_DRIVER_STORE_TOOL},
           {"TOVIX_FAKE_DRIVER_STORE", store().string()},
           {"LOCALAPPDATA", (dir / "local").string()},
           {"TOVIX_DRIVER_HELPER_RECORD_DIR", record_dir().string()}};
  }

  fs::path store() const { return dir / "store"; }
  fs::path record_dir() const { return dir / "record"; }
  fs::path state_dir() const { return dir / "local" / "Tovix" / "driver-helper"; }
  fs::path adb_state() const { return state_dir() / kAdbStateName; }
  // A package of another vendor the store held before the test: its listing entry and the INF it published.
  void already_in_store(const json& entry, const std::string& inf) const {
    // One published name gives both files: oem1.inf is stored as oem1.json and oem1.inf. The
    // extension is replaced on a copy, as replace_extension changes the path it is called on.
    const fs::path published = store() / entry.at("published_name").get<std::string>();
    write_file(fs::path(published).replace_extension(".json"), entry.dump());
    write_file(published, inf);
  }

  // Runs the helper and returns its answer; the exit status must follow "ok".
  json run(const std::vector<std::string>& args) {
    const auto outcome = testing::run_helper(args, env);
    // Replaced on each run, so log checks see only the latest one.
    last_log = testing::json_lines(outcome.err);
    EXPECT_TRUE(outcome.out.ends_with("\n")) << outcome.err;
    json answer = json::parse(outcome.out);
    EXPECT_EQ(outcome.status, answer["ok"].get<bool>() ? 0 : 1) << outcome.out;
    return answer;
  }
  json data(const std::vector<std::string>& args) {
    json answer = run(args);
    // Not fatal: if an error answer carries no data, the caller gets null and its own checks go
    // on.
    EXPECT_TRUE(answer["ok"].get<bool>()) << answer.dump();
    return answer["data"];
  }
  static json file_json(const fs::path& path) { return json::parse(read_file(path)); }

  std::vector<json> calls() const { return testing::store_calls(store()); }
  std::vector<std::string> published() const { return testing::published_infs(store()); }
  // A package of another provider for the phone's ADB function, as a vendor ships it.
  std::string vendor_package() const {
    // The INF lists the phone's ADB hardware id, so it fits the interface, while its name and
    // provider are not the product's own.
    const fs::path zip = dir / "package.zip";
    testing::build_zip(zip, {{"x64/android_winusb.inf",
                              "[Version]\nClass=USBDevice\nClassGuid={88BAE032-5A81-49F0-BC3D-A4FF138216D6}\n\n"
                              "[Google.NTamd64]\n%Adb% = USB_Install, USB\\VID_18D1&PID_4EE7&MI_01\n\n"
                              "[Strings]\nProviderName = \"Google, Inc.\"\n"},
                             {"x64/androidwinusb86.cat", "catalog"}});
    return zip.string();
  }
  // A package of another provider whose INF has the file name `inf_name`.
  std::string named_package(const std::string& inf_name) const {
    const fs::path zip = dir / ("package-" + inf_name + ".zip");
    testing::build_zip(zip,
                       {{"x64/" + inf_name, "[Version]\nClass=USBDevice\n\n[Vendor.NTamd64]\n%Adb% = USB_Install, "
                                            "USB\\VID_18D1&PID_4EE7&MI_01\n\n[Strings]\nProviderName = \"Vendor\"\n"},
                        {"x64/vendor.cat", "catalog"}});
    return zip.string();
  }
  std::vector<std::string> listed_temp_drivers() {
    std::vector<std::string> names;
    // Held in a variable because the loop walks a reference into this answer.
    const json listed = data({"enum-temp-drivers"});
    for (const auto& d : listed["drivers"]) names.push_back(d["published_name"]);
    return names;
  }

  json adb_interface() {
    const json listed = data({"inspect", "--vid", "18d1"});
    for (const auto& i : listed["interfaces"]) {
      if (i["instance_id"] == kTreeAdbInstance) return i;
    }
    // The returned null would read as a null current_service and satisfy the checks for an unbound
    // interface, so the missing interface must be reported here.
    ADD_FAILURE() << "no ADB interface";
    return {};
  }

  std::vector<std::string> logged_messages(const std::string& target) const {
    std::vector<std::string> out;
    for (const auto& line : last_log) {
      if (line["target"] == target) out.push_back(line["fields"]["message"]);
    }
    return out;
  }

  TempDir dir;
  std::map<std::string, std::optional<std::string>> env;
  std::vector<nlohmann::ordered_json> last_log;
};

TEST_F(DriverStoreFlow, BindListRestoreAndCleanUp) {
  // The tool copies the recovery point as it finds it when the install starts.
  write_file(store() / "scenario.json",
             json{{"add-driver", {{"capture", {adb_state().string(), (dir / "at_install.json").string()}}}}}.dump());
  const std::string metadata = R"({"packageSource":"generated","operationTraceId":"t-1","deviceName":"Pixel 7"})";

  const json bound = data(
      {"bind", "--instance-id", kTreeAdbInstance, "--recovery-metadata", metadata, "--trace-id", "t-1"});
  // The store already holds oem1.inf, so the first package added becomes oem2.inf.
  EXPECT_EQ(bound["installed_oem_inf"], "oem2.inf");
  EXPECT_EQ(bound["state_file"], adb_state().string());
  EXPECT_EQ(bound["original"]["current_service"], nullptr);
  EXPECT_EQ(
      logged_messages("tovix_driver_helper::bind"),
      (std::vector<std::string>{"driver bind requested", "driver bind target resolved", "driver INF generated",
                                "driver recovery state saved before pnputil", "running pnputil", "pnputil finished"}));
  // The copy was taken while the tool ran. It has the INF path but no installed name, which shows
  // that a bind ended during the install leaves a recovery point behind.
  const json at_install = file_json(dir / "at_install.json");
  EXPECT_EQ(at_install["installed_oem_inf"], nullptr) << "written before the tool ran";
  EXPECT_EQ(at_install["generated_inf_path"], bound["generated_inf_path"]);
  const json after_bind = file_json(adb_state());
  EXPECT_EQ(after_bind["installed_oem_inf"], "oem2.inf") << "re-saved with the published name";
  EXPECT_EQ(after_bind["recovery_metadata"], json::parse(metadata));
  // The added name is the difference of the two listings: oem1.inf before, oem1.inf and oem2.inf
  // after, so oem2.inf. Both calls are needed to tell it from packages held earlier.
  EXPECT_EQ(calls(),
            (std::vector<json>{json{"/enum-drivers"}, json{"/add-driver", bound["generated_inf_path"], "/install"},
                               json{"/enum-drivers"}}))
      << "the store is listed before and after the install";
  EXPECT_EQ(adb_interface()["current_service"], "WinUSB");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));

  const json drivers = data({"enum-temp-drivers"})["drivers"];
  // Fatal, because indexing a constant empty array is undefined. The other vendor's oem1.inf is in
  // the store but must not be counted.
  ASSERT_EQ(drivers.size(), 1u) << drivers.dump();
  EXPECT_EQ(drivers[0]["published_name"], "oem2.inf");
  EXPECT_EQ(drivers[0]["original_name"], "tovix_winusb_usb_vid_18d1_pid_4ee7_mi_01.inf");
  EXPECT_EQ(drivers[0]["provider_name"], "Wexlo");
  // No signer is needed for the helper to know a package it generated.
  EXPECT_EQ(drivers[0]["signer_name"], nullptr);
  EXPECT_EQ(drivers[0]["is_tovix"], true);

  json points = data({"list-recovery-points"})["points"];
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0]["has_change"], true);
  EXPECT_EQ(points[0]["trace_id"], "t-1");
  EXPECT_EQ(points[0]["hardware_id"], "USB\\VID_18D1&PID_4EE7&REV_0440&MI_01");

  const json restored = data({"restore", "--state-file", adb_state().string()});
  EXPECT_EQ(restored["removed_oem_inf"], "oem2.inf");
  EXPECT_EQ(restored["instance_id"], kTreeAdbInstance);
  // Restore may change just this one field; the original binding and the metadata stay, and so
  // does the file, so the point is still listed but has no change.
  json expected_state = after_bind;
  expected_state["installed_oem_inf"] = nullptr;
  EXPECT_EQ(file_json(adb_state()), expected_state);
  // The removal is the last call to the tool; /uninstall also takes the driver off devices that
  // use it, and /force lets it go while in use.
  EXPECT_EQ(calls().back(), (json{"/delete-driver", "oem2.inf", "/uninstall", "/force"}));
  EXPECT_EQ(adb_interface()["current_service"], nullptr);
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
  EXPECT_EQ(data({"list-recovery-points"})["points"][0]["has_change"], false);
  EXPECT_TRUE(data({"enum-temp-drivers"})["drivers"].empty());

  fs::remove(store() / "scenario.json");
  EXPECT_EQ(data({"bind", "--instance-id", kTreeAdbInstance})["installed_oem_inf"], "oem2.inf");
  const json cleaned = data({"cleanup", "--all", "--purge-state"});
  EXPECT_EQ(cleaned, (json{{"kind", "cleanup"},
                           {"removed", {"oem2.inf"}},
                           {"skipped", json::array()},
                           {"purged_state", true},
                           {"dry_run", false}}));
  EXPECT_FALSE(fs::exists(state_dir()));
  EXPECT_TRUE(fs::exists(dir / "local" / "Tovix"));
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
  EXPECT_EQ(adb_interface()["current_service"], nullptr);
}

TEST_F(DriverStoreFlow, RefusedInstallTamperedRecoveryPointAndAToolOnTheSearchPath) {
  write_file(store() / "scenario.json",
             json{{"add-driver", {{"exit", 1}, {"stderr", "Access is denied.\r\n"}}}}.dump());
  const json refused = run({"bind", "--instance-id", kTreeAdbInstance});
  EXPECT_EQ(refused["error"]["code"], "pnputil_failed");
  // The exit code appears in decimal and as eight hex digits, and the message drops the trailing
  // line break that the details keep.
  EXPECT_EQ(refused["error"]["message"], "pnputil exit code Some(1) (Some(\"0x00000001\")); stderr=Access is denied.");
  EXPECT_EQ(refused["error"]["details"]["stderr"], "Access is denied.\r\n");
  // The point was saved before the refused install and stays, with nothing to undo.
  EXPECT_EQ(file_json(adb_state())["installed_oem_inf"], nullptr);
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));

  // A recovery point edited to name the other vendor's driver removes nothing.
  json tampered = file_json(adb_state());
  tampered["installed_oem_inf"] = "oem1.inf";
  // A separate file: the restore takes whatever path it is given, so the refusal has to come from
  // the content.
  write_file(dir / "tampered.json", tampered.dump());
  const json refused_restore = run({"restore", "--state-file", (dir / "tampered.json").string()});
  EXPECT_EQ(refused_restore["error"]["code"], "not_tovix");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
  // The log covers the refused bind and the refused restore; neither may have asked for a removal,
  // even one that failed.
  for (const auto& call : calls()) EXPECT_NE(call[0], "/delete-driver");

  // Cleanup of a target that is not the product's skips it.
  EXPECT_EQ(data({"cleanup", "--oem-inf", "oem1.inf"})["skipped"],
            (json{{{"published_name", "oem1.inf"}, {"reason", "not_tovix"}}}));

  // The tool is never looked up through the search path, even when one would find it.
  env["TOVIX_DRIVER_STORE_TOOL"] = fs::path(TOVIX_FAKE_DRIVER_STORE_TOOL).filename().string();
  env["PATH"] = fs::path(TOVIX_FAKE_DRIVER_STORE_TOOL).parent_path().string() + ":/usr/bin:/bin";
  const json unsearched = run({"enum-temp-drivers"});
  EXPECT_EQ(unsearched["error"]["code"], "pnputil_spawn");
  // The message is checked too, to tell a refused relative name from a tool that failed to start.
  EXPECT_NE(unsearched["error"]["message"].get<std::string>().find("must be absolute"), std::string::npos);
}

TEST_F(DriverStoreFlow, APackageOfAnotherProviderThatTheHelperBoundIsUndoneAndNothingElse) {
  const std::string package = vendor_package();
  EXPECT_EQ(data({"bind", "--instance-id", kTreeAdbInstance, "--package-zip", package})["installed_oem_inf"],
            "oem2.inf");
  EXPECT_EQ(adb_interface()["current_service"], "WinUSB");
  const json drivers = data({"enum-temp-drivers"})["drivers"];
  ASSERT_EQ(drivers.size(), 1u) << drivers.dump();
  // Neither name is the product's; the package is listed because the helper recorded its install.
  EXPECT_EQ(drivers[0]["original_name"], "android_winusb.inf");
  EXPECT_EQ(drivers[0]["provider_name"], "Google, Inc.");

  // The helper's own binding is removable, a planted name is not; a dry run answers what the point records.
  json tampered = file_json(adb_state());
  tampered["installed_oem_inf"] = "oem1.inf";
  write_file(dir / "tampered.json", tampered.dump());
  EXPECT_EQ(run({"restore", "--state-file", (dir / "tampered.json").string()})["error"]["code"], "not_tovix");
  // A dry run reads the point without the ownership check, so it names oem1.inf although the real
  // restore just refused it.
  EXPECT_EQ(data({"restore", "--state-file", (dir / "tampered.json").string(), "--dry-run"})["removed_oem_inf"],
            "oem1.inf");
  EXPECT_EQ(data({"restore", "--state-file", adb_state().string(), "--dry-run"})["removed_oem_inf"], "oem2.inf");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));
  EXPECT_EQ(data({"restore", "--state-file", adb_state().string()})["removed_oem_inf"], "oem2.inf");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
  EXPECT_EQ(adb_interface()["current_service"], nullptr);

  // Bound again: cleanup by name removes it, and afterwards the name no longer counts as ours.
  EXPECT_EQ(data({"bind", "--instance-id", kTreeAdbInstance, "--package-zip", package})["installed_oem_inf"],
            "oem2.inf");
  EXPECT_EQ(data({"cleanup", "--oem-inf", "oem2.inf", "--dry-run"})["removed"], json{"oem2.inf"});
  // The same answer as the dry run before it, which is possible only if that run removed nothing.
  EXPECT_EQ(data({"cleanup", "--oem-inf", "oem2.inf"})["removed"], json{"oem2.inf"});
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
  EXPECT_TRUE(listed_temp_drivers().empty());

  // A published name the store has since given to another package is not ours.
  EXPECT_EQ(data({"bind", "--instance-id", kTreeAdbInstance, "--package-zip", package})["installed_oem_inf"],
            "oem2.inf");
  json reused = file_json(store() / "oem2.json");
  // The published name stays oem2.inf and the record of the bind is still there, so the helper has
  // to compare more than the published name before it calls a package its own.
  reused["original_name"] = "contoso_adb.inf";
  reused["provider_name"] = "Contoso";
  write_file(store() / "oem2.json", reused.dump());
  EXPECT_TRUE(listed_temp_drivers().empty());
  EXPECT_EQ(data({"cleanup", "--oem-inf", "oem2.inf"})["skipped"],
            (json{{{"published_name", "oem2.inf"}, {"reason", "not_tovix"}}}));
}

// The helper ended (as the runner's time limit ends it) right after each call it makes to the driver-store tool,
// in a bind and in a restore: the next restore, or a cleanup, undoes exactly what the bind added, and a restore run
// again finishes. The vendor's package counts as the helper's only through the helper's own record.
TEST_F(DriverStoreFlow, ABindOrRestoreEndedAfterAnyToolCallIsUndoneByTheNextRestoreOrCleanup) {
  const std::string package = vendor_package();
  const std::vector<std::string> bind = {"bind", "--instance-id", kTreeAdbInstance, "--package-zip", package};
  const std::vector<std::string> restore = {"restore", "--state-file", adb_state().string()};
  const auto stop_after = [&](int calls) {
    // Earlier calls are cleared so that the number counts from the next run's first call.
    fs::remove(store() / "calls.jsonl");
    write_file(store() / "stop_after", std::to_string(calls));
  };
  const auto ended = [&](const std::vector<std::string>& args) {
    const auto outcome = testing::run_helper(args, env);
    // The stop is lifted as soon as the run is over, or the restore or cleanup that follows would
    // be cut off too. A status of -1 with no output means the helper ended before it could answer.
    fs::remove(store() / "stop_after");
    return outcome.status == -1 && outcome.out.empty();
  };
  const auto undone = [&] {
    EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
    EXPECT_EQ(adb_interface()["current_service"], nullptr);
    EXPECT_TRUE(listed_temp_drivers().empty());
  };
  // Must equal the number of calls a bind makes. If it were larger, the last round would run to
  // its end and fail the assertion; if smaller, the later calls would go untested.
  const int bind_calls = 3;  // listed, added, listed again
  for (const bool by_cleanup : {false, true}) {
    for (int n = 1; n <= bind_calls; ++n) {
      SCOPED_TRACE(std::string(by_cleanup ? "cleanup" : "restore") + " after a bind ended at call " +
                   std::to_string(n));
      stop_after(n);
      ASSERT_TRUE(ended(bind));
      if (by_cleanup) {
        const json cleaned = data({"cleanup", "--all"});
        // At n = 1 only the first listing ran, so nothing was added. At n = 2 the package is in
        // but the second listing never happened, so its name has to be worked out from what was
        // saved before the install. At n = 3 it was listed, but the bind gave no answer.
        EXPECT_EQ(cleaned["removed"], n >= 2 ? json{"oem2.inf"} : json::array()) << cleaned.dump();
      } else {
        const json restored = data(restore);
        EXPECT_EQ(restored["removed_oem_inf"], n >= 2 ? json("oem2.inf") : json(nullptr)) << restored.dump();
        EXPECT_EQ(data({"list-recovery-points"})["points"][0]["has_change"], false);
        // A second restore finds nothing left and still succeeds.
        EXPECT_EQ(data(restore)["removed_oem_inf"], nullptr);
      }
      undone();
    }
  }
  const int restore_calls = 2;  // listed, deleted
  for (int n = 1; n <= restore_calls; ++n) {
    SCOPED_TRACE("a restore ended at call " + std::to_string(n));
    ASSERT_EQ(data(bind)["installed_oem_inf"], "oem2.inf");
    stop_after(n);
    ASSERT_TRUE(ended(restore));
    // At n = 1 the package is still in the store. At n = 2 it is already gone, yet the point still
    // names it, so the repeated restore answers oem2.inf and clears the point.
    EXPECT_EQ(data(restore)["removed_oem_inf"], "oem2.inf");
    EXPECT_EQ(data({"list-recovery-points"})["points"][0]["has_change"], false);
    EXPECT_EQ(data(restore)["removed_oem_inf"], nullptr);
    undone();
  }
}

// Only a published name the store did not list before the install and lists after it is the helper's: not a
// name inside the INF's own file name, nor that of a package the store held already.
TEST_F(DriverStoreFlow, OnlyWhatTheInstallAddedToTheStoreIsRecordedAndRemoved) {
  // Another vendor's package published as oem12.inf, whose name the next INF's file name happens to contain.
  already_in_store(json{{"published_name", "oem12.inf"},
                        {"original_name", "moto_adb.inf"},
                        {"provider_name", "Motorola"},
                        {"class_name", "USBDevice"},
                        {"hardware_ids", json::array()}},
                   "; Motorola ADB driver\n");
  // Searching the text for a published name would find oem12.inf inside moto_oem12.inf. Comparing
  // the listings gives oem13.inf: before, oem1.inf and oem12.inf; after, those two and oem13.inf.
  const json moto = data({"bind", "--instance-id", kTreeAdbInstance, "--package-zip", named_package("moto_oem12.inf")});
  EXPECT_EQ(moto["installed_oem_inf"], "oem13.inf");
  EXPECT_EQ(file_json(adb_state())["installed_oem_inf"], "oem13.inf");
  EXPECT_EQ(listed_temp_drivers(), (std::vector<std::string>{"oem13.inf"}));
  EXPECT_EQ(data({"restore", "--state-file", adb_state().string()})["removed_oem_inf"], "oem13.inf");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf", "oem12.inf"}));

  // An INF whose name ends in "oem.inf": the name inside it is no published name and is never recorded.
  fs::remove(store() / "oem12.json");
  fs::remove(store() / "oem12.inf");
  const json phoenix = data(
      {"bind", "--instance-id", kTreeAdbInstance, "--package-zip", named_package("phoenix_oem.inf")});
  EXPECT_EQ(phoenix["installed_oem_inf"], "oem2.inf");
  EXPECT_EQ(file_json(adb_state())["installed_oem_inf"], "oem2.inf");
  EXPECT_EQ(data({"cleanup", "--all"})["removed"], json{"oem2.inf"});
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));

  // A package the store held before: the tool names it, the store does not change, and nothing becomes ours.
  const std::size_t earlier_calls = calls().size();
  // With apply false the tool prints this text but leaves the store unchanged.
  write_file(store() / "scenario.json",
             json{{"add-driver",
                   {{"stdout", "Adding driver package:  contoso_mtp.inf\r\nPublished Name:         oem1.inf\r\n"
                               "Driver package is up-to-date on device.\r\n"},
                    {"apply", false}}}}
                 .dump());
  const json present = data({"bind", "--instance-id", kTreeAdbInstance});
  EXPECT_EQ(present["installed_oem_inf"], "oem1.inf") << "the answer names what the tool published";
  // The two fields have different sources: the answer repeats the tool's output, the point takes
  // the difference of the listings, which is empty here.
  EXPECT_EQ(file_json(adb_state())["installed_oem_inf"], nullptr) << "but the recovery point has nothing to undo";
  EXPECT_TRUE(listed_temp_drivers().empty());
  EXPECT_EQ(data({"cleanup", "--all"})["removed"], json::array());
  EXPECT_EQ(data({"restore", "--state-file", adb_state().string()})["removed_oem_inf"], nullptr);
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf"}));
  const auto later = calls();
  // Starts after the calls counted before this bind, since the restore and cleanup above did
  // delete packages.
  for (std::size_t i = earlier_calls; i < later.size(); ++i) EXPECT_NE(later[i][0], "/delete-driver") << later[i];
}

TEST_F(DriverStoreFlow, TheRecordOfWhatWasInstalledCountsOnlyWhileOnlyRootCanWriteIt) {
  EXPECT_EQ(data({"bind", "--instance-id", kTreeAdbInstance, "--package-zip", vendor_package()})["installed_oem_inf"],
            "oem2.inf");
  const fs::path record = record_dir() / "installed-drivers.json";
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(listed_temp_drivers(), (std::vector<std::string>{"oem2.inf"}));
  struct stat st {};
  ASSERT_EQ(::stat(record_dir().c_str(), &st), 0);
  // The mask covers write access for group and others: mode 0755 gives 0, while 0775 would give
  // 020.
  EXPECT_EQ(st.st_mode & 022, 0u) << "the record's folder is root's alone";

  fs::permissions(record, fs::perms::others_write, fs::perm_options::add);
  EXPECT_TRUE(listed_temp_drivers().empty()) << "a record anyone could have written proves nothing";
  // The mode is put back first, so the next check depends on the owner alone.
  fs::permissions(record, fs::perms::others_write, fs::perm_options::remove);
  ASSERT_EQ(::chown(record.c_str(), 65534, 65534), 0);
  EXPECT_TRUE(listed_temp_drivers().empty()) << "nor one another user owns";
  // The recovery point still names oem2.inf, but without a valid record it proves nothing, and the
  // package stays.
  EXPECT_EQ(run({"restore", "--state-file", adb_state().string()})["error"]["code"], "not_tovix");
  EXPECT_EQ(published(), (std::vector<std::string>{"oem1.inf", "oem2.inf"}));
}

TEST_F(DriverStoreFlow, TheBuiltHelperKnowsTheSignerOfTheProductsOwnPackages) {
  // Fails when the build passes in a signer name that was cut short or left empty.
  EXPECT_EQ(std::strlen(TOVIX_DRIVER_SIGNER_NAME), 51u);
  // No bind runs in this test, so the helper has no record of oem7.inf and must know it by its
  // entry. Only the listing entry is written, without an INF.
  write_file(store() / "oem7.json", json{{"published_name", "oem7.inf"},
                                         {"original_name", "r1_adb.inf"},
                                         {"provider_name", "R1 Devices"},
                                         {"class_name", "USBDevice"},
                                         {"driver_version", "03/03/2026 1.2.0.0"},
                                         {"signer_name", TOVIX_DRIVER_SIGNER_NAME},
                                         {"hardware_ids", json::array()}}
                                        .dump());
  EXPECT_EQ(listed_temp_drivers(), (std::vector<std::string>{"oem7.inf"}));
}

}  // namespace
}  // namespace tovix::driver_helper

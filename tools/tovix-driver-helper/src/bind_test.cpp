/*
 * Runs the whole bind against a fake device tree, driver store tool and clock, with real files in
 * a temporary folder. Each run goes through BindRun, which supplies the command and reads the
 * recovery point back, so a test can compare the answer, the tool calls and what was left on disk.
 * The tables vary the tool's exit status and output, and the pipeline tests cover dry runs,
 * refusals and default paths. The last tests call the id selection, name sanitising and output
 * parsing directly, without a rig.
 */
#include "bind.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"

#include "helper_rig.hpp"
#include "test_files.hpp"
#include "zip_builder.hpp"
#include "install_tool.hpp"
#include "recovery_state.hpp"

namespace tovix::driver_helper::bind {
namespace {

namespace fs = std::filesystem;
using driver_helper::testing::exited;
using driver_helper::testing::kAdbInstance;
using driver_helper::testing::kAdbNode;
using driver_helper::testing::read_file;
using driver_helper::testing::Rig;
using driver_helper::testing::TempDir;
using platform::NodeProperty;

// The value does not fit a signed 32-bit integer, so the cast makes it negative, -536870353, which
// is how the exit code arrives.
constexpr std::int32_t kNoCatalog = static_cast<std::int32_t>(0xE000022Fu);

// Build a new one for each case, since store, clock and recovery point carry over between runs of
// the same object. It must stay where it was created once winusb_after_sleeps has run, because the
// clock callback holds its address.
struct BindRun {
  TempDir dir;
  Rig rig;

  // Scratch folder and state file are both given, so the defaults that read the environment are
  // not used.
  BindCommand command() const {
    BindCommand c;
    c.instance_id = kAdbInstance;
    c.scratch_dir = (dir / "scratch").string();
    c.state_file = (dir / "state.json").string();
    return c;
  }
  // The command with a package of its own: an INF for the phone's ADB function and its catalog.
  BindCommand command_with_package() const {
    // The files lie under x64/ in the archive but are expected directly in scratch/package after
    // extraction, with the spelling driver.INF kept.
    const fs::path zip = dir / "package.zip";
    driver_helper::testing::build_zip(
        zip, {{"x64/driver.INF", "[Models]\nUSB\\VID_18D1&PID_4EE7&MI_01\n"}, {"x64/driver.cat", "catalog"}});
    BindCommand c = command();
    c.package_zip = zip.string();
    return c;
  }
  // The facilities need a name of their own, because run_bind takes them by non-const reference.
  std::expected<BindPayload, HelperError> run(const BindCommand& c) {
    auto f = rig.facilities();
    return run_bind(c, f);
  }
  std::expected<BindPayload, HelperError> run() { return run(command()); }
  // Call this only after a run that got as far as saving the point: the result is dereferenced
  // without a check.
  recovery_state::SavedState state() const { return *recovery_state::load_state(dir / "state.json"); }
  // Switches the interface to WinUSB when the fake clock counts its given sleep, so 3 means that
  // the third pause brings the driver up.
  void winusb_after_sleeps(std::size_t count) {
    rig.clock->on_sleep([this, count](std::size_t sleeps) {
      if (sleeps == count) rig.nodes.nodes[kAdbNode].text(NodeProperty::service, "WinUSB");
    });
    // With 0 no sleep would ever match, so the service is set at once and the first check already
    // sees it.
    if (count == 0) rig.nodes.nodes[kAdbNode].text(NodeProperty::service, "WinUSB");
  }
};

// The outcome of each exit status the tool ends with, with the verification on fake time.
TEST(BindInstall, OutcomeOfTheToolsExitStatus) {
  const std::string named = "Published Name:         oem12.inf\r\n";
  // Names the device as well as the driver; this is the text that lets a run pass although the
  // interface never shows WinUSB.
  const std::string updated = named + "Driver package updated on device " + std::string(kAdbInstance) + "\r\n";
  struct Case {
    std::int32_t exit_code;
    std::optional<std::size_t> winusb_after;  // sleeps before the interface shows WinUSB; none: never
    std::string stdout_text;
    std::string error_code;  // empty: success
    std::size_t sleeps;
    std::optional<std::string> recorded;  // installed_oem_inf in the recovery point afterwards
    std::optional<std::string> setupapi_error = std::nullopt;
    std::optional<std::string> diagnosis = std::nullopt;
  };
  // Exit 0 is accepted without a wait. Exits 259 and 3010 are checked for up to nine pauses and
  // then fall back on the tool's own report: with the update line both succeed, without it 3010
  // asks for a reboot and 259 fails. Other codes fail at once, even when WinUSB is already
  // showing, as in the last row.
  const std::vector<Case> cases = {
      {0, std::nullopt, named, "", 0, "oem12.inf"},
      {0, std::nullopt, "Driver package added.\n", "", 0, std::nullopt},
      {259, 0, named, "", 0, "oem12.inf"},
      {259, 3, named, "", 3, "oem12.inf"},
      {3010, 4, "", "", 4, std::nullopt},
      {3010, std::nullopt, updated, "", 9, "oem12.inf"},
      {259, std::nullopt, updated, "", 9, "oem12.inf"},
      {3010, std::nullopt, named, "reboot_required", 9, "oem12.inf"},
      {259, std::nullopt, named, "pnputil_failed", 9, std::nullopt, "ERROR_NO_MORE_ITEMS",
       "driver_not_applied_or_already_current"},
      {kNoCatalog, std::nullopt, named, "pnputil_failed", 0, std::nullopt, "ERROR_NO_CATALOG_FOR_OEM_INF",
       "unsigned_generated_inf_missing_catalog"},
      {static_cast<std::int32_t>(0xE000023Fu), std::nullopt, "", "pnputil_failed", 0, std::nullopt,
       "ERROR_NO_AUTHENTICODE_CATALOG", "driver_catalog_not_authenticode_signed"},
      {1, 0, named, "pnputil_failed", 0, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exit " << c.exit_code << " stdout " << c.stdout_text);
    BindRun bind;
    // Tests whether a count was given, not its value: 0 means WinUSB from the start, while an
    // empty count means never.
    if (c.winusb_after) bind.winusb_after_sleeps(*c.winusb_after);
    // A driver is already present, so recording the right name depends on comparing the store
    // before and after.
    bind.rig.store = {"oem3.inf"};
    bind.rig.script_store(
        "oem12.inf", [&](const std::vector<std::string>&) { return exited(c.exit_code, c.stdout_text, "refused\n"); });
    auto result = bind.run();
    // The number of pauses shows how long the verification went on: nine of 300 ms are 2.7 seconds
    // of fake time before it gives up.
    EXPECT_EQ(bind.rig.clock->sleeps().size(), c.sleeps);
    for (auto pause : bind.rig.clock->sleeps()) EXPECT_EQ(pause, std::chrono::milliseconds(300));
    // Can be read after a failure too, because the first save comes before the tool. A required
    // reboot still leaves oem12.inf recorded, a refused install leaves nothing.
    EXPECT_EQ(bind.state().installed_oem_inf, c.recorded);
    if (c.error_code.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().code << ": " << result.error().message;
      EXPECT_EQ(result->installed_oem_inf, c.recorded);
      continue;
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, c.error_code);
    const nlohmann::json& details = *result.error().details;
    EXPECT_EQ(details["exit_code"], c.exit_code);
    EXPECT_EQ(details["exit_code_hex"], exit_code_hex(c.exit_code));
    if (c.error_code == "reboot_required") {
      EXPECT_EQ(result.error().message, "driver installed; replug the phone or reboot to finish binding");
      EXPECT_EQ(details["installed_oem_inf"], "oem12.inf");
      // The exact size makes the test fail when a field is added to or dropped from this answer.
      EXPECT_EQ(details.size(), 6u);
    } else {
      // A code without a known name, such as exit 1, is expected to give null for the error name
      // and the diagnosis.
      EXPECT_EQ(details["setupapi_error"], c.setupapi_error ? nlohmann::json(*c.setupapi_error) : nlohmann::json());
      EXPECT_EQ(details["diagnosis"], c.diagnosis ? nlohmann::json(*c.diagnosis) : nlohmann::json());
      // The same sixteen fields are spelled out in full in
      // RefusedInstallationCarriesTheFullDiagnosis; change both together.
      EXPECT_EQ(details.size(), 16u);
    }
  }
}

// The recovery point and the answer name what the install added to the store, never a name the store held before.
TEST(BindInstall, OnlyANameTheInstallAddedIsRecorded) {
  // Keeps three things apart: what really enters the store, what the point records, and what the
  // caller is told.
  struct Case {
    std::string stdout_text;
    std::optional<std::string> adds;  // what the install adds to a store holding oem3.inf and oem12.inf
    std::optional<std::string> recorded;
    std::optional<std::string> answered;
  };
  // In the first row the package's own name, moto_oem12.inf, contains a driver the store already
  // holds, yet oem13.inf must win. OEM3.INF was there before, so it is answered but not recorded.
  // In the fourth row the store gains oem14.inf, but the tool never names it, so neither place
  // does.
  const std::vector<Case> cases = {
      {"Adding driver package: moto_oem12.inf\nPublished Name: oem13.inf\n", "oem13.inf", "oem13.inf", "oem13.inf"},
      {"Adding driver package: phoenix_oem.inf\nPublished Name: oem14.inf\n", "oem14.inf", "oem14.inf", "oem14.inf"},
      {"Published Name: OEM3.INF\n", std::nullopt, std::nullopt, "OEM3.INF"},
      {"Adding driver package: phoenix_oem.inf\n", "oem14.inf", std::nullopt, std::nullopt},
      {"Published Name: oem20.inf\n", std::nullopt, std::nullopt, "oem20.inf"},  // printed, never listed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stdout_text);
    BindRun bind;
    bind.rig.store = {"oem3.inf", "oem12.inf"};
    bind.rig.script_store(c.adds, [&](const std::vector<std::string>&) { return exited(0, c.stdout_text); });
    auto result = bind.run();
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(result->installed_oem_inf, c.answered);
    EXPECT_EQ(bind.state().installed_oem_inf, c.recorded);
  }

  // A store that cannot be listed before the install is not changed.
  BindRun bind;
  // The install would succeed if it were tried, so only stopping at the failed listing can satisfy
  // the checks below.
  bind.rig.script([](const std::vector<std::string>& args) {
    return args[0] == "/enum-drivers" ? exited(1, "", "busy\n") : exited(0, "Published Name: oem4.inf\n");
  });
  auto refused = bind.run();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "pnputil_enum_failed");
  EXPECT_EQ(bind.rig.tool_calls(), (std::vector<std::vector<std::string>>{{"/enum-drivers"}}));
  // The point exists because it is saved before the listing, but it names no driver.
  EXPECT_EQ(bind.state().installed_oem_inf, std::nullopt);
}

TEST(BindInstall, RefusedInstallationCarriesTheFullDiagnosis) {
  BindRun bind;
  // As a signed number this is -536870325, the form the error message and the details show.
  const std::int32_t hash_missing = static_cast<std::int32_t>(0xE000024Bu);
  // The byte 0xFF is not valid UTF-8: the text field gets the replacement character EF BF BD for
  // it, while the hex field keeps the original bytes 6F7574FF.
  bind.rig.script_store(std::nullopt,
                        [&](const std::vector<std::string>&) { return exited(hash_missing, "out\xff", ""); });
  auto result = bind.run();
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "pnputil exit code Some(-536870325) (Some(\"0xE000024B\")); stderr=");
  const nlohmann::json& d = *result.error().details;
  // The file name is built from the hardware id, with the backslash and the ampersands turned into
  // underscores.
  const fs::path inf = bind.dir / "scratch" / "tovix_winusb_USB_VID_18D1_PID_4EE7_MI_01.inf";
  // Compared as a whole object, so a missing, extra or renamed field fails the test.
  EXPECT_EQ(d, (nlohmann::json{{"cat_path", nullptr},
                               {"command", "pnputil.exe /add-driver <inf> /install"},
                               {"diagnosis", "driver_file_hash_not_in_catalog"},
                               {"exit_code", -536870325},
                               {"exit_code_hex", "0xE000024B"},
                               {"hardware_id", "USB\\VID_18D1&PID_4EE7&MI_01"},
                               {"inf_path", inf.string()},
                               {"instance_id", kAdbInstance},
                               {"package_source", "generated"},
                               {"setupapi_error", "ERROR_FILE_HASH_NOT_IN_CATALOG"},
                               {"signed_cat", false},
                               {"state_path", (bind.dir / "state.json").string()},
                               {"stderr", ""},
                               {"stderr_hex", ""},
                               {"stdout", "out\xEF\xBF\xBD"},
                               {"stdout_hex", "6F7574FF"}}));
  // The tool was started by its configured path with the three arguments, and the recovery point was on disk.
  ASSERT_EQ(bind.rig.processes.requests.size(), 2u);
  for (const auto& r : bind.rig.processes.requests) EXPECT_EQ(r.executable, driver_helper::testing::kToolPath);
  // The listing has to come first, and the refused install is not followed by another listing or a
  // second attempt.
  EXPECT_EQ(bind.rig.tool_calls(),
            (std::vector<std::vector<std::string>>{{"/enum-drivers"}, {"/add-driver", inf.string(), "/install"}}));
  EXPECT_EQ(bind.state().generated_inf_path, inf.string());
}

TEST(BindInstall, ToolThatCannotStartLeavesTheFirstRecoveryPoint) {
  BindRun bind;
  auto result = bind.run();  // the fake runner has no handler: every start fails
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "pnputil_spawn");
  EXPECT_EQ(result.error().message, "spawn pnputil failed: No such file or directory (os error 2)");
  // The point from the first save is still there and names no driver, so the second run below is
  // not refused as already bound.
  EXPECT_FALSE(bind.state().installed_oem_inf);

  Rig unconfigured;
  auto f = unconfigured.facilities();
  // An empty tool path gives the same error code as a failed start, but no process may be
  // requested at all.
  f.driver_store_tool.clear();
  auto refused = run_bind(bind.command(), f);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "pnputil_spawn");
  EXPECT_TRUE(unconfigured.processes.requests.empty());
}

// A package swapped after the desktop verified it is never installed: the helper hashes the file it opened.
TEST(BindInstall, APackageThatNoLongerMatchesTheVerifiedDigestIsRefused) {
  BindRun bind;
  BindCommand c = bind.command_with_package();
  c.package_sha256 = std::string(64, '0');
  // The tool would report success, so a package that slipped through would show up in the calls.
  bind.rig.script([](const std::vector<std::string>&) { return exited(0, "Published Name: oem4.inf\n"); });
  auto refused = bind.run(c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("changed after it was verified"), std::string::npos)
      << refused.error().message;
  // Not even a listing is expected, since the package is prepared before the store is looked at.
  EXPECT_TRUE(bind.rig.tool_calls().empty()) << "nothing was handed to the driver store";
}

TEST(BindInstall, PackageInstallsItsOwnInfAndCatalog) {
  BindRun bind;
  BindCommand c = bind.command_with_package();
  // The same exit status has another diagnosis for a package than for a generated INF, so this run
  // checks that the source of the INF reaches the error.
  bind.rig.script_store(std::nullopt, [](const std::vector<std::string>&) { return exited(kNoCatalog); });
  auto refused = bind.run(c);
  ASSERT_FALSE(refused.has_value());
  const nlohmann::json& d = *refused.error().details;
  EXPECT_EQ(d["diagnosis"], "driver_package_missing_catalog");
  EXPECT_EQ(d["package_source"], "package_zip");
  EXPECT_EQ(d["signed_cat"], true);
  EXPECT_EQ(d["cat_path"], (bind.dir / "scratch" / "package" / "driver.cat").string());
  // The first change is the add call and its second argument the INF path, here the extracted
  // file.
  EXPECT_EQ(bind.rig.changes()[0][1], (bind.dir / "scratch" / "package" / "driver.INF").string());

  // The second run reuses the scratch folder and the point. It is let through because the refused
  // run recorded no driver, and it unpacks over the earlier files.
  bind.rig.script_store("oem4.inf",
                        [](const std::vector<std::string>&) { return exited(0, "Published Name: oem4.inf\n"); });
  auto installed = bind.run(c);
  ASSERT_TRUE(installed.has_value()) << installed.error().message;
  EXPECT_TRUE(installed->signed_cat);
  EXPECT_EQ(installed->generated_cat_path, (bind.dir / "scratch" / "package" / "driver.cat").string());
  EXPECT_EQ(installed->interface_guid, "");
  EXPECT_EQ(installed->installed_oem_inf, "oem4.inf");
}

TEST(BindPipeline, DryRunNeedsNoElevationAndRunsNoTool) {
  BindRun bind;
  bind.rig.elevation.elevated = false;
  BindCommand c = bind.command();
  c.dry_run = true;
  // Metadata need not be an object; an array is stored just as it was given.
  c.recovery_metadata = "[1,2]";
  auto result = bind.run(c);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE(result->dry_run);
  EXPECT_FALSE(result->installed_oem_inf);
  EXPECT_FALSE(result->generated_cat_path);
  EXPECT_EQ(result->original.instance_id, kAdbInstance);
  // A dry run still writes the INF and the recovery point; only the tool is left out.
  EXPECT_TRUE(fs::exists(result->generated_inf_path));
  EXPECT_TRUE(bind.rig.processes.requests.empty());
  EXPECT_EQ(bind.state().recovery_metadata, nlohmann::json::parse("[1,2]"));

  // The same command as a real run is stopped by the elevation check, which comes before the other
  // steps.
  c.dry_run = false;
  auto refused = bind.run(c);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "not_elevated");
}

TEST(BindPipeline, RefusalsBeforeTheDriverStoreIsTouched) {
  struct Case {
    std::string instance_id;
    std::optional<std::string> metadata;
    std::string code;
    std::string message;
  };
  // The first id names the whole device and is locked, the second has no matching node, and the
  // third row fails in the JSON parser. Messages are compared by their beginning, because the
  // parser adds its own text.
  const std::vector<Case> cases = {
      {"USB\\VID_18D1&PID_4EE7\\2A3B4C5D", std::nullopt, "locked_target",
       "device USB\\VID_18D1&PID_4EE7\\2A3B4C5D is locked by safety policy"},
      {"USB\\VID_18D1&PID_4EE7&MI_07\\X", std::nullopt, "not_found",
       "no present device with InstanceId USB\\VID_18D1&PID_4EE7&MI_07\\X"},
      {kAdbInstance, "{", "recovery_metadata_invalid", "invalid metadata JSON: "},
  };
  for (const auto& c : cases) {
    BindRun bind;
    BindCommand command = bind.command();
    command.instance_id = c.instance_id;
    command.recovery_metadata = c.metadata;
    command.dry_run = true;
    auto result = bind.run(command);
    ASSERT_FALSE(result.has_value()) << c.code;
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_TRUE(result.error().message.starts_with(c.message)) << result.error().message;
    // Neither file may exist, which for the third row proves that the metadata is parsed before
    // the INF and the point are written.
    EXPECT_FALSE(fs::exists(bind.dir / "state.json"));
    EXPECT_FALSE(fs::exists(bind.dir / "scratch" / "tovix_winusb_USB_VID_18D1_PID_4EE7_MI_01.inf"));
  }

  // A recovery point that cannot be written stops the run before the tool starts.
  BindRun bind;
  // A plain file stands where the point's parent folder should be, so the lock folder beside the
  // point cannot be created and the run ends with state_io.
  driver_helper::testing::write_file(bind.dir / "file", "x");
  BindCommand command = bind.command();
  command.state_file = (bind.dir / "file" / "state.json").string();
  bind.rig.script([](const std::vector<std::string>&) { return exited(0); });
  auto result = bind.run(command);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().code, "state_io");
  EXPECT_TRUE(bind.rig.processes.requests.empty());
}

TEST(BindPipeline, DefaultScratchAndStatePathsFollowTheSanitisedInstanceId) {
  BindRun bind;
  // The variable belongs to the whole process. It is removed straight after the run, ahead of the
  // assertions, because a failed ASSERT leaves the test at once and would pass the setting on to
  // later tests.
  set_environment_variable("LOCALAPPDATA", path_text((bind.dir / "local")));
  BindCommand c;
  c.instance_id = kAdbInstance;
  c.dry_run = true;
  auto result = bind.run(c);
  unset_environment_variable("LOCALAPPDATA");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  const fs::path helper = bind.dir / "local" / "Tovix" / "driver-helper";
  const std::string name = "USB_VID_18D1_PID_4EE7_MI_01_6_2A3B4C5D_0_0001";
  // The point lies directly in the helper folder and the INF one level below scratch, both under
  // the same sanitised name.
  EXPECT_EQ(result->state_file, (helper / (name + ".json")).string());
  EXPECT_EQ(fs::path(result->generated_inf_path).parent_path(), helper / "scratch" / name);
  const auto state = *recovery_state::load_state(result->state_file);
  EXPECT_EQ(state.saved_at.nanos % 100, 0u) << "saved_at keeps 100-nanosecond steps";
}

TEST(BindRules, HardwareIdSelectionAndSanitisedNames) {
  auto record = [](std::vector<std::string> ids, bool composite = false) {
    DeviceInterface r;
    r.hardware_ids = std::move(ids);
    r.is_composite_parent = composite;
    return r;
  };
  using Ids = std::vector<std::string>;
  // The first id has three ampersands and is passed over although it stands first; the second has
  // two and is taken.
  EXPECT_EQ(select_hardware_id(record(Ids{"USB\\VID_18D1&PID_4EE7&REV_0440&MI_00", "USB\\VID_18D1&PID_4EE7&MI_00"})),
            "USB\\VID_18D1&PID_4EE7&MI_00");
  // An interface id keeps its lower case, while the plain device id in the next check comes back
  // in upper case.
  EXPECT_EQ(select_hardware_id(record(Ids{"usb\\vid_18d1&pid_4ee7&mi_00"})), "usb\\vid_18d1&pid_4ee7&mi_00");
  EXPECT_EQ(select_hardware_id(record(Ids{"USB\\VID_18D1&PID_4EE7&REV_0440", "usb\\vid_18d1&pid_4ee7"})),
            "USB\\VID_18D1&PID_4EE7");
  EXPECT_EQ(select_hardware_id(record(Ids{"USB\\VID_18D1&PID_4EE7&REV_0440"})), std::nullopt);
  // The same id would be accepted on a device that is not a composite parent.
  EXPECT_EQ(select_hardware_id(record(Ids{"USB\\VID_18D1&PID_4EE7"}, true)), std::nullopt);

  EXPECT_EQ(sanitise_instance_id("USB\\VID_18D1&PID_4EE7&MI_00\\6&2A3B4C5D&0&0000"),
            "USB_VID_18D1_PID_4EE7_MI_00_6_2A3B4C5D_0_0000");
  // The slash, the two-byte é and the three-byte € become one underscore each, so six bytes give
  // three characters.
  EXPECT_EQ(sanitise_instance_id("a-b.c_d/é€"), "a-b.c_d___");
}

TEST(InstallToolRules, PublishedNameHexDumpAndNames) {
  EXPECT_EQ(find_published_inf("Adding...\nPublished Name:      oem42.inf\n"), "oem42.inf");
  EXPECT_EQ(find_published_inf("(Published name: OEM7.INF)"), std::nullopt);
  EXPECT_EQ(find_published_inf("(published name: oem7.inf)"), "oem7.inf");
  // The name on the line with "Published" is preferred to an earlier oem3.inf in ordinary text.
  EXPECT_EQ(find_published_inf("a poem about oem3.inf\nPublished: OEM4.inf\r\n"), "OEM4.inf");
  EXPECT_EQ(find_published_inf(""), std::nullopt);
  // The rule above reads a name out of an INF's own file name; the names that start a word do not.
  EXPECT_EQ(find_published_inf("Adding driver package: moto_oem12.inf\nPublished Name: oem13.inf\n"), "oem12.inf");
  // For the same output the stricter reader skips the name inside moto_oem12.inf and gives only
  // the published one.
  EXPECT_EQ(published_names_in("Adding driver package: moto_oem12.inf\nPublished Name: oem13.inf\n"),
            (std::vector<std::string>{"oem13.inf"}));
  EXPECT_EQ(find_published_inf("Adding driver package: phoenix_oem.inf\n"), "oem.inf");
  // A name needs digits between oem and .inf and nothing else there, so oem.inf and oem1x.inf both
  // drop out.
  EXPECT_TRUE(published_names_in("Adding driver package: phoenix_oem.inf\noem.inf oem1x.inf\n").empty());
  // A comma after a name does not matter, but the one followed by a closing bracket is not listed.
  EXPECT_EQ(published_names_in("a poem about oem3.inf\n(published name: OEM7.INF)\noem4.inf, oem5.inf"),
            (std::vector<std::string>{"oem3.inf", "oem4.inf", "oem5.inf"}));
  // The device id is matched without regard to case. The next check has the update line alone,
  // without a published name, and that is not enough.
  EXPECT_TRUE(stdout_reports_update("Published Name: oem1.inf\nupdated usb\\vid_1&x", "USB\\VID_1&X"));
  EXPECT_FALSE(stdout_reports_update("updated USB\\VID_1&X", "USB\\VID_1&X"));

  // The dump stops after 4096 bytes: 8192 hex digits and three dots make 8195 characters. Exactly
  // 4096 bytes fit and get no dots.
  EXPECT_EQ(hex_dump(std::string(5000, '\x0f')).size(), 8195u);
  EXPECT_TRUE(hex_dump(std::string(5000, '\x0f')).ends_with("0F..."));
  EXPECT_EQ(hex_dump(std::string(4096, 'a')).size(), 8192u);
  EXPECT_EQ(hex_dump(""), "");

  // Padded to eight digits: 3010 is BC2 in hex.
  EXPECT_EQ(exit_code_hex(3010), "0x00000BC2");
  EXPECT_EQ(exit_code_hex(kNoCatalog), "0xE000022F");
  // The two flags decide the wording for the same code: both set blames the package, both clear
  // the generated INF.
  EXPECT_EQ(diagnose_pnputil_exit(kNoCatalog, true, true), "driver_package_missing_catalog");
  EXPECT_EQ(diagnose_pnputil_exit(kNoCatalog, false, false), "unsigned_generated_inf_missing_catalog");
  EXPECT_EQ(diagnose_pnputil_exit(3010, false, false), "driver_applied_reboot_required");
  EXPECT_EQ(win32_error_name(3010), "ERROR_SUCCESS_REBOOT_REQUIRED");
  // A code outside the known names gives no value rather than a placeholder text.
  EXPECT_EQ(win32_error_name(5), std::nullopt);
}

}  // namespace
}  // namespace tovix::driver_helper::bind

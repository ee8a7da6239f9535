// The six driver helper commands through the page: the real helper program end to end against the helper tests'
// phone tree and fake driver-store tool, and a stand-in helper that echoes the argument list it was given.

#include "drivers/driver_helper.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "helper_process.hpp"
#include "testing/driver_desktop.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix_lib::driver_helper {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::DriverDesktop;

// Instance id of the test phone's function 01, the one the real-helper tests bind. Backslashes are
// doubled for C++, so the string itself holds USB\VID_18D1&PID_4EE7&MI_01\1-1&1.1.
constexpr const char* kAdb = "USB\\VID_18D1&PID_4EE7&MI_01\\1-1&1.1";

// Answers {"ok":true,"data":{"args":[…],"elevated":…}}, through the response file when given one.
constexpr const char* kEchoHelper = R"(#!/usr/bin/python3
import json, sys
args = sys.argv[1:]
elevated = "--response-file" in args
if elevated:
    at = args.index("--response-file")
    path, args = args[at + 1], args[:at]
answer = json.dumps({"ok": True, "data": {"args": args, "elevated": elevated}})
if elevated:
    with open(path, "x") as f:
        f.write(answer)
print(answer)
)";

// Parses the text, checks the version, then compares the parsed id's hyphenated form with the
// input, so another spelling the parser might accept still fails. The type test comes first
// because get<std::string>() throws on a json value that isn't a string.
bool is_uuid_v4(const json& text) {
  if (!text.is_string()) return false;
  auto id = tovix::Uuid::parse(text.get<std::string>());
  return id && id->version() == 4 && id->hyphenated() == text.get<std::string>();
}

// Shared fixture. gtest builds a fresh one for each test, so folder, helper and journal start
// anew. The variable is set again in each SetUp because the environment belongs to the whole
// process and outlives a test's folder.
class HelperCommands : public ::testing::Test {
 protected:
  // The helper's state folder (its recovery points) goes under the test's own local data folder, not the user's.
  void SetUp() override { ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1); }

  // Must stay the first member: the two paths below are initialised from it, and members are
  // destroyed in reverse order, so it outlives them.
  testing::TempDir dir;
  fs::path program_dir = dir.path() / "program";
  // Stands in for the elevation prompt and agrees by default. A test that wants a refusal replaces
  // it before it builds its desktop, since helper_host is handed the path at that point.
  fs::path consent = testing::consent_program(dir.path(), true);

  // Installs the given script under the helper's file name and starts a desktop that looks for it
  // in program_dir. The unnamed ofstream closes at the end of its statement, so the script is
  // complete and no longer open for writing when it is run, and owner_all adds the execute bit it
  // needs.
  std::unique_ptr<DriverDesktop> desktop_with(const std::string& helper_text) {
    fs::create_directories(program_dir);
    std::ofstream(program_dir / kHelperFileName) << helper_text;
    fs::permissions(program_dir / kHelperFileName, fs::perms::owner_all);
    return std::make_unique<DriverDesktop>(dir.path(), testing::helper_host(program_dir, consent));
  }
};

// Table test of the whole path from page arguments to the helper's command line, and on to the
// journal. One desktop serves all the cases, so the journal grows as they run.
TEST_F(HelperCommands, ArgumentListsRunsAndJournal) {
  auto desktop = desktop_with(kEchoHelper);
  struct Case {
    const char* command;
    json args;
    // A "*" stands for a value that is required at that place but not compared, such as the
    // recovery metadata or the state folder.
    std::vector<std::string> after_trace;  // the arguments after "--trace-id T"
    // How the helper was really run, told by the response file it was given, not what the page
    // asked for. A dry run that asks for elevation is expected to run without it, while a cleanup
    // without arguments is expected to run elevated.
    bool elevated;
    const char* journal_event;  // nullptr: no line
  } cases[] = {
      {"driver_helper_inspect",
       {{"vid", {"18d1", "2717"}}, {"pid", {"4ee7"}}},
       {"--vid", "18d1", "--vid", "2717", "--pid", "4ee7"},
       false,
       nullptr},
      {"driver_helper_bind",
       {{"instanceId", "I"}},
       {"--instance-id", "I", "--manufacturer", "Wexlo", "--product", "TovixR1", "--recovery-metadata", "*",
        "--state-dir", "*"},
       false,
       "driver_install"},
      {"driver_helper_bind",
       {{"instanceId", "I"},
        {"dryRun", true},
        {"elevated", true},
        {"interfaceGuid", "{G}"},
        {"packageZipPath", "/p/package.zip"},
        {"manufacturer", "M"},
        {"product", "P"}},
       {"--instance-id", "I", "--manufacturer", "M", "--product", "P", "--recovery-metadata", "*", "--interface-guid",
        "{G}", "--dry-run", "--package-zip", "/p/package.zip", "--state-dir", "*"},
       false,
       nullptr},
      {"driver_helper_bind",
       {{"instanceId", "I"}, {"elevated", true}},
       {"--instance-id", "I", "--manufacturer", "Wexlo", "--product", "TovixR1", "--recovery-metadata", "*",
        "--state-dir", "*"},
       true,
       "driver_install"},
      {"driver_helper_restore", {{"stateFile", "/s.json"}}, {"--state-file", "/s.json"}, false, "driver_restore"},
      {"driver_helper_restore",
       {{"stateFile", "/s.json"}, {"elevated", true}, {"dryRun", true}},
       {"--state-file", "/s.json", "--dry-run"},
       false,
       nullptr},
      {"driver_helper_restore",
       {{"stateFile", "/s.json"}, {"elevated", true}},
       {"--state-file", "/s.json"},
       true,
       "driver_restore"},
      {"driver_list_recovery_points", json::object(), {"--state-dir", "*"}, false, nullptr},
      {"driver_list_temp_drivers", json::object(), {}, false, nullptr},
      {"driver_cleanup_temp_drivers", json::object(), {"--state-dir", "*"}, true, "temp_driver_cleanup"},
      {"driver_cleanup_temp_drivers",
       {{"oemInf", {"oem3.inf", "oem4.inf"}}, {"all", true}, {"purgeState", true}, {"dryRun", true}},
       {"--oem-inf", "oem3.inf", "--oem-inf", "oem4.inf", "--all", "--purge-state", "--state-dir", "*", "--dry-run"},
       false,
       nullptr},
  };
  // Page command to helper subcommand. The lookup uses at(), so a case whose command has no entry
  // here throws instead of comparing with an empty name.
  const std::map<std::string, std::string> subcommands = {{"driver_helper_inspect", "inspect"},
                                                          {"driver_helper_bind", "bind"},
                                                          {"driver_helper_restore", "restore"},
                                                          {"driver_list_recovery_points", "list-recovery-points"},
                                                          {"driver_list_temp_drivers", "enum-temp-drivers"},
                                                          {"driver_cleanup_temp_drivers", "cleanup"}};
  for (const auto& c : cases) {
    // Lines from earlier cases are still in the journal, so each case is judged by how many lines
    // it adds.
    const std::size_t lines_before = desktop->journal().size();
    const json answer = desktop->result(c.command, c.args);
    const json& data = answer["data"];
    const std::string what = std::string(c.command) + " " + c.args.dump();
    // Stops here when the answer is an error envelope, because the conversion to a vector of
    // strings below would throw on it.
    ASSERT_TRUE(data["args"].is_array()) << what << ": " << answer.dump();
    std::vector<std::string> seen = data["args"];
    ASSERT_GE(seen.size(), 3u) << what;
    EXPECT_EQ(seen[0], subcommands.at(c.command)) << what;
    EXPECT_EQ(seen[1], "--trace-id") << what;
    EXPECT_TRUE(is_uuid_v4(seen[2])) << what;
    std::vector<std::string> rest(seen.begin() + 3, seen.end());
    // Only the value is masked, in place, so order and count are still compared. In the plain bind
    // case index 7 (metadata) and index 9 (state folder) become "*". The loop stops at the shorter
    // list, so a length mismatch shows up in the comparison below instead of reading past the end.
    for (std::size_t i = 0; i < c.after_trace.size() && i < rest.size(); ++i) {
      if (c.after_trace[i] == "*") rest[i] = "*";
    }
    EXPECT_EQ(rest, c.after_trace) << what;
    EXPECT_EQ(data["elevated"], c.elevated) << what;

    const auto lines = desktop->journal();
    // The exact count also guards the checks below: with one line added, lines.back() is this
    // case's line and not one left by an earlier case.
    ASSERT_EQ(lines.size(), lines_before + (c.journal_event ? 1 : 0)) << what;
    if (c.journal_event) {
      EXPECT_EQ(lines.back()["event"], c.journal_event) << what;
      EXPECT_EQ(lines.back()["outcome"], "ok") << what;
      // The same id must be on the helper's command line and in the journal, which is what lets
      // the two be matched up.
      EXPECT_EQ(lines.back()["trace_id"], seen[2]) << what;
    }
  }
}

// Binds with three kinds of metadata (absent, an object, an array) and checks both the text handed
// to the helper and the fields copied into the journal.
TEST_F(HelperCommands, RecoveryMetadataCarriesTheTraceIdAndFeedsTheJournal) {
  auto desktop = desktop_with(kEchoHelper);
  struct Case {
    json metadata;  // null: absent
    // A function rather than a fixed value, because the trace id is new for each run and is only
    // known once the helper has echoed it.
    std::function<json(const std::string& trace)> passed;
    json journalled;  // package_source, package_key, hardware_id
  } cases[] = {
      {nullptr,
       [](const std::string& t) {
         return json{{"operationTraceId", t}};
       },
       {nullptr, nullptr, nullptr}},
      {{{"packageSource", "cloud"},
        {"packageKey", "drv_1"},
        {"targetHardwareId", "USB\\VID_18D1&PID_4EE7&MI_01"},
        {"operationTraceId", "old"},
        {"deviceName", 7}},
       [](const std::string& t) {
         // The page's "old" trace id is replaced by the run's own, while a field of another type,
         // the number 7, passes through unchanged. Key order in the input doesn't matter, since
         // nlohmann::json keeps object keys sorted when it dumps them.
         return json{{"deviceName", 7},
                     {"operationTraceId", t},
                     {"packageKey", "drv_1"},
                     {"packageSource", "cloud"},
                     {"targetHardwareId", "USB\\VID_18D1&PID_4EE7&MI_01"}};
       },
       {"cloud", "drv_1", "USB\\VID_18D1&PID_4EE7&MI_01"}},
      {json::array({"packageSource", "x"}),
       [](const std::string&) {
         // Metadata that isn't an object goes through as it came: no trace id is added, and the
         // journal gets none of the three fields even though "packageSource" appears as an
         // element.
         return json::array({"packageSource", "x"});
       },
       {nullptr, nullptr, nullptr}},
  };
  for (const auto& c : cases) {
    json args = {{"instanceId", kAdb}};
    if (!c.metadata.is_null()) args["recoveryMetadata"] = c.metadata;
    const json answer = desktop->result("driver_helper_bind", args);
    const std::vector<std::string> seen = answer["data"]["args"];
    // Three leading entries (subcommand, --trace-id, its value) plus the ten of a plain bind make
    // 13. The metadata value is the eighth of those ten, so it sits at 3 + 7 = 10.
    ASSERT_EQ(seen.size(), 13u);
    EXPECT_EQ(seen[10], c.passed(seen[2]).dump()) << c.metadata.dump();
    const json line = desktop->journal().back();
    EXPECT_EQ(line["instance_id"], kAdb);
    // value() falls back to a null json when the key is missing, so the nulls in the table stand
    // for a field left out of the line as well as one written as null.
    EXPECT_EQ(line.value("package_source", json()), c.journalled[0]) << c.metadata.dump();
    EXPECT_EQ(line.value("package_key", json()), c.journalled[1]) << c.metadata.dump();
    EXPECT_EQ(line.value("hardware_id", json()), c.journalled[2]) << c.metadata.dump();
  }
}

TEST_F(HelperCommands, RunnerFailuresResolveAsEnvelopesAndAreJournalled) {
  // Has to come before desktop_with, which passes the current consent program on to the desktop.
  consent = testing::consent_program(dir.path(), false);
  auto desktop = desktop_with(kEchoHelper);
  const json declined = desktop->result("driver_helper_bind", {{"instanceId", "I"}, {"elevated", true}});
  EXPECT_EQ(declined["ok"], false);
  EXPECT_EQ(declined["error"]["code"], "uac_cancelled");
  EXPECT_TRUE(is_uuid_v4(declined["trace_id"]));
  // The echo script never writes a helper_version, so this field comes from the envelope built on
  // the desktop's side when the run fails.
  EXPECT_EQ(declined["helper_version"], "0.10.2104");
  const json line = desktop->journal().back();
  EXPECT_EQ(line["event"], "driver_install");
  EXPECT_EQ(line["outcome"], "fail");
  EXPECT_EQ(line["code"], "uac_cancelled");
  EXPECT_EQ(line["trace_id"], declined["trace_id"]);

  // The second desktop is made after the helper is gone and gets its own folder, so the journal
  // line from the declined bind isn't counted with its lines.
  fs::remove(program_dir / kHelperFileName);
  auto missing = std::make_unique<DriverDesktop>(dir.path() / "other", testing::helper_host(program_dir, consent));
  // The cleanup runs elevated by default and the consent program still refuses, yet the expected
  // code is helper_not_found: the missing helper is what gets reported, not the refusal.
  for (const char* command : {"driver_helper_inspect", "driver_list_temp_drivers", "driver_cleanup_temp_drivers"}) {
    const json answer = missing->result(command, json::object());
    EXPECT_EQ(answer["error"]["code"], "helper_not_found") << command;
    EXPECT_EQ(answer["ok"], false) << command;
  }
  ASSERT_EQ(missing->journal().size(), 1u) << "only the cleanup changes the store";
  EXPECT_EQ(missing->journal()[0]["code"], "helper_not_found");
}

// Bad arguments fail the command itself, so this test uses call() and reads a plain error string,
// where a failed helper run resolves to an envelope with an error code and a trace id.
TEST_F(HelperCommands, ArgumentErrorsRejectAndRunNothing) {
  auto desktop = desktop_with(kEchoHelper);
  const json missing = desktop->call("driver_helper_bind", {{"dryRun", true}});
  EXPECT_EQ(missing["ok"], false);
  EXPECT_EQ(missing["error"], "invalid args `args` for command `driver_helper_bind`: missing field `instanceId`");
  // A single string where the command takes a list of ids; it is rejected, not treated as a list
  // of one.
  const json wrong = desktop->call("driver_helper_inspect", {{"vid", "18d1"}});
  EXPECT_EQ(wrong["ok"], false);
  EXPECT_TRUE(desktop->journal().empty());
}

TEST_F(HelperCommands, ALongRunDoesNotHoldUpThePagesOtherCommands) {
  const fs::path release = dir.path() / "release";
  // This helper spins until the release file exists, so the bind cannot finish before the test
  // lets it. That makes the order of replies certain without relying on timing.
  auto desktop = desktop_with("#!/bin/sh\nwhile [ ! -e " + release.string() +
                              " ]; do sleep 0.02; done\necho '{\"ok\":true,\"data\":null}'\n");
  const int bind = desktop->send("driver_helper_bind", {{"instanceId", "I"}});
  const int version = desktop->send("app_version", json::object());
  // If the bind held up the page, no reply could come here, because the file that ends the bind is
  // only created further down.
  const json first = desktop->reply();
  EXPECT_EQ(first["id"], version) << "answered while the bind still runs";
  std::ofstream(release) << "go";
  const json second = desktop->reply();
  EXPECT_EQ(second["id"], bind);
  EXPECT_EQ(second["result"]["ok"], true);
}

// The real helper against the helper tests' sysfs-shaped phone and fake driver-store tool: inspect, bind, the
// listings, restore (elevated through the stand-in consent program) and cleanup.
class RealHelper : public HelperCommands {
 protected:
  // Replaces the base SetUp without calling it, so it has to set LOCALAPPDATA itself. The helper
  // and the variable are in place before the desktop is built.
  void SetUp() override {
    testing::real_helper_on_test_machine(dir.path(), program_dir);
    ::setenv("LOCALAPPDATA", (dir.path() / "local").c_str(), 1);
    desktop = std::make_unique<DriverDesktop>(dir.path(), testing::helper_host(program_dir, consent));
  }
  // Declared in the derived class, so it is destroyed before the base's temporary folder, which it
  // works in.
  std::unique_ptr<DriverDesktop> desktop;
};

// These three commands only read, so the test needs no root and expects the journal to stay empty.
TEST_F(RealHelper, InspectAndTheListingsOfAnUntouchedMachine) {
  const json inspected = desktop->result("driver_helper_inspect", {{"vid", {"18d1"}}, {"pid", {"4ee7"}}});
  ASSERT_EQ(inspected["ok"], true) << inspected.dump();
  EXPECT_EQ(inspected["data"]["interfaces"].size(), 3u) << "the composite parent and its two functions";
  const json points = desktop->result("driver_list_recovery_points", json::object());
  EXPECT_EQ(points["ok"], true) << points.dump();
  const json temp = desktop->result("driver_list_temp_drivers", json::object());
  EXPECT_EQ(temp["ok"], true) << temp.dump();
  EXPECT_TRUE(desktop->journal().empty());
}

TEST_F(RealHelper, InspectBindListRestoreAndCleanUp) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs an elevated helper (root)";
  const json inspected = desktop->result("driver_helper_inspect", {{"vid", {"18d1"}}});
  ASSERT_EQ(inspected["ok"], true) << inspected.dump();
  EXPECT_TRUE(is_uuid_v4(inspected["trace_id"]));
  bool adb = false;
  // Finds the phone's function by id, so the order of the interfaces doesn't matter.
  for (const auto& i : inspected["data"]["interfaces"]) adb = adb || i["instance_id"] == kAdb;
  EXPECT_TRUE(adb) << inspected.dump();

  // packageSource is followed into the journal line below.
  const json bound = desktop->result(
      "driver_helper_bind",
      {{"instanceId", kAdb}, {"recoveryMetadata", {{"packageSource", "generated"}, {"deviceName", "Pixel 7"}}}});
  ASSERT_EQ(bound["ok"], true) << bound.dump();
  const std::string state_file = bound["data"]["state_file"];
  const std::string oem_inf = bound["data"]["installed_oem_inf"];
  const json installed = desktop->journal().back();
  EXPECT_EQ(installed["event"], "driver_install");
  EXPECT_EQ(installed["outcome"], "ok");
  EXPECT_EQ(installed["trace_id"], bound["trace_id"]);
  EXPECT_EQ(installed["package_source"], "generated");

  const json points = desktop->result("driver_list_recovery_points", json::object());
  ASSERT_EQ(points["ok"], true) << points.dump();
  // Searches the whole answer as text: the installed name has to appear, wherever the listing puts
  // it.
  EXPECT_NE(points.dump().find(oem_inf), std::string::npos) << points.dump();
  const json temp = desktop->result("driver_list_temp_drivers", json::object());
  ASSERT_EQ(temp["ok"], true) << temp.dump();
  EXPECT_NE(temp.dump().find(oem_inf), std::string::npos) << temp.dump();

  const json restored = desktop->result("driver_helper_restore", {{"stateFile", state_file}, {"elevated", true}});
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_EQ(desktop->journal().back()["event"], "driver_restore");
  EXPECT_EQ(desktop->journal().back()["outcome"], "ok");

  // The restore has already run, so the test doesn't fix whether this cleanup succeeds; it checks
  // that the journal's outcome agrees with the answer.
  const json cleaned = desktop->result("driver_cleanup_temp_drivers", {{"all", true}});
  EXPECT_EQ(desktop->journal().back()["event"], "temp_driver_cleanup");
  EXPECT_EQ(desktop->journal().back()["outcome"], cleaned["ok"] == true ? "ok" : "fail") << cleaned.dump();
}

// Elevated runs through a pkexec that clears the environment: the recovery points still land where the user's own
// listing reads them, and bind, listing, restore and cleanup work on one set of them.
TEST_F(RealHelper, BindListRestoreAndCleanUpThroughAnElevationThatClearsTheEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs an elevated helper (root)";
  const fs::path root_home = dir.path() / "root-home";
  fs::create_directories(root_home);
  // Lists the variables the elevated helper gets so that it still finds the fake phone and driver
  // store. LOCALAPPDATA isn't among them, so the user's recovery folder has to reach it through
  // --state-dir.
  const fs::path pkexec = testing::pkexec_standin(
      dir.path() / "consent", root_home,
      {{"TOVIX_USB_SYSFS_ROOT", (dir.path() / "devices").string()},
       {"TOVIX_DRIVER_STORE_TOOL", TOVIX_FAKE_DRIVER_STORE_TOOL},
       {"TOVIX_FAKE_DRIVER_STORE", (dir.path() / "store").string()},
       {"TOVIX_DRIVER_HELPER_RECORD_DIR", (dir.path() / "record").string()}});
  DriverDesktop elevated(dir.path() / "elevated", testing::helper_host(program_dir, pkexec));
  const fs::path user_points = dir.path() / "local" / "Tovix" / "driver-helper";
  // Checked first because the paths below are built from this folder; a different one would make
  // the later failures misleading.
  ASSERT_EQ(user_state_dir(), user_points.string());

  const json bound = elevated.result("driver_helper_bind", {{"instanceId", kAdb}, {"elevated", true}});
  ASSERT_EQ(bound["ok"], true) << bound.dump();
  const std::string oem_inf = bound["data"]["installed_oem_inf"];
  // The file is named after the instance id, with each backslash and ampersand turned into an
  // underscore: \1-1&1.1 at the end becomes _1-1_1.1.
  EXPECT_EQ(bound["data"]["state_file"], (user_points / "USB_VID_18D1_PID_4EE7_MI_01_1-1_1.1.json").string());

  const json points = elevated.result("driver_list_recovery_points", json::object());
  ASSERT_EQ(points["data"]["points"].size(), 1u) << points.dump();
  EXPECT_EQ(points["data"]["points"][0]["installed_oem_inf"], oem_inf);
  const std::string state_file = points["data"]["points"][0]["state_file"];
  // A dry run names the driver it would remove and leaves it installed, which the real restore
  // shows by removing the same one.
  const json dry = elevated.result("driver_helper_restore", {{"stateFile", state_file}, {"dryRun", true}});
  EXPECT_EQ(dry["data"]["removed_oem_inf"], oem_inf) << dry.dump();
  const json restored = elevated.result("driver_helper_restore", {{"stateFile", state_file}, {"elevated", true}});
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_EQ(restored["data"]["removed_oem_inf"], oem_inf);
  // A restore keeps the recovery point and marks it as having no change left to undo, so the
  // listing still has an entry to index.
  EXPECT_EQ(elevated.result("driver_list_recovery_points", json::object())["data"]["points"][0]["has_change"], false);

  // The restore removed the driver, so bind again to give the listing and the cleanup something to
  // work on.
  ASSERT_EQ(elevated.result("driver_helper_bind", {{"instanceId", kAdb}, {"elevated", true}})["ok"], true);
  const json temp = elevated.result("driver_list_temp_drivers", json::object());
  ASSERT_EQ(temp["data"]["drivers"].size(), 1u) << temp.dump();
  const json cleaned = elevated.result("driver_cleanup_temp_drivers", {{"all", true}, {"purgeState", true}});
  ASSERT_EQ(cleaned["ok"], true) << cleaned.dump();
  // Compares the whole list, so the cleanup must have removed exactly the one driver just listed
  // and no other.
  EXPECT_EQ(cleaned["data"]["removed"], json::array({temp["data"]["drivers"][0]["published_name"]}));
  EXPECT_EQ(cleaned["data"]["purged_state"], true);
  EXPECT_FALSE(fs::exists(user_points)) << "the user's recovery points were purged";
  EXPECT_TRUE(elevated.result("driver_list_temp_drivers", json::object())["data"]["drivers"].empty());
  // Only .json files count here, the extension of a recovery point, so other files in root's
  // folder don't fail the test.
  for (const auto& entry : fs::recursive_directory_iterator(root_home)) {
    EXPECT_NE(entry.path().extension(), ".json") << "a recovery point in root's folder: " << entry.path();
  }
  // Covers the journalled runs of this test, which are the two binds, the restore and the cleanup;
  // listings and dry runs add no line.
  for (const auto& line : elevated.journal()) EXPECT_EQ(line["outcome"], "ok") << line.dump();
}

// The install as the wizard runs it on Linux: elevated through a pkexec that clears the environment, so the helper
// runs the driver-store tool that sits beside it, which writes the phone's udev rule and has udev reload; the
// restore takes the rule away again.
TEST_F(RealHelper, TheWizardsElevatedInstallWritesThePhonesUdevRuleThroughTheToolBesideTheHelper) {
  if (geteuid() != 0) GTEST_SKIP() << "installing needs an elevated helper (root)";
  const fs::path root_home = dir.path() / "root-home";
  const fs::path rules = dir.path() / "rules.d";
  fs::create_directories(root_home);
  // Unlike the test above, no TOVIX_DRIVER_STORE_TOOL is passed, which leaves the helper to use
  // the tool beside it. The rules folder and udevadm are redirected so that the machine's own udev
  // is left alone.
  const fs::path pkexec = testing::pkexec_standin(
      dir.path() / "consent", root_home,
      {{"TOVIX_USB_SYSFS_ROOT", (dir.path() / "devices").string()},
       {"TOVIX_UDEV_RULES_DIR", rules.string()},
       {"TOVIX_UDEVADM", TOVIX_FAKE_UDEVADM},
       {"TOVIX_FAKE_UDEVADM_LOG", (dir.path() / "udevadm.jsonl").string()},
       {"TOVIX_DRIVER_HELPER_RECORD_DIR", (dir.path() / "record").string()}});
  DriverDesktop elevated(dir.path() / "elevated", testing::helper_host(program_dir, pkexec));

  const json bound = elevated.result("driver_helper_bind", {{"instanceId", kAdb}, {"elevated", true}});
  ASSERT_EQ(bound["ok"], true) << bound.dump();
  EXPECT_EQ(bound["data"]["installed_oem_inf"], "oem1.inf");
  // The rule file takes its name from the published driver name: oem1.inf gives
  // 70-tovix-oem1.rules.
  const fs::path rule = rules / "70-tovix-oem1.rules";
  ASSERT_TRUE(fs::exists(rule));
  std::ifstream in(rule);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The ids are those of the bound phone, written in lower case although the instance id has them
  // in capitals.
  EXPECT_NE(text.find(R"(ATTR{idVendor}=="18d1", ATTR{idProduct}=="4ee7", TAG+="uaccess")"), std::string::npos) << text;
  EXPECT_TRUE(fs::exists(dir.path() / "udevadm.jsonl")) << "udev was told";

  const json points = elevated.result("driver_list_recovery_points", json::object());
  ASSERT_EQ(points["data"]["points"].size(), 1u) << points.dump();
  // Takes the path from the user's listing, as a page would, and not from the bind's answer, so
  // this also shows that the listing gives a path the elevated restore can use.
  const std::string state_file = points["data"]["points"][0]["state_file"];
  const json restored = elevated.result("driver_helper_restore", {{"stateFile", state_file}, {"elevated", true}});
  ASSERT_EQ(restored["ok"], true) << restored.dump();
  EXPECT_FALSE(fs::exists(rule));
}

}  // namespace
}  // namespace tovix_lib::driver_helper

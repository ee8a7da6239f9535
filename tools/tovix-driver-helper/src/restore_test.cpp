#include "restore.hpp"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"

#include "helper_rig.hpp"
#include "install_record.hpp"
#include "temp_drivers.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper::commands {
namespace {

namespace fs = std::filesystem;
using driver_helper::testing::exited;
using driver_helper::testing::read_file;
using driver_helper::testing::Rig;
using driver_helper::testing::TempDir;
using driver_helper::testing::write_file;
using recovery_state::SavedState;
using Args = std::vector<std::string>;

// Two live drivers: oem12.inf is the product's by its original name and its provider, while
// oem3.inf is live but another vendor's. A test can so tell "not in the store" from "in the store
// but not ours".
const std::string kLiveListing = "Published Name: oem12.inf\nOriginal Name: tovix_winusb_x.inf\nProvider Name: Wexlo\n\n"
                                 "Published Name: oem3.inf\nOriginal Name: vendor.inf\nProvider Name: Contoso\n";

// Builds a complete point, so a test sets only the members it is about. `saved_at` must be text
// that parse_iso8601 accepts, since its result is dereferenced unchecked.
SavedState state_at(const std::string& saved_at, std::optional<std::string> oem = std::nullopt) {
  SavedState s;
  s.saved_at = *parse_iso8601(saved_at);
  s.instance_id = "USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001";
  s.original.instance_id = s.instance_id;
  // The order matters to the listing test: it expects the second id, so the HID one ahead of it
  // must be passed over and the lower case kept as written.
  s.original.hardware_ids = {"HID\\X", "usb\\vid_18d1&pid_4ee7&rev_0440&mi_01", "USB\\VID_18D1&PID_4EE7&MI_01"};
  s.original.current_service = "WUDFWpdMtp";
  s.original.current_inf = "wpdmtp.inf";
  s.installed_oem_inf = std::move(oem);
  s.generated_inf_path = "C:\\scratch\\a.inf";
  return s;
}

// One state folder and one rig per test. The script captures `this`, so the object has to stay
// where it was constructed.
struct RestoreRun {
  TempDir dir;
  Rig rig;
  // Read when the tool is called, not when the script is set, so a test can change it between
  // runs.
  std::int32_t delete_exit = 0;

  RestoreRun() {
    // Whatever is not /enum-drivers is answered as a deletion; a nonzero `delete_exit` also brings
    // stderr text, padded with spaces so that trimming shows.
    rig.script([this](const Args& args) {
      if (args[0] == "/enum-drivers") return exited(0, kLiveListing);
      return exited(delete_exit, "deleting\n", delete_exit ? " Access is denied. \n" : "");
    });
  }
  // With the default name, each save in a test replaces the point before it.
  std::string save(const SavedState& s, const std::string& name = "state.json") {
    const std::string path = (dir / name).string();
    EXPECT_TRUE(recovery_state::save_state(s, path).has_value());
    return path;
  }
  std::expected<RestorePayload, HelperError> run(const std::string& path, bool dry_run = false) {
    auto f = rig.facilities();
    return restore({path, dry_run}, f);
  }
};

// Three runs over one file: the dry run, the real one, and a repeat once the name is cleared. The
// metadata is there to show that the rewrite keeps members it has no business with.
TEST(Restore, RemovesTheRecordedDriverAndClearsOnlyThatMember) {
  RestoreRun run;
  SavedState state = state_at("2026-05-17T08:30:12.1234567Z", "oem12.inf");
  state.recovery_metadata = nlohmann::json{{"packageSource", "generated"}};
  const std::string path = run.save(state);

  auto dry = run.run(path, true);
  ASSERT_TRUE(dry.has_value());
  EXPECT_EQ(dry->removed_oem_inf, "oem12.inf");
  EXPECT_TRUE(dry->dry_run);
  EXPECT_TRUE(run.rig.tool_calls().empty()) << "a dry run runs no tool";

  auto done = run.run(path);
  ASSERT_TRUE(done.has_value()) << done.error().message;
  EXPECT_EQ(done->instance_id, state.instance_id);
  EXPECT_EQ(done->removed_oem_inf, "oem12.inf");
  EXPECT_EQ(done->state_file, path);
  // The listing has to come before the deletion, because the recorded name is acted on only once
  // it is found live and the product's.
  EXPECT_EQ(run.rig.tool_calls(),
            (std::vector<Args>{{"/enum-drivers"}, {"/delete-driver", "oem12.inf", "/uninstall", "/force"}}));
  SavedState expected = state;
  expected.installed_oem_inf.reset();
  EXPECT_EQ(*recovery_state::load_state(path), expected);

  // With no name left in the point there is nothing to remove, which counts as success; the call
  // count stays at 2, so not even the listing is run.
  auto again = run.run(path);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->removed_oem_inf, std::nullopt);
  EXPECT_EQ(run.rig.tool_calls().size(), 2u);
}

// A published name is given again once its package is gone: the helper's record says which add holds it now, by the
// id the add's point carries. Points and record entries of earlier versions have no id and go by the INF installed.
TEST(Restore, TheRecordSaysWhichPointsDriverHoldsTheName) {
  // What the helper's record holds for a name; an entry without `install_id` stands for one
  // written by an earlier version.
  struct Entry {
    std::optional<std::string> install_id;
    std::string original_name = "tovix_winusb_x.inf";
  };
  // Three outcomes are told apart: removed (a name in `removed`), retired (no name, but the point
  // is cleared) and refused (an error, and the point is kept).
  struct Case {
    const char* what;
    std::optional<std::string> point_id;
    std::string recorded;                // the point's published name
    std::optional<Entry> entry;          // the record's entry of that name
    std::optional<std::string> removed;  // the answer's removed_oem_inf; none with `refused` false: retired
    bool refused = false;
  };
  // In the second row the point carries id "a" but the record gives oem12.inf to "b": the driver
  // now under that name is someone else's, so it stays and only the point is cleared. In the fifth
  // row no ids exist, and tovix_winusb_other.inf differs from the point's tovix_winusb_x.inf, so
  // the run is refused.
  const Case cases[] = {
      {"its own add", "a", "oem12.inf", Entry{"a"}, "oem12.inf"},
      {"another add was given the name", "a", "oem12.inf", Entry{"b"}, std::nullopt},
      {"an earlier version's point, the name given to a new add", std::nullopt, "oem12.inf", Entry{"b"}, std::nullopt},
      {"an earlier version's point and add of one INF", std::nullopt, "oem12.inf", Entry{std::nullopt}, "oem12.inf"},
      {"an earlier version's add of another interface's INF", std::nullopt, "oem12.inf",
       Entry{std::nullopt, "tovix_winusb_other.inf"}, std::nullopt, true},
      {"its add removed and forgotten", "a", "oem40.inf", std::nullopt, std::nullopt},
      {"an earlier version's point of a name the store does not hold", std::nullopt, "oem40.inf", std::nullopt,
       std::nullopt, true},
  };
  for (const auto& c : cases) {
    RestoreRun run;
    // Made here rather than through RestoreRun::run, because remember and restore must both see
    // the same record folder.
    auto f = run.rig.facilities();
    f.install_record_dir = run.dir / "record";
    f.install_record_owner = record_folder::owner_of(run.dir.path());
    if (c.entry) {
      // The front entry is oem12.inf, so a row's record entry is always under that name; the
      // oem40.inf rows have neither an entry nor a listed driver.
      TempDriver listed = parse_driver_listing(kLiveListing, "").front();
      listed.original_name = c.entry->original_name;
      install_record::remember(f, listed, std::nullopt, c.entry->install_id);
    }
    SavedState point = state_at("2026-05-17T08:30:12Z", c.recorded);
    // Matches the original name in the listing. The default a.inf would make the row without ids
    // that expects a removal fail.
    point.generated_inf_path = "C:\\scratch\\tovix_winusb_x.inf";
    point.install_id = c.point_id;
    const std::string path = run.save(point);

    auto answer = restore({path, false}, f);
    const auto calls = run.rig.tool_calls();
    const bool deleted = std::any_of(calls.begin(), calls.end(),
                                     [](const Args& call) { return call[0] == "/delete-driver"; });
    const auto after = recovery_state::load_state(path);
    if (c.refused) {
      ASSERT_FALSE(answer.has_value()) << c.what;
      EXPECT_EQ(answer.error().code, "not_tovix") << c.what;
      EXPECT_NE(answer.error().message.find("nothing was removed"), std::string::npos) << c.what;
      EXPECT_EQ(after->installed_oem_inf, c.recorded) << c.what << ": the point is kept";
    } else {
      ASSERT_TRUE(answer.has_value()) << c.what << ": " << answer.error().message;
      EXPECT_EQ(answer->removed_oem_inf, c.removed) << c.what;
      EXPECT_EQ(after->installed_oem_inf, std::nullopt) << c.what << ": the point is done";
    }
    // A deletion must have been run exactly when the answer names a removed driver, so a retired
    // or refused point never reaches /delete-driver.
    EXPECT_EQ(deleted, c.removed.has_value()) << c.what;
  }
}

// Where no tool is configured (or none can start), a dry run still answers what the recovery point records, as
// every valid point must; the real run then cannot check the name and removes nothing.
TEST(Restore, ADryRunAnswersTheRecordedNameWithoutAnyTool) {
  for (bool configured : {true, false}) {
    RestoreRun run;
    run.rig.processes.handler = nullptr;  // every start fails
    // A dry run must not need elevation either.
    run.rig.elevation.elevated = false;
    const std::string path = run.save(state_at("2026-05-17T08:30:12Z", "oem12.inf"));
    const std::string before = read_file(path);
    auto f = run.rig.facilities();
    if (!configured) f.driver_store_tool.clear();
    auto dry = restore({path, true}, f);
    ASSERT_TRUE(dry.has_value()) << dry.error().code << ": " << dry.error().message;
    EXPECT_EQ(dry->instance_id, state_at("2026-05-17T08:30:12Z").instance_id);
    EXPECT_EQ(dry->removed_oem_inf, "oem12.inf");
    EXPECT_EQ(dry->state_file, path);
    EXPECT_TRUE(dry->dry_run);
    EXPECT_TRUE(run.rig.tool_calls().empty());
    EXPECT_EQ(read_file(path), before);

    // Without this the real run would stop at "not_elevated" and never try to start the tool.
    run.rig.elevation.elevated = true;
    auto real = restore({path, false}, f);
    ASSERT_FALSE(real.has_value());
    EXPECT_EQ(real.error().code, "pnputil_spawn");
    EXPECT_EQ(read_file(path), before);
  }
}

// Goes through the refusals in the order restore meets them: elevation, the state file, the name
// check, then the tool's own failure.
TEST(Restore, RefusalsAndToolFailuresLeaveTheFileAsItWas) {
  RestoreRun run;
  run.rig.elevation.elevated = false;
  // The file is missing as well, so "not_elevated" shows that elevation is checked before the file
  // is read. The dry run skips that check and gets as far as "state_missing".
  auto not_elevated = run.run((run.dir / "missing.json").string());
  EXPECT_EQ(not_elevated.error().code, "not_elevated");
  EXPECT_EQ(not_elevated.error().message, "restore requires the helper to run as administrator");
  EXPECT_EQ(run.run((run.dir / "missing.json").string(), true).error().code, "state_missing");
  run.rig.elevation.elevated = true;

  // A recovery point edited to name another vendor's driver, or something that is no published name at all.
  for (const std::string tampered : {"oem3.inf", "oem99.inf", "..\\..\\x.inf", "/force"}) {
    // oem3.inf is live but another vendor's, oem99.inf is well formed but not listed, and the last
    // two are not published names.
    const std::string path = run.save(state_at("2026-05-17T08:30:12Z", tampered));
    const std::string before = read_file(path);
    auto refused = run.run(path);
    ASSERT_FALSE(refused.has_value()) << tampered;
    EXPECT_EQ(refused.error().code, "not_tovix") << tampered;
    // The dry run answers what the point records; the check belongs to the run that would remove it.
    auto dry = run.run(path, true);
    ASSERT_TRUE(dry.has_value()) << tampered;
    EXPECT_EQ(dry->removed_oem_inf, tampered);
    EXPECT_EQ(read_file(path), before);
  }
  // Must come before the failing deletion below, which adds a /delete-driver call to the same
  // list.
  for (const auto& call : run.rig.tool_calls()) EXPECT_EQ(call[0], "/enum-drivers");

  run.delete_exit = 5;
  const std::string path = run.save(state_at("2026-05-17T08:30:12Z", "oem12.inf"));
  auto failed = run.run(path);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "pnputil_failed");
  // The message carries stderr trimmed, while the details keep both streams exactly as the tool
  // wrote them.
  EXPECT_EQ(failed.error().message, "pnputil /delete-driver oem12.inf exit Some(5); stderr=Access is denied.");
  EXPECT_EQ(*failed.error().details,
            (nlohmann::json{{"exit_code", 5}, {"stderr", " Access is denied. \n"}, {"stdout", "deleting\n"}}));
  // The name stays recorded after a failed deletion, so the restore can be tried again.
  EXPECT_EQ(recovery_state::load_state(path)->installed_oem_inf, "oem12.inf");
}

// Of nine entries only a.json, b.json and c.json are listed, in the order c, a, b: newest first,
// then the one without a writable time.
TEST(RecoveryPoints, NewestFirstUnreadableEntriesLeftOut) {
  TempDir dir;
  set_environment_variable("LOCALAPPDATA", path_text(dir.path()));
  const fs::path states = dir / "Tovix" / "driver-helper";
  // A folder whose name ends in .json must not be taken for a point; making it also makes the
  // state folder above it.
  fs::create_directories(states / "d.json");
  // A failed ASSERT returns from the lambda only, so the test itself goes on.
  auto save = [&](const SavedState& s, const std::string& name) {
    ASSERT_TRUE(recovery_state::save_state(s, states / name).has_value());
  };
  SavedState older = state_at("2026-05-16T10:00:00Z");
  SavedState newer = state_at("2026-05-17T08:30:12.1234567+02:00", "oem12.inf");
  // The numeric targetHardwareId makes the listing fall back to the device's own hardware ids.
  newer.recovery_metadata = nlohmann::json{
      {"packageSource", "cloud"}, {"operationTraceId", "t-9"}, {"targetHardwareId", 5}, {"deviceName", "Pixel 7"}};
  // Year 10000 parses but has no four-digit form, so the point is listed without a time and goes
  // last although its date is the latest.
  SavedState far = state_at("+010000-01-01T00:00:00Z");
  far.recovery_metadata = nlohmann::json{{"targetHardwareId", "USB\\VID_1&PID_2"}};
  save(older, "a.json");
  save(far, "b.json");
  save(newer, "c.json");
  write_file(states / "bad.json", "{");
  write_file(states / "notes.txt", "x");
  // These three hold a valid point and are left out by name alone: the extension is compared with
  // its case, ".json" is a stem without an extension, and the last one ends in .bak.
  save(newer, "e.JSON");
  save(newer, ".json");
  save(newer, "f.json.bak");

  auto listed = list_recovery_points();
  // Done before the assertions, since a failed ASSERT would return and leave the variable set for
  // later tests.
  unset_environment_variable("LOCALAPPDATA");
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->points.size(), 3u);
  const RecoveryPoint& first = listed->points[0];
  EXPECT_EQ(first.state_file, (states / "c.json").string());
  // The seven fraction digits are padded to nine and the offset is kept rather than converted to
  // UTC.
  EXPECT_EQ(first.saved_at, "2026-05-17T08:30:12.123456700+02:00");
  EXPECT_EQ(first.original_service, "WUDFWpdMtp");
  EXPECT_EQ(first.original_inf, "wpdmtp.inf");
  EXPECT_EQ(first.installed_oem_inf, "oem12.inf");
  EXPECT_TRUE(first.has_change);
  EXPECT_EQ(first.package_source, "cloud");
  EXPECT_EQ(first.trace_id, "t-9");
  EXPECT_EQ(first.hardware_id, "usb\\vid_18d1&pid_4ee7&rev_0440&mi_01");  // a number does not count
  EXPECT_EQ(first.device_name, "Pixel 7");
  EXPECT_EQ(listed->points[1].saved_at, "2026-05-16T10:00:00.000000000Z");
  EXPECT_FALSE(listed->points[1].has_change);
  EXPECT_EQ(listed->points[1].package_source, std::nullopt);
  EXPECT_EQ(listed->points[2].saved_at, std::nullopt);
  EXPECT_EQ(listed->points[2].hardware_id, "USB\\VID_1&PID_2");
}

// Ties must keep the directory's order, which takes a stable sort; eight files with names out of
// alphabetical order make a reordering likely to show.
TEST(RecoveryPoints, EqualAndMissingTimesKeepTheDirectoryOrder) {
  TempDir dir;
  const fs::path states = dir / "Tovix" / "driver-helper";
  fs::create_directories(states);
  const std::vector<std::string> names = {"m", "c", "x", "a", "q", "b", "z", "k"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Half of them at one time, half at a time the listing cannot write (no time at all).
    SavedState s = state_at(i % 2 ? "2026-05-16T10:00:00Z" : "+010000-01-01T00:00:00Z");
    ASSERT_TRUE(recovery_state::save_state(s, states / (names[i] + ".json")).has_value());
  }
  std::vector<std::string> dated, undated;
  // The system's order is not known beforehand, so the expectation is read from the folder itself.
  for (const auto& entry : fs::directory_iterator(states)) {
    const std::string stem = entry.path().stem().string();
    // The index in `names` recovers which time the file was given: "c" is at 1, so dated; "m" is
    // at 0, so undated.
    const auto at = std::find(names.begin(), names.end(), stem) - names.begin();
    (at % 2 ? dated : undated).push_back(entry.path().string());
  }
  std::vector<std::string> expected = dated;
  expected.insert(expected.end(), undated.begin(), undated.end());

  auto listed = list_recovery_points(states.string());
  ASSERT_TRUE(listed.has_value()) << listed.error().message;
  std::vector<std::string> order;
  for (const auto& p : listed->points) order.push_back(p.state_file);
  EXPECT_EQ(order, expected);
}

// A first run, with no state folder yet, is no error: the listing makes the missing folders and
// answers an empty list.
TEST(RecoveryPoints, EmptyFolderIsCreatedAndListsNothing) {
  TempDir dir;
  set_environment_variable("LOCALAPPDATA", path_text((dir / "fresh")));
  auto listed = list_recovery_points();
  unset_environment_variable("LOCALAPPDATA");
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->points.empty());
  EXPECT_TRUE(fs::is_directory(dir / "fresh" / "Tovix" / "driver-helper"));
}

}  // namespace
}  // namespace tovix::driver_helper::commands

// The calibration stores as the page uses them: files in a temporary APPDATA, compared byte for byte.

#include "companion/calibration_store.hpp"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command/app_paths.hpp"
#include "app/dispatch.hpp"
#include "companion/testing/link.hpp"
#include "testing/program_page.hpp"
#include "testing/program_run.hpp"

namespace tovix_lib::calibration_store {
namespace {

namespace fs = std::filesystem;
using cursor_link::testing::CommandPage;
using cursor_link::testing::read_file;
using cursor_link::testing::rejected;
using tovix::shell::Shell;
using tovix::shell::testing::RunningShell;

// Each test gets its own temporary folder and a running shell, and sends commands through the
// page, so arguments and replies pass through the same dispatch the program uses. The path helpers
// rebuild the store locations from the temporary folder and not from the environment, so they
// still point there after a test has changed APPDATA.
class CalibrationStores : public ::testing::Test {
 protected:
  // The body runs after the members are built, so the shell is already running when APPDATA is
  // set. That works because the commands look the folder up on each call. The folder is only named
  // here, not created, which lets tests see whether a command creates it.
  CalibrationStores() { setenv("APPDATA", (temp.path() / "roaming").c_str(), 1); }

  // The order of these members matters: they are destroyed in reverse, so the page goes before the
  // shell it talks to, and the folder goes last.
  tovix_lib::testing::TempDir temp;
  RunningShell running{[](Shell& shell) { shell.on_command(invoke_handler); }};
  CommandPage page{running};

  fs::path dir() const { return temp.path() / "roaming" / kAppIdentifier; }
  fs::path devices_file() const { return dir() / kDeviceStoreFile; }
  fs::path selections_file() const { return dir() / kSelectionStoreFile; }
  // Replaces the whole file, creating its folders first. Binary mode keeps the bytes as given,
  // which the byte-for-byte comparisons need.
  void write(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
  }
  // Finds files named after the device store with ".unreadable-" and a further part. The directory
  // iterator throws when the folder does not exist, so callers must know that it does.
  std::vector<fs::path> set_aside_files() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(dir()))
      if (entry.path().filename().string().starts_with(std::string(kDeviceStoreFile) + ".unreadable-"))
        found.push_back(entry.path());
    return found;
  }
};

TEST_F(CalibrationStores, AMissingFileReadsEmptyAndTheFirstSaveWritesTheFilePrettyWithSortedKeys) {
  // Reads must leave no trace: after a get and a list, not even the application's folder exists.
  EXPECT_EQ(page.call("calibration_get", R"({"deviceKey":"pixel"})"), nullptr);
  EXPECT_EQ(page.call("calibration_list"), nlohmann::json::object());
  EXPECT_FALSE(fs::exists(dir()));

  // The keys arrive as z, a, m, and the text holds a non-ASCII letter, a quote and a backslash, so
  // one payload covers sorting, nesting, empty containers and escaping.
  EXPECT_EQ(page.call("calibration_save",
                      R"({"deviceKey":"pixel","payload":{"z":[1,2.5,"é\"\\"],"a":{"y":[],"b":{}},"m":-3}})"),
            nullptr);
  EXPECT_EQ(page.call("calibration_save", R"({"deviceKey":"a-phone","payload":"opaque"})"), nullptr);
  // Only the records' keys are sorted: "version" stands before "devices" at the top level. Empty
  // containers stay on one line, the non-ASCII letter is written as it is, and no newline ends the
  // file.
  EXPECT_EQ(read_file(devices_file()), "{\n"
                                       "  \"version\": 1,\n"
                                       "  \"devices\": {\n"
                                       "    \"a-phone\": \"opaque\",\n"
                                       "    \"pixel\": {\n"
                                       "      \"a\": {\n"
                                       "        \"b\": {},\n"
                                       "        \"y\": []\n"
                                       "      },\n"
                                       "      \"m\": -3,\n"
                                       "      \"z\": [\n"
                                       "        1,\n"
                                       "        2.5,\n"
                                       "        \"é\\\"\\\\\"\n"
                                       "      ]\n"
                                       "    }\n"
                                       "  }\n"
                                       "}");
  // The parsed reply sorts its keys again when dumped, so this checks that the values survive the
  // round trip, not the order in which they were sent.
  EXPECT_EQ(page.call("calibration_get", R"({"deviceKey":"pixel"})").dump(),
            R"({"a":{"b":{},"y":[]},"m":-3,"z":[1,2.5,"é\"\\"]})");
  EXPECT_EQ(page.call("calibration_list").dump(),
            R"({"a-phone":"opaque","pixel":{"a":{"b":{},"y":[]},"m":-3,"z":[1,2.5,"é\"\\"]}})");
  // No partial file may be left beside the store once a save has finished.
  EXPECT_FALSE(fs::exists(devices_file().string() + ".partial"));
}

TEST_F(CalibrationStores, AStoredVersionIsKeptInEitherFormAndUnknownMembersAreSkipped) {
  // The store can be an object with named members or an array holding the version and then the
  // devices. Both texts carry version 7 and the same record, so both must lead to the same file
  // after a save.
  for (const std::string_view text : {R"({"devices":{"old":1},"extra":[true],"version":7})", R"([7,{"old":1}])"}) {
    write(devices_file(), text);
    EXPECT_EQ(page.call("calibration_get", R"({"deviceKey":"old"})"), 1) << text;
    // A null payload is a record of its own. A get would answer null for it just as for an unknown
    // key, so only the file shows that it was stored.
    EXPECT_EQ(page.call("calibration_save", R"({"deviceKey":"new","payload":null})"), nullptr);
    // The save writes the object form whichever form it read, keeps 7 instead of resetting the
    // version to 1, and drops "extra".
    EXPECT_EQ(read_file(devices_file()),
              "{\n  \"version\": 7,\n  \"devices\": {\n    \"new\": null,\n    \"old\": 1\n  }\n}")
        << text;
  }
}

TEST_F(CalibrationStores, ACorruptFileReadsEmptyStaysUntouchedAndIsSetAsideBeforeAChange) {
  const std::string_view corrupt[] = {
      R"({"version":1,"devices":{"k":1})",                // cut short
      R"({"version":1})",                                 // a member missing
      R"({"version":1,"devices":{},"devices":{"k":1}})",  // a member repeated
      R"({"version":"1","devices":{"k":1}})",             // a value of the wrong type
      R"({"version":1,"devices":{"k":1}} x)",             // something after the value
      R"({"version":-1,"devices":{"k":1}})",              // no unsigned version
  };
  for (const auto text : corrupt) {
    SCOPED_TRACE(text);
    // Clears what the previous case set aside, so that the count of one below belongs to this case
    // alone. The folder does not exist yet in the first round, hence the check before listing it.
    for (const auto& aside : fs::exists(dir()) ? set_aside_files() : std::vector<fs::path>{}) fs::remove(aside);
    write(devices_file(), text);
    EXPECT_EQ(page.call("calibration_get", R"({"deviceKey":"k"})"), nullptr);
    EXPECT_EQ(page.call("calibration_list"), nlohmann::json::object());
    // The damaged text may name "k", but the store reads as empty, so there is nothing to delete
    // and no reason to write. The next line checks that the bytes are still the damaged ones.
    EXPECT_EQ(page.call("calibration_delete", R"({"deviceKey":"k"})"), nullptr);
    EXPECT_EQ(read_file(devices_file()), text);

    // The first real change starts from an empty store at version 1. Nothing is salvaged from the
    // damaged text: "k" is absent from the new file, and the old bytes survive only in the file
    // set aside.
    EXPECT_EQ(page.call("calibration_save", R"({"deviceKey":"fresh","payload":2})"), nullptr);
    EXPECT_EQ(read_file(devices_file()), "{\n  \"version\": 1,\n  \"devices\": {\n    \"fresh\": 2\n  }\n}");
    const auto aside = set_aside_files();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(read_file(aside.front()), text);
  }
}

TEST_F(CalibrationStores, DeleteRewritesOnlyWhenARecordWentAndLeavesSelectionsAlone) {
  ASSERT_EQ(page.call("calibration_save", R"({"deviceKey":"a","payload":{"requiredRotations":[90]}})"), nullptr);
  ASSERT_EQ(page.call("calibration_save", R"({"deviceKey":"b","payload":{}})"), nullptr);
  ASSERT_TRUE(page.call("profile_calibration_select", R"({"profileId":"p","deviceKey":"a"})").is_object());
  // Moving the time back by an hour makes a rewrite visible however coarse the file system's clock
  // is. Without it, a rewrite soon after the save could leave the same time.
  const auto earlier = fs::last_write_time(devices_file()) - std::chrono::hours(1);
  fs::last_write_time(devices_file(), earlier);

  EXPECT_EQ(page.call("calibration_delete", R"({"deviceKey":"unknown"})"), nullptr);
  EXPECT_EQ(fs::last_write_time(devices_file()), earlier);
  EXPECT_EQ(page.call("calibration_delete", R"({"deviceKey":"a"})"), nullptr);
  EXPECT_EQ(read_file(devices_file()), "{\n  \"version\": 1,\n  \"devices\": {\n    \"b\": {}\n  }\n}");
  // The selection still names "a" although its record is gone: deleting a device does not cascade
  // to the profiles that chose it.
  EXPECT_EQ(page.call("profile_calibration_get", R"({"profileId":"p"})")["selectedDeviceKey"], "a");
}

// Integers in "requiredRotations" are taken in their given order. When there are none, the keys of
// "orientationByRotation" that read as integers are used, in text order. In each case the manual
// rotation is the first one allowed, or 0 when the list is empty.
TEST_F(CalibrationStores, SelectTakesTheRecordsRotations) {
  struct Case {
    std::string_view record;
    std::string_view allowed;
    std::int64_t manual;
  };
  // In the second case "0" is a string and does not count, so the keys decide, and "270" sorts
  // before "90" as text: [270,90] with 270 chosen. In the fourth, 180 and -90 are the only usable
  // integers, since 18446744073709551615 exceeds the signed 64-bit range, and the keys are then
  // ignored. For keys, a single leading sign is accepted, so "+90" gives 90 and "-0" gives 0,
  // while spaces, doubled signs, a lone sign and overflow drop the key.
  const Case cases[] = {
      {R"({"requiredRotations":[0,90,270]})", "[0,90,270]", 0},
      {R"({"requiredRotations":["0"],"orientationByRotation":{"90":"a","270":"b"}})", "[270,90]", 270},
      {R"({"orientationByRotation":{"0":1,"90":1,"180":1,"270":1}})", "[0,180,270,90]", 0},
      {R"({"requiredRotations":[180,"x",1.5,18446744073709551615,-90],"orientationByRotation":{"0":1}})", "[180,-90]",
       180},
      {R"({"orientationByRotation":{"+90":1,"x":1,"9 0":1,"99999999999999999999":1,"-5":1,"":1}})", "[90,-5]", 90},
      {R"({"orientationByRotation":{"+-5":1,"-+5":1,"--5":1,"++5":1,"+":1,"-":1," 5":1,"5 ":1,"-0":1}})", "[0]", 0},
      {R"({"displayName":"Pixel"})", "[]", 0},
      {R"([1,2])", "[]", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // The device and profile keys are the same for each case, so each round replaces the record
    // and the selection of the one before.
    ASSERT_EQ(page.call("calibration_save", R"({"deviceKey":"dev","payload":)" + std::string(c.record) + "}"), nullptr);
    const auto selection = page.call("profile_calibration_select", R"({"profileId":"p1","deviceKey":"dev"})");
    EXPECT_EQ(selection["allowedManualRotations"].dump(), c.allowed);
    EXPECT_EQ(selection["manualRotation"], c.manual);
  }
}

TEST_F(CalibrationStores, TheSelectionIsStoredAndAnsweredInKeyOrder) {
  ASSERT_EQ(page.call("calibration_save", R"({"deviceKey":"dev","payload":{"requiredRotations":[0,90]}})"), nullptr);
  const auto selection = page.call("profile_calibration_select", R"({"profileId":"p1","deviceKey":"dev"})");
  const std::string stamp = selection.value("selectedAt", "");
  // The time is in UTC with exactly nine fractional digits. It differs on each run, so the test
  // takes it from the reply and builds the expected texts around it.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{9}Z)"))) << stamp;
  const std::string compact =
      R"({"allowedManualRotations":[0,90],"manualRotation":0,"mode":"autoWhenAppConnected","selectedAt":")" + stamp +
      R"(","selectedDeviceKey":"dev"})";
  // The order of keys can only be checked in the raw reply text, because the parsed object sorts
  // them itself.
  EXPECT_NE(page.last_reply().find(compact), std::string::npos) << page.last_reply();

  // 270 is not among the allowed rotations [0,90], yet it is stored as given. Only
  // "manualRotation" changes: the allowed list and the time of selection stay as the select wrote
  // them.
  EXPECT_EQ(page.call("profile_calibration_set_manual_rotation", R"({"profileId":"p1","rotation":270})"), nullptr);
  EXPECT_EQ(read_file(selections_file()), "{\n"
                                          "  \"version\": 1,\n"
                                          "  \"profiles\": {\n"
                                          "    \"p1\": {\n"
                                          "      \"allowedManualRotations\": [\n"
                                          "        0,\n"
                                          "        90\n"
                                          "      ],\n"
                                          "      \"manualRotation\": 270,\n"
                                          "      \"mode\": \"autoWhenAppConnected\",\n"
                                          "      \"selectedAt\": \"" +
                                              stamp +
                                              "\",\n"
                                              "      \"selectedDeviceKey\": \"dev\"\n"
                                              "    }\n"
                                              "  }\n"
                                              "}");
  EXPECT_EQ(page.call("profile_calibration_get", R"({"profileId":"p1"})")["manualRotation"], 270);
  EXPECT_EQ(page.call("profile_calibration_get", R"({"profileId":"other"})"), nullptr);
}

TEST_F(CalibrationStores, SelectWithoutARecordAndManualRotationWithoutASelectionChangeNothing) {
  EXPECT_EQ(page.call("profile_calibration_select", R"({"profileId":"p","deviceKey":"none"})"),
            rejected("calibration_device_missing"));
  // Without a selection for the profile this succeeds and does nothing. It must not create the
  // selections file, which the next check relies on.
  EXPECT_EQ(page.call("profile_calibration_set_manual_rotation", R"({"profileId":"p","rotation":90})"), nullptr);
  EXPECT_FALSE(fs::exists(selections_file()));
  // A profile whose value is not an object counts as having no selection. The compact text and
  // version 2 would both show a rewrite, since a save writes the indented form.
  write(selections_file(), R"({"version":2,"profiles":{"p":"not an object"}})");
  EXPECT_EQ(page.call("profile_calibration_set_manual_rotation", R"({"profileId":"p","rotation":90})"), nullptr);
  EXPECT_EQ(read_file(selections_file()), R"({"version":2,"profiles":{"p":"not an object"}})");
  // A fraction is refused while the arguments are read, not rounded to a rotation.
  const auto not_integer = page.call("profile_calibration_set_manual_rotation", R"({"profileId":"p","rotation":90.5})");
  EXPECT_TRUE(not_integer.contains("rejected")) << not_integer;
  EXPECT_TRUE(page.call("calibration_save", R"({"deviceKey":5,"payload":1})").contains("rejected"));
}

TEST_F(CalibrationStores, WriteFailuresAndAMissingFolderRejectWithTheirTexts) {
  // A plain file takes the folder's name, so creating the folder fails before any store is
  // written. It is removed again below so that the next case gets past this step and fails at the
  // write itself.
  write(temp.path() / "roaming" / kAppIdentifier, "a file where the folder should be");
  const auto blocked = page.call("calibration_save", R"({"deviceKey":"k","payload":1})");
  EXPECT_TRUE(blocked.value("rejected", "").starts_with("calibration_dir_failed: ")) << blocked;
  fs::remove(temp.path() / "roaming" / kAppIdentifier);
  fs::create_directories(devices_file());  // a folder where the file should be
  const auto unwritable = page.call("calibration_save", R"({"deviceKey":"k","payload":1})");
  EXPECT_TRUE(unwritable.value("rejected", "").starts_with("calibration_write_failed: ")) << unwritable;

  // All three variables have to go before no data folder can be found. The change holds for the
  // whole process, and the fixture sets only APPDATA again for the next test.
  unsetenv("APPDATA");
  unsetenv("XDG_DATA_HOME");
  unsetenv("HOME");
  EXPECT_EQ(page.call("calibration_list"),
            rejected("calibration_no_app_data_dir: no roaming application data folder is known"));
  // The arguments are read before the folder is looked for.
  EXPECT_EQ(page.call("calibration_get", R"({"deviceKey":5})"),
            rejected("invalid args `deviceKey` for command `calibration_get`: invalid type: integer `5`, expected a "
                     "string"));
  EXPECT_EQ(page.call("profile_calibration_get", R"({"profileId":"p"})"),
            rejected("calibration_no_app_data_dir: no roaming application data folder is known"));
}

// Each save reads the store, adds a record and writes it back. Two saves that overlapped without a
// lock would each start from the same old store, and the later write would drop the other's
// record.
TEST_F(CalibrationStores, ConcurrentSavesLoseNoRecordAndAReaderNeverSeesHalfAFile) {
  constexpr int kThreads = 8;
  constexpr int kSaves = 25;
  ASSERT_EQ(page.call("calibration_save", R"({"deviceKey":"first","payload":1})"), nullptr);
  std::atomic<bool> saving = true;
  std::atomic<int> torn_reads = 0;
  // The reader loads the file directly and counts each load that finds it unreadable. It ends only
  // once the flag is cleared, so the flag must be cleared before the join.
  std::jthread reader([&] {
    while (saving) torn_reads += load_device_store(dir()).unreadable ? 1 : 0;
  });
  std::vector<std::jthread> savers;
  for (int t = 0; t < kThreads; ++t) {
    savers.emplace_back([t] {
      for (int i = 0; i < kSaves; ++i) {
        // The handler is called directly, so the saves really run on eight threads at once instead
        // of queueing behind one page. The call carries its arguments both as text and parsed, as
        // the two must agree.
        tovix::shell::Invocation call;
        call.command = "calibration_save";
        // Thread and round make each key unique, such as "t3-17", so no save can replace another's
        // record and hide a loss.
        call.args_text = R"({"deviceKey":"t)" + std::to_string(t) + "-" + std::to_string(i) + R"(","payload":1})";
        call.args = tovix::json::parse(call.args_text).value();
        calibration_save(std::move(call));
      }
    });
  }
  // Destroying the threads joins them, so all saves are done before the reader is told to stop and
  // it has watched the whole run.
  savers.clear();
  saving = false;
  reader.join();
  EXPECT_EQ(torn_reads, 0);
  // 8 threads with 25 saves each, plus the record saved first, make 201.
  EXPECT_EQ(load_device_store(dir()).store.devices.size(), static_cast<std::size_t>(kThreads * kSaves + 1));
}

// Two programs on one data folder, each saving through its page while it reads the store back: no save fails, no
// read sees half a file, no change is lost, and the large valid store is never taken for a damaged one.
TEST(CalibrationStoresOfTwoPrograms, SaveAtOnceWithoutAFailedWriteATornReadOrAStoreSetAside) {
  constexpr int kRecords = 120;
#if defined(__SANITIZE_ADDRESS__)
  // Each save and list reads and writes the whole store, several times slower in the sanitizer build: fewer
  // rounds still put the two programs' writes side by side, within the test's limit on a busy machine.
  constexpr int kSaves = 20;
#else
  constexpr int kSaves = 60;
#endif
  tovix_lib::testing::TempDir temp;
  // Two copies run on one data folder only where its path is too long for the running copy's socket, which the
  // second start would otherwise find and hand its request to: such a folder, then.
  const fs::path roaming = temp.path() / ("roaming-" + std::string(120, 'r'));
  const fs::path dir = roaming / kAppIdentifier;
  // A store as large as a phone's records make it, so that each write takes a while.
  Store seed;
  // 120 records of 4096 letters give about 480 KiB. The letter cycles through the alphabet, so
  // neighbouring records differ.
  for (int i = 0; i < kRecords; ++i) seed.devices["seed-" + std::to_string(i)] = std::string(4096, 'a' + i % 26);
  ASSERT_TRUE(save_device_store(dir, seed));

  // Both programs get the same map, and with it the same data folder. The test's own environment
  // is left as it is.
  const std::map<std::string, std::string> env{{"NO_COLOR", "1"},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"HOME", (temp.path() / "home").string()},
                                               {"APPDATA", roaming.string()},
                                               {"LOCALAPPDATA", (temp.path() / "local").string()},
                                               {"TOVIX_WINDOW_HOST", "none"},
                                               {"TOVIX_DEVICE_MONITOR", "off"},
                                               {"TOVIX_API_BASE_URL", "http://127.0.0.1:9/api/v1"},
                                               {"TOVIX_LAN_PORT", "0"},
                                               {"TOVIX_CURSOR_PORT", "0"}};
  tovix_lib::testing::ProgramRun first(TOVIX_PROGRAM, env);
  tovix_lib::testing::ProgramRun second(TOVIX_PROGRAM, env);
  tovix_lib::testing::ProgramPage first_page(first);
  tovix_lib::testing::ProgramPage second_page(second);
  ASSERT_TRUE(first_page.connected() && second_page.connected());

  // Each thread counts into its own tally, so no lock is needed. The tallies are read only after
  // both threads have finished.
  struct Tally {
    int failed_saves = 0;
    int torn_reads = 0;
    std::string first_failure;
  };
  // Saves a record under a key of its own program, then lists the store at once to see whether
  // that record and all earlier ones are there.
  auto run = [&](tovix_lib::testing::ProgramPage& page, const std::string& name, Tally& tally) {
    for (int i = 0; i < kSaves; ++i) {
      const auto saved = page.call("calibration_save", R"({"deviceKey":")" + name + "-" + std::to_string(i) +
                                                           R"(","payload":{"taps":)" + std::to_string(i) + "}}");
      if (saved.value("ok", false) != true) {
        if (tally.failed_saves++ == 0) tally.first_failure = saved.dump();
      }
      const auto listed = page.call("calibration_list", "{}");
      // After round i the list must hold the 120 seeds and this program's i + 1 saves, so at least
      // 121 in round 0. It may hold more, because the other program adds records at the same time.
      // The checks before the size keep it from being asked of a failed reply.
      const bool whole = listed.value("ok", false) == true && listed["result"].is_object() &&
                         listed["result"].size() >= static_cast<std::size_t>(kRecords) + i + 1;
      if (!whole) {
        // A failed save is kept in preference to a bad list, since the missing record may be what
        // made the list short. The text is cut because a full list runs to hundreds of kilobytes.
        if (tally.torn_reads++ == 0 && tally.first_failure.empty()) tally.first_failure = listed.dump().substr(0, 200);
      }
    }
  };
  Tally first_tally, second_tally;
  {
    // The second program's thread is joined at the end of this block, before the tallies are
    // compared.
    std::jthread other([&] { run(second_page, "second", second_tally); });
    run(first_page, "first", first_tally);
  }
  EXPECT_EQ(first_tally.failed_saves + second_tally.failed_saves, 0)
      << first_tally.first_failure << second_tally.first_failure;
  EXPECT_EQ(first_tally.torn_reads + second_tally.torn_reads, 0)
      << first_tally.first_failure << second_tally.first_failure;
  // Both programs must end cleanly before the last load, so that nothing is still writing to the
  // store while it is counted.
  EXPECT_EQ(first.stop(SIGTERM, std::chrono::seconds(10)), 0);
  EXPECT_EQ(second.stop(SIGTERM, std::chrono::seconds(10)), 0);

  const auto loaded = load_device_store(dir);
  EXPECT_FALSE(loaded.unreadable);
  // The keys start with "seed-", "first-" or "second-" and never collide, so each save adds one:
  // 120 + 2 * 60 = 240, or 160 with the 20 rounds of the sanitizer build.
  EXPECT_EQ(loaded.store.devices.size(), static_cast<std::size_t>(kRecords + 2 * kSaves)) << "no save was lost";
  // Searches for the marker anywhere in a name, so a set-aside copy of any store in the folder
  // counts, and a failure prints the names found.
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos)
      aside.push_back(entry.path().filename());
  EXPECT_TRUE(aside.empty()) << ::testing::PrintToString(aside);
}

}  // namespace
}  // namespace tovix_lib::calibration_store

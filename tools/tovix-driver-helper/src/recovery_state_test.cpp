/*
 * Checks how a recovery point is written to disk and read back, and which folder holds such
 * points. The tests call save_state, load_state and state_dir on real files in a temporary folder
 * of their own. Successful saves are compared as text as well as by value, because the layout and
 * the null rules matter to readers of the file. Failures are told apart by error code and by the
 * start or end of the message, which shows the step that failed.
 */
#include "recovery_state.hpp"

#include <cstdlib>

#include <gtest/gtest.h>

#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"

#include "golden_file.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper::recovery_state {
namespace {

namespace fs = std::filesystem;
using driver_helper::testing::read_file;
using driver_helper::testing::TempDir;
using driver_helper::testing::write_file;

// Sets or clears an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // The old value is read before the change; in the other order the destructor would put back the
  // test's own value. An empty optional clears the variable, which is different from setting it to
  // empty text.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    old_ = environment_variable(name);
    value ? set_environment_variable(name, *value) : unset_environment_variable(name);
  }
  ~ScopedEnv() { old_ ? set_environment_variable(name_, *old_) : unset_environment_variable(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the guard; the tests pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

// Shared by several tests and by the golden file, so a change to a value here also changes the
// text expected in recovery_state.json. It leaves installed_oem_inf unset, and tests that need one
// add it.
SavedState sample_state() {
  SavedState state;
  // Seven fraction digits make the round trip below fail if saving or loading cuts the time to
  // microseconds.
  state.saved_at = *parse_iso8601("2026-05-17T08:30:12.1234567Z");
  state.instance_id = "USB\\VID_18D1&PID_4EE7&MI_00\\6&2A3B4C5D&0&0000";
  state.original.instance_id = state.instance_id;
  state.original.hardware_ids = {"USB\\VID_18D1&PID_4EE7&MI_00"};
  state.original.current_service = "WUDFWpdMtp";
  state.original.recommendation = Recommendation::recommended;
  state.original.dossier = nlohmann::json{{"schema_version", 1}, {"driver_kind", "temporary_winusb_interface"}};
  state.generated_inf_path = "C:\\Users\\me\\AppData\\Local\\Tovix\\driver-helper\\scratch\\x\\a.inf";
  nlohmann::json metadata = nlohmann::json::object();
  metadata["packageSource"] = "cloud";
  metadata["deviceName"] = "Pixel 7";
  metadata["hashes"] = nlohmann::json::array();
  state.recovery_metadata = metadata;
  return state;
}

TEST(RecoveryState, PrettyFileLayout) {
  TempDir dir;
  ASSERT_TRUE(save_state(sample_state(), dir / "state.json").has_value());
  driver_helper::testing::expect_golden("recovery_state.json", read_file(dir / "state.json"));
}

TEST(RecoveryState, SaveLoadRoundTripAndParentsCreated) {
  TempDir dir;
  // Neither "a" nor "b" exists yet, so the save succeeds only if it creates both parents.
  const fs::path path = dir / "a" / "b" / "state.json";
  SavedState state = sample_state();
  state.installed_oem_inf = "oem42.inf";
  ASSERT_TRUE(save_state(state, path).has_value());
  auto loaded = load_state(path);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(*loaded, state);

  // Two empty optionals are written differently: recovery_metadata loses its key, while
  // installed_oem_inf stays as null. Both must load back as empty, and this save also replaces the
  // file written above.
  state.recovery_metadata.reset();
  state.installed_oem_inf.reset();
  ASSERT_TRUE(save_state(state, path).has_value());
  const std::string text = read_file(path);
  EXPECT_EQ(text.find("recovery_metadata"), std::string::npos);
  EXPECT_NE(text.find("\"installed_oem_inf\": null"), std::string::npos);
  EXPECT_EQ(*load_state(path), state);
}

TEST(RecoveryState, ReadsOtherTimeFormsAndUnknownKeys) {
  TempDir dir;
  // Only three members are given, so loading also shows that the interface's other members may be
  // absent.
  const std::string original = R"({"instance_id":"I","hardware_ids":[],"compatible_ids":[]})";
  write_file(dir / "s.json", R"({"schema_version":7,"saved_at":"2026-05-17T08:30:12Z","instance_id":"I",)"
                             R"("original":)" +
                                 original + R"(,"later_key":[1],"recovery_metadata":null})");
  auto loaded = load_state(dir / "s.json");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // A version other than 1 is accepted and kept, and the save below writes 7 again.
  EXPECT_EQ(loaded->schema_version, 7u);
  EXPECT_FALSE(loaded->recovery_metadata.has_value());
  ASSERT_TRUE(save_state(*loaded, dir / "s.json").has_value());
  const std::string text = read_file(dir / "s.json");
  // Any accepted time is saved in one long form with a signed six-digit year and nine fraction
  // digits, so 08:30:12Z gains ".000000000" before the Z.
  EXPECT_NE(text.find("\"saved_at\": \"+002026-05-17T08:30:12.000000000Z\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"schema_version\": 7"), std::string::npos);
  // Unknown keys are tolerated on load but not carried along: loading and saving a file drops
  // them.
  EXPECT_EQ(text.find("later_key"), std::string::npos);

  // The offset must survive: 10:30:12+02:00 is saved with its own hour and offset, not turned into
  // 08:30:12Z.
  write_file(
      dir / "o.json",
      R"({"schema_version":1,"saved_at":"2026-05-17T10:30:12+02:00","instance_id":"I","original":)" + original + "}");
  ASSERT_TRUE(save_state(*load_state(dir / "o.json"), dir / "o.json").has_value());
  EXPECT_NE(read_file(dir / "o.json").find("\"+002026-05-17T10:30:12.000000000+02:00\""), std::string::npos);
}

TEST(RecoveryState, LoadFailures) {
  TempDir dir;
  struct Case {
    std::string content;
    const char* code;
    const char* message_start;
  };
  // An empty message_start matches any message, so those rows check the code alone. The row with
  // the byte 0xff must stay last, because the check after the loop loads the file it leaves
  // behind.
  const std::vector<Case> cases = {
      {"", "state_decode", "EOF while parsing a value at line 1 column 0"},
      {R"({"schema_version":1,"saved_at":"2026-05-17T08:30:12Z","instance_id":"I"})", "state_decode",
       "missing field `original` at line 1"},
      {R"({"schema_version":1,"schema_version":1})", "state_decode", "duplicate field `schema_version`"},
      {R"([])", "state_decode", "invalid type: sequence, expected struct SavedState"},
      {R"({"schema_version":-1})", "state_decode", "invalid value: integer `-1`, expected u32"},
      {R"({"schema_version":1,"saved_at":"yesterday"})", "state_decode", ""},
      {"{} x", "state_decode", "trailing characters"},
      {"{\"instance_id\":\"\xff\"}", "state_missing", ""},
  };
  for (const auto& c : cases) {
    write_file(dir / "s.json", c.content);
    auto loaded = load_state(dir / "s.json");
    ASSERT_FALSE(loaded.has_value()) << c.content;
    EXPECT_EQ(loaded.error().code, c.code) << c.content;
    EXPECT_TRUE(loaded.error().message.starts_with(c.message_start)) << loaded.error().message;
  }
  // Text that is not UTF-8 counts as a failed read, not a failed decode, hence state_missing
  // although the file exists.
  EXPECT_TRUE(load_state(dir / "s.json").error().message.ends_with("stream did not contain valid UTF-8"));
  auto missing = load_state(dir / "missing.json");
  EXPECT_EQ(missing.error().code, "state_missing");
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;
  EXPECT_EQ(load_state(dir.path()).error().code, "state_missing");  // a folder cannot be read as text
}

TEST(RecoveryState, SaveRefusesToFollowALinkAndReportsFolderFailures) {
  TempDir dir;
  write_file(dir / "victim", "keep");
  // The link's target exists and can be written, so a save that followed the link would succeed
  // and replace "keep".
  fs::create_symlink(dir / "victim", dir / "state.json");
  auto saved = save_state(sample_state(), dir / "state.json");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error().code, "state_io");
  EXPECT_TRUE(saved.error().message.starts_with("write ")) << saved.error().message;
  EXPECT_EQ(read_file(dir / "victim"), "keep");

  // A regular file stands where a folder is needed, so the save fails while creating parents,
  // before it reaches the write step; the message prefix tells the two apart.
  write_file(dir / "file", "x");
  auto under_file = save_state(sample_state(), dir / "file" / "state.json");
  EXPECT_EQ(under_file.error().code, "state_io");
  EXPECT_TRUE(under_file.error().message.starts_with("create_dir_all ")) << under_file.error().message;
}

TEST(RecoveryState, StateDirFollowsTheApplicationDataVariables) {
  TempDir dir;
  {
    // With both variables set, LOCALAPPDATA wins. The guards end with each block, so no block
    // inherits the settings of the one before.
    ScopedEnv local("LOCALAPPDATA", (dir / "local").string()), roaming("APPDATA", (dir / "roaming").string());
    EXPECT_EQ(*state_dir(), dir / "local" / "Tovix" / "driver-helper");
    EXPECT_TRUE(fs::is_directory(dir / "local" / "Tovix" / "driver-helper"));
  }
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt), roaming("APPDATA", (dir / "roaming").string());
    EXPECT_EQ(*state_dir(), dir / "roaming" / "Tovix" / "driver-helper");
  }
  {
    ScopedEnv local("LOCALAPPDATA", std::nullopt), roaming("APPDATA", std::nullopt),
        xdg("XDG_DATA_HOME", (dir / "xdg").string());
    EXPECT_EQ(*state_dir(), dir / "xdg" / "Tovix" / "driver-helper");
  }
  {
    // HOME is cleared as well, so that no fallback is left and the error is reached.
    ScopedEnv local("LOCALAPPDATA", std::nullopt), roaming("APPDATA", std::nullopt), xdg("XDG_DATA_HOME", std::nullopt),
        home("HOME", std::nullopt);
    EXPECT_EQ(state_dir().error(), (Error{"no_appdata", "LOCALAPPDATA / APPDATA not set"}));
  }
}

TEST(RecoveryState, ANamedStateDirIsTakenOnlyInItsOwnPlainForm) {
  TempDir dir;
  const fs::path good = dir / "user" / "Tovix" / "driver-helper";
  auto made = state_dir(good.string());
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(*made, good);
  EXPECT_TRUE(fs::is_directory(good));

  // The target behind the link is a real folder with the right last name, so the refusal of the
  // linked path cannot come from a missing folder.
  fs::create_directories(dir / "system" / "driver-helper");
  fs::create_directories(dir / "linked");
  fs::create_directory_symlink(dir / "system", dir / "linked" / "Tovix");
  // In order: a relative path, a wrong last part, a trailing separator, a ".." step, a wrong
  // parent name, the root, and a path through a link. The fourth leads to the same folder as the
  // accepted one, so the spelling itself is what counts.
  for (const std::string& named :
       {std::string("Tovix/driver-helper"), (dir / "user" / "Tovix").string(),
        (dir / "user" / "Tovix" / "driver-helper" / "").string(),
        (dir / "user" / ".." / "user" / "Tovix" / "driver-helper").string(), (dir / "other" / "driver-helper").string(),
        std::string("/"), (dir / "linked" / "Tovix" / "driver-helper").string()}) {
    auto refused = state_dir(named);
    ASSERT_FALSE(refused.has_value()) << named;
    EXPECT_EQ(refused.error().code, "state_dir_refused") << named;
  }
  EXPECT_FALSE(fs::exists(dir / "other")) << "nothing is made for a refused folder";
}

}  // namespace
}  // namespace tovix::driver_helper::recovery_state

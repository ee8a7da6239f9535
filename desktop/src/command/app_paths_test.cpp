/*
 * Checks how the data, journal and log folders follow from an environment lookup, and how the
 * files of an earlier journal folder are taken over. The folder tests mostly pass a lookup backed
 * by a map, so they need no change to the process environment. The one that goes through
 * process_env() sets real variables and clears them before its first assertion. The tests that
 * touch files work inside a TempDir of their own.
 */
#include "command/app_paths.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"

namespace tovix_lib {
namespace {

namespace fs = std::filesystem;

// The map is moved into the closure, so the lookup owns its values and stays usable after this
// call returns. A name that is not in the map gives nullopt, as an unset variable would.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

// The folders are made first because an ofstream does not create them. The temporary stream is
// closed at the end of its statement, so the text can be read back right after the call.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// A file that cannot be opened reads as empty text, so comparing with non-empty text also shows
// that the file exists.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(AppPaths, FoldersFollowTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> app_data;
    fs::path earlier;
  };
  const fs::path tmp = fs::temp_directory_path();
  // Without APPDATA the system's own folder is taken: the cases of each system are in linux/ and windows/.
  const Case cases[] = {
      {{{"APPDATA", "/r"}, {"LOCALAPPDATA", "/l"}, {"HOME", "/h"}}, "/r/com.wexlo.tovix", "/l/Tovix/diagnostics"},
      {{{"APPDATA", "/r"}, {"HOME", "/h"}}, "/r/com.wexlo.tovix", "/r/Tovix/diagnostics"},
  };
  // In the second case LOCALAPPDATA is missing, so the earlier journal is looked for under
  // APPDATA, "/r/Tovix/diagnostics", although HOME is set too.
  for (const Case& c : cases) {
    const auto env = env_of(c.env);
    EXPECT_EQ(app_data_dir(env), c.app_data);
    EXPECT_EQ(earlier_journal_dir(env), c.earlier);
  }
  EXPECT_EQ(journal_dir(fs::path("/r/com.wexlo.tovix")), fs::path("/r/com.wexlo.tovix/diagnostics"));
  // Without a data folder the journal goes to "diagnostics" directly under the temporary folder.
  EXPECT_EQ(journal_dir(std::nullopt), tmp / "diagnostics");
  EXPECT_EQ(log_dir("/r/com.wexlo.tovix"), fs::path("/r/com.wexlo.tovix/logs"));
}

// A user whose name is Chinese: the environment's folders, in UTF-8, reach the data folder, its lock and its logs.
TEST(AppPaths, AUsersNameInChineseReachesTheDataFolderAndItsLock) {
  tovix::testing::TempDir dir;
  const std::string roaming = tovix::path_text(dir.path()) + "/张伟/AppData/Roaming";
  const std::string local = tovix::path_text(dir.path()) + "/张伟/AppData/Local";
  const fs::path app_data = tovix::path_from_text(roaming) / "com.wexlo.tovix";
  tovix::set_environment_variable("APPDATA", roaming);
  tovix::set_environment_variable("LOCALAPPDATA", local);
  const auto found = app_data_dir(process_env());
  const auto found_local = local_data_root(process_env());
  // Cleared before any assertion: a failing ASSERT leaves the test at once and would otherwise
  // leave both variables set for later tests in this process.
  tovix::unset_environment_variable("APPDATA");
  tovix::unset_environment_variable("LOCALAPPDATA");
  ASSERT_EQ(found, app_data);
  EXPECT_EQ(found_local, tovix::path_from_text(local));
  fs::create_directories(app_data);
  const auto lock = lock_installation(app_data);
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_TRUE(fs::is_directory(app_data / "installation"));
}

TEST(AppPaths, EarlierJournalFilesAreCopiedOnlyWhenMissing) {
  tovix::testing::TempDir dir;
  const fs::path earlier = dir.path() / "old";
  const fs::path journal = dir.path() / "new" / "diagnostics";
  write_file(earlier / "driver-events.jsonl", "old journal\n");
  write_file(earlier / "export-20250101.json", "export");
  write_file(earlier / "export-20250101.json.bak", "never");
  write_file(earlier / "notes.txt", "never");
  // A folder whose name looks like an export file, to show that the name alone does not get an
  // entry copied.
  fs::create_directories(earlier / "export-folder.json");
  // The text differs from the earlier file's, so an overwrite would show in the first check below.
  write_file(journal / "driver-events.jsonl", "current journal\n");

  adopt_earlier_journal(earlier, journal);

  EXPECT_EQ(read_file(journal / "driver-events.jsonl"), "current journal\n");
  EXPECT_EQ(read_file(journal / "export-20250101.json"), "export");
  EXPECT_FALSE(fs::exists(journal / "export-20250101.json.bak"));
  EXPECT_FALSE(fs::exists(journal / "notes.txt"));
  EXPECT_FALSE(fs::exists(journal / "export-folder.json"));
  EXPECT_TRUE(fs::exists(earlier / "driver-events.jsonl"));  // the earlier files stay where they were
}

TEST(AppPaths, NothingHappensWithoutAnEarlierFolderOrWhenBothAreOne) {
  tovix::testing::TempDir dir;
  adopt_earlier_journal(dir.path() / "missing", dir.path() / "journal");
  EXPECT_FALSE(fs::exists(dir.path() / "journal"));  // not even created

  // With the same folder as source and target, the file must keep its content.
  write_file(dir.path() / "same" / "driver-events.jsonl", "x");
  adopt_earlier_journal(dir.path() / "same", dir.path() / "same");
  EXPECT_EQ(read_file(dir.path() / "same" / "driver-events.jsonl"), "x");
}

}  // namespace
}  // namespace tovix_lib

// The helper run as a real child process: exit statuses, the response file, standard error, the log filter.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "golden_file.hpp"
#include "helper_process.hpp"
#include "test_files.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;
using testing::build_phone_tree;
using testing::json_lines;
using testing::read_file;
using testing::run_helper;
using testing::TempDir;
using testing::write_file;

TEST(HelperProcess, InspectOverASysfsTreeMatchesTheGoldenAnswer) {
  TempDir dir;
  build_phone_tree(dir / "devices");
  // The root variable points the helper at the tree built here, so the USB devices of the machine
  // running the test cannot change the answer.
  const auto run = run_helper({"inspect", "--vid", "18d1", "--trace-id", "trace-7"},
                              {{"TOVIX_USB_SYSFS_ROOT", (dir / "devices").string()}});
  EXPECT_EQ(run.status, 0);
  // The answer ends with a line feed that the golden comparison leaves out. The assertion stops
  // the test first if it is missing, or the cut below would drop a real character.
  ASSERT_TRUE(run.out.ends_with("\n"));
  testing::expect_golden("inspect_sysfs.json", run.out.substr(0, run.out.size() - 1));
}

TEST(HelperProcess, ResponseFileIsWrittenFirstAndMatchesStandardOutput) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    std::string path;
    int status;
  };
  const std::string ok = (dir / "ok.json").string(), failed = (dir / "failed.json").string(),
                    later = (dir / "later.json").string();
  // The option is taken before the subcommand, after it, and joined to its value with an equals
  // sign. The last two commands fail with status 1, so an error answer must reach the file as
  // well.
  const std::vector<Case> cases = {
      {{"--response-file", ok, "status"}, ok, 0},
      {{"inspect", "--response-file", failed, "--trace-id", "t"}, failed, 1},
      {{"restore", "--state-file", "s.json", "--response-file=" + later}, later, 1},
  };
  for (const auto& c : cases) {
    // Nothing creates "none", so inspect has no tree to read and fails.
    const auto run = run_helper(c.args, {{"TOVIX_USB_SYSFS_ROOT", (dir / "none").string()}});
    EXPECT_EQ(run.status, c.status) << run.out;
    const std::string& path = c.path;
    ASSERT_TRUE(fs::exists(path)) << path;
    // The file holds the same bytes as standard output except for the final line feed.
    EXPECT_EQ(read_file(path) + "\n", run.out);
    EXPECT_EQ(json_lines(run.out).at(0)["ok"], c.status == 0);
  }
}

TEST(HelperProcess, UnwritableResponseFilesAreReportedOnStandardError) {
  TempDir dir;
  write_file(dir / "existing.json", "old");
  write_file(dir / "victim", "keep");
  fs::create_symlink(dir / "victim", dir / "link.json");
  // Three refusals: a parent folder that does not exist, a file already there, and a symbolic link
  // to an existing file.
  for (const auto& path : {dir / "missing" / "r.json", dir / "existing.json", dir / "link.json"}) {
    const auto run = run_helper({"status", "--response-file", path.string()});
    // Failing to write the file does not fail the command: the status stays 0 and the answer still
    // goes to standard output.
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with(R"({"ok":true,"data":{"kind":"status")")) << run.out;
    bool reported = false;
    for (const auto& line : json_lines(run.err)) {
      // Standard error may carry other lines too, so the report is recognised by its "path" key,
      // and the flag catches a run that has none.
      if (line.contains("path")) {
        reported = true;
        EXPECT_EQ(line.size(), 3u);
        EXPECT_EQ(line.begin().key(), "level");
        EXPECT_EQ(line["level"], "error");
        EXPECT_TRUE(line["message"].get<std::string>().starts_with("write response file failed: "));
        EXPECT_EQ(line["path"], path.string());
      }
    }
    EXPECT_TRUE(reported) << path << ": " << run.err;
  }
  // The helper neither creates the missing folder nor replaces a file, directly or through the
  // link.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(read_file(dir / "existing.json"), "old");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

TEST(HelperProcess, ParserRunsPrintNoAnswer) {
  TempDir dir;
  const std::string response = (dir / "r.json").string();
  // The cases are bind with nothing after it, an option given twice, an unknown command, and no
  // arguments at all.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--response-file", response, "bind"},
           {"--response-file", response, "status", "--trace-id", "a", "--trace-id", "b"},
           {"--response-file", response, "nonsense"},
           {}}) {
    const auto run = run_helper(args);
    EXPECT_EQ(run.status, 2);
    EXPECT_TRUE(run.out.empty()) << run.out;
    EXPECT_FALSE(run.err.empty());
  }
  // Three of the runs named this path before their mistake, so one check after the loop covers
  // them all.
  EXPECT_FALSE(fs::exists(response));

  const auto help = run_helper({"help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: tovix-driver-helper"), std::string::npos);
  const auto version = run_helper({"--version"});
  EXPECT_EQ(version.status, 0);
  // The whole text is compared, so a change of version has to be made here too.
  EXPECT_EQ(version.out, "tovix-driver-helper 0.10.1101\n");
}

TEST(HelperProcess, LogLinesFollowTheFilter) {
  TempDir dir;
  build_phone_tree(dir / "devices");
  const std::map<std::string, std::optional<std::string>> base = {{"TOVIX_USB_SYSFS_ROOT", (dir / "devices").string()}};
  // Each run starts from a fresh copy of the base environment. No value (std::nullopt) and an
  // empty string are different cases: the first gives the default filter, the second silences the
  // log.
  auto with = [&](std::optional<std::string> filter) {
    auto env = base;
    env["SPDLOG_LEVEL"] = std::move(filter);
    return run_helper({"inspect"}, env);
  };

  const auto defaults = with(std::nullopt);
  EXPECT_EQ(defaults.status, 0);
  const auto lines = json_lines(defaults.err);
  ASSERT_FALSE(lines.empty()) << "the helper's own debug lines pass the default filter";
  const auto& line = lines.front();
  std::vector<std::string> keys;
  for (const auto& [key, value] : line.items()) keys.push_back(key);
  // This order is not alphabetical, so json_lines has to keep the keys as written; a sorting JSON
  // type would put "fields" first.
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamp", "level", "fields", "target"}));
  EXPECT_EQ(line["level"], "DEBUG");
  EXPECT_EQ(line["target"], "tovix_driver_helper::enumerate");
  EXPECT_EQ(line["fields"].begin().key(), "message");
  EXPECT_EQ(line["fields"]["count"], 2);
  // The time differs on every run, so only the length is compared: 27 characters, with six digits
  // of fraction and a closing Z.
  EXPECT_EQ(line["timestamp"].get<std::string>().size(), std::string("2026-05-17T08:30:12.123456Z").size());

  EXPECT_FALSE(json_lines(with("=,=nonsense").err).empty()) << "an unparsable filter falls back to the default";
  EXPECT_TRUE(with("warn").err.empty());
  EXPECT_TRUE(with("").err.empty());
  // The filter affects standard error alone; the answer is identical with and without log lines.
  EXPECT_EQ(with("warn").out, defaults.out);
}

}  // namespace
}  // namespace tovix::driver_helper

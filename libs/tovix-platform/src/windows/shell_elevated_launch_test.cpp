// The shell's "runas" under Wine, which elevates without a prompt: the program started gets its arguments as they
// were given (spaces, quotes, backslashes, non-ASCII) and its working folder, answers through a response file as
// the driver helper does, and is stopped at the deadline of a run.

#include <windows.h>
#include <shellapi.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/platform/elevated_launch.hpp"
#include "windows/command_line.hpp"

namespace tovix::platform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const wchar_t* kChildFlag = L"--tovix-test-elevated-child";

std::vector<std::wstring> split(const std::wstring& line) {
  int count = 0;
  wchar_t** split = CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> arguments(split, split + count);
  LocalFree(split);
  return arguments;
}

// The started program: `kChildFlag RESPONSE_FILE SECONDS ARGS...` writes whether it is elevated, its working folder
// and its arguments, one a line, into the response file, then stays SECONDS.
[[maybe_unused]] const bool kChildRan = [] {
  const auto arguments = split(GetCommandLineW());
  if (arguments.size() < 3 || arguments[1] != kChildFlag) return false;
  std::wstring lines = std::to_wstring(make_process_elevation_probe()->is_elevated()) + L"\n";
  lines += fs::current_path().wstring() + L"\n";
  for (std::size_t i = 4; i < arguments.size(); ++i) lines += L"[" + arguments[i] + L"]\n";
  std::ofstream(fs::path(arguments[2]), std::ios::binary) << path_text(fs::path(lines));
  Sleep(std::stoul(arguments[3]) * 1000);
  std::_Exit(0);
}();

// Wine gives every program an elevated token: a probe that says otherwise makes the launcher take "runas".
class NotElevated final : public ElevationProbe {
 public:
  bool is_elevated() override { return false; }
};

fs::path this_program() {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  return program;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(CommandLine, EveryArgumentComesBackAsItWasGiven) {
  const std::vector<std::string> arguments = {"plain",
                                              "",
                                              "two words",
                                              "tab\there",
                                              R"(say "hi")",
                                              R"(C:\dir\)",
                                              R"(C:\dir with space\)",
                                              R"(a\\"b)",
                                              R"(\\server\share)",
                                              "中文 路径",
                                              "--response-file=C:\\Temp\\x.json"};
  const auto line = win32::command_line_of(arguments);
  const auto back = split(L"program.exe " + line);
  ASSERT_EQ(back.size(), arguments.size() + 1) << path_text(fs::path(line));
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(path_text(fs::path(back[i + 1])), arguments[i]);
  EXPECT_EQ(win32::command_line_of({"plain", R"(C:\no\quotes)"}), LR"(plain C:\no\quotes)");
}

TEST(ShellElevatedLaunch, TheProgramRunsElevatedWithItsArgumentsAndAnswersThroughItsFile) {
  tovix::testing::TempDir dir;
  const fs::path response = dir / "tovix-driver-helper-answer.json";
  auto launcher = make_elevated_launcher(nullptr, std::make_shared<NotElevated>());
  const std::vector<std::string> given = {"bind", "--inf", R"(C:\Temp\with space\tovix.inf)", R"(say "hi")", "中文"};
  std::vector<std::string> arguments = {path_text(fs::path(kChildFlag)), path_text(response), "0"};
  arguments.insert(arguments.end(), given.begin(), given.end());
  auto ran = launcher->run({this_program(), arguments, dir.path(), false}, 20s);
  ASSERT_TRUE(ran) << ran.error().description;
  std::string expected = "1\n" + path_text(dir.path()) + "\n";
  for (const auto& argument : given) expected += "[" + argument + "]\n";
  EXPECT_EQ(read_text(response), expected);
}

TEST(ShellElevatedLaunch, ARunPastItsDeadlineIsStoppedAndAMissingProgramFails) {
  tovix::testing::TempDir dir;
  auto launcher = make_elevated_launcher(nullptr, std::make_shared<NotElevated>());
  const auto started = std::chrono::steady_clock::now();
  auto ran = launcher->run(
      {this_program(), {path_text(fs::path(kChildFlag)), path_text(dir / "answer.json"), "60"}, dir.path(), false},
      500ms);
  ASSERT_FALSE(ran);
  EXPECT_EQ(ran.error().kind, ElevatedLaunchError::Kind::timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);

  auto missing = launcher->launch({dir / "no-such-program.exe", {}, std::nullopt, false});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ElevatedLaunchError::Kind::failed);
  EXPECT_EQ(missing.error().system_code, ERROR_FILE_NOT_FOUND) << missing.error().description;
  EXPECT_NE(missing.error().description.find("ShellExecuteExW failed: "), std::string::npos);
}

}  // namespace
}  // namespace tovix::platform

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include "tovix/base/clock.hpp"
#include "tovix/base/win32_text.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {
namespace {

// The child of these tests is this test program, started again with TOVIX_RUNNER_CHILD naming what it does: it acts
// before any test runs and ends.
constexpr const char* kChildRole = "TOVIX_RUNNER_CHILD";

void write_all(DWORD which, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

bool act_as_child_when_asked() {
  const std::string role = variable(kChildRole);
  if (role == "(unset)") return false;
  if (role == "echo") {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) write_all(STD_OUTPUT_HANDLE, tovix::win32::utf8(arguments[i]) + "\n");
    write_all(STD_OUTPUT_HANDLE, "shown=" + variable("TOVIX_RUNNER_SHOWN") + "\n");
    write_all(STD_OUTPUT_HANDLE, "removed=" + variable("TOVIX_RUNNER_REMOVED") + "\n");
    write_all(STD_ERROR_HANDLE, "to the error stream");
    ExitProcess(static_cast<UINT>(std::atoi(variable("TOVIX_RUNNER_EXIT").c_str())));
  }
  if (role == "flood") {
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) write_all(STD_OUTPUT_HANDLE, block);
    ExitProcess(0);
  }
  if (role == "hang") Sleep(INFINITE);
  ExitProcess(99);
}
[[maybe_unused]] const bool kIsChild = act_as_child_when_asked();

std::filesystem::path runner_test_program() {
  wchar_t path[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, path, static_cast<DWORD>(std::size(path)));
  return path;
}

ProcessRequest child(std::string role, std::vector<std::string> arguments = {}) {
  ProcessRequest request(runner_test_program(), std::move(arguments));
  request.environment[kChildRole] = std::move(role);
  return request;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

TEST(Win32ProcessRunner, EachArgumentReachesTheProgramUnchanged) {
  const std::vector<std::string> arguments = {
      "plain",     "with space", "", R"(a"quote)", R"(trailing\)", R"(back\\"slash)", R"(C:\Program Files\x\)",
      "tab\there", "用户名"};
  auto run = make_process_runner()->run(child("echo", arguments));
  ASSERT_TRUE(run) << run.error();
  auto lines = lines_of(run->stdout_bytes);
  ASSERT_EQ(lines.size(), arguments.size() + 2) << run->stdout_bytes;
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(lines[i], arguments[i]) << "argument " << i;
}

TEST(Win32ProcessRunner, GivesTheExitStatusBothOutputsAndTheChangedEnvironment) {
  SetEnvironmentVariableW(L"TOVIX_RUNNER_REMOVED", L"ours");
  _putenv("TOVIX_RUNNER_REMOVED=ours");
  auto request = child("echo");
  request.environment["TOVIX_RUNNER_EXIT"] = "-2";
  request.environment["tovix_runner_shown"] = "set for the child";
  request.environment["TOVIX_RUNNER_REMOVED"] = std::nullopt;
  auto run = make_process_runner()->run(request);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->exit_code, -2);
  EXPECT_FALSE(run->signal);
  EXPECT_EQ(run->stdout_bytes, "shown=set for the child\nremoved=(unset)\n");
  EXPECT_EQ(run->stderr_bytes, "to the error stream");
}

TEST(Win32ProcessRunner, HandsTheOutputOverAsItComesWhenAsked) {
  auto request = child("flood");
  std::size_t handed = 0;
  request.on_stdout = [&](std::string_view piece) { handed += piece.size(); };
  int started_pid = 0;
  request.on_started = [&](int pid) { started_pid = pid; };
  auto run = make_process_runner()->run(request);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(handed, 16u * 64 * 1024);
  EXPECT_TRUE(run->stdout_bytes.empty());
  EXPECT_NE(started_pid, 0);
}

TEST(Win32ProcessRunner, EndsAProgramThatOverrunsItsDeadlineOrItsOutputLimit) {
  auto hanging = child("hang");
  hanging.deadline = std::chrono::milliseconds(500);
  const auto started = system_clock().now();
  auto late = make_process_runner()->run(hanging);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "process_timeout");
  EXPECT_LT(system_clock().now() - started, std::chrono::seconds(10));

  auto flooding = child("flood");
  flooding.output_limit = 100'000;
  auto large = make_process_runner()->run(flooding);
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().code, "output_too_large");
}

TEST(Win32ProcessRunner, RefusesARelativePathAndReportsAMissingProgram) {
  auto relative = make_process_runner()->run(ProcessRequest("cmd.exe", {}));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, "spawn_failed");

  auto missing = make_process_runner()->run(
      ProcessRequest(runner_test_program().parent_path() / "no-such-program.exe", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "spawn_failed");
  EXPECT_EQ(missing.error().os_error, ERROR_FILE_NOT_FOUND) << missing.error();
}

}  // namespace
}  // namespace tovix::platform

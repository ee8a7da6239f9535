/*
 * Checks the process runner against real child processes. The same executable plays both sides:
 * child() builds a request that starts it again with a role in its environment, and the
 * initializer of kIsChild plays that role and exits before main runs. The tests then compare exit
 * status, output, errors and process lifetimes with what the role does. Roles and tests agree on
 * variable names, output text and sizes, so both must change together.
 */
#include <windows.h>

#include <shellapi.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tovix/base/clock.hpp"
#include "tovix/base/win32_text.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::platform {
namespace {

// The child of these tests is this test program, started again with TOVIX_RUNNER_CHILD naming what it does: it acts
// before any test runs and ends.
constexpr const char* kChildRole = "TOVIX_RUNNER_CHILD";

// Writes past the C runtime's streams, so no newline becomes CR LF and nothing is left buffered
// when ExitProcess ends the child.
void write_all(DWORD which, std::string_view bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "(unset)";
}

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

// Starts a program that hangs through a runner of its own, on a thread of its own, and one detached; names both
// ("child=", "detached="), waits until it is told to go on (the event TOVIX_RUNNER_GO) and ends.
[[noreturn]] void leave_children_behind() {
  // This run does not return while its child hangs, so it needs its own thread; ExitProcess later
  // cuts it off mid-wait.
  std::thread([] {
    auto hanging = child("hang");
    hanging.on_started = [](int pid) { write_all(STD_OUTPUT_HANDLE, "child=" + std::to_string(pid) + "\n"); };
    (void)make_process_runner()->run(hanging);
  }).detach();
  auto detached = child("hang");
  detached.detached = true;
  detached.on_started = [](int pid) { write_all(STD_OUTPUT_HANDLE, "detached=" + std::to_string(pid) + "\n"); };
  (void)make_process_runner()->run(detached);
  HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, tovix::win32::wide(variable("TOVIX_RUNNER_GO")).c_str());
  // Holds this process until the test has opened both children by pid; the limit ends it even if
  // the event is never set.
  WaitForSingleObject(go, 30'000);
  ExitProcess(0);
}

bool act_as_child_when_asked() {
  const std::string role = variable(kChildRole);
  if (role == "(unset)") return false;
  if (role == "parent") leave_children_behind();
  if (role == "echo") {
    int count = 0;
    // Parses the raw UTF-16 command line, since main's arguments are not at hand this early; index
    // 0 is the program itself.
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) write_all(STD_OUTPUT_HANDLE, tovix::win32::utf8(arguments[i]) + "\n");
    write_all(STD_OUTPUT_HANDLE, "shown=" + variable("TOVIX_RUNNER_SHOWN") + "\n");
    write_all(STD_OUTPUT_HANDLE, "removed=" + variable("TOVIX_RUNNER_REMOVED") + "\n");
    write_all(STD_ERROR_HANDLE, "to the error stream");
    // Without the variable atoi reads "(unset)" as 0; "-2" travels as 0xFFFFFFFE and must come
    // back as -2.
    ExitProcess(static_cast<UINT>(std::atoi(variable("TOVIX_RUNNER_EXIT").c_str())));
  }
  if (role == "flood") {
    const std::string block(64 * 1024, 'x');
    for (int i = 0; i < 16; ++i) write_all(STD_OUTPUT_HANDLE, block);
    ExitProcess(0);
  }
  if (role == "hang") Sleep(INFINITE);
  // An unknown role must not return, or the child would run the tests and start children of its
  // own.
  ExitProcess(99);
}
[[maybe_unused]] const bool kIsChild = act_as_child_when_asked();

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Keeps empty lines, which the empty argument needs, and drops text after the last newline:
  // "a\n\nb" gives "a" and "".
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
  // The echo role adds the "shown=" and "removed=" lines, so 9 arguments give 11 lines.
  ASSERT_EQ(lines.size(), arguments.size() + 2) << run->stdout_bytes;
  for (std::size_t i = 0; i < arguments.size(); ++i) EXPECT_EQ(lines[i], arguments[i]) << "argument " << i;
}

TEST(Win32ProcessRunner, GivesTheExitStatusBothOutputsAndTheChangedEnvironment) {
  // Set in the system's block and through the C runtime, so "(unset)" in the child proves that
  // nullopt removed it.
  SetEnvironmentVariableW(L"TOVIX_RUNNER_REMOVED", L"ours");
  _putenv("TOVIX_RUNNER_REMOVED=ours");
  auto request = child("echo");
  request.environment["TOVIX_RUNNER_EXIT"] = "-2";
  // Lower case here, upper case in the child: Windows matches variable names without regard to
  // case.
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
  // The flood role writes 16 blocks of 65,536 bytes, 1,048,576 in all.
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

// A program of ours that ends while a child it started still runs: the child ends with it, the detached one (an
// installer that must outlive us) does not.
TEST(Win32ProcessRunner, NoChildOutlivesTheProgramThatStartedItButADetachedOne) {
  // The process id in the name keeps test programs running side by side from sharing an event.
  const std::wstring go_name = L"Local\\tovix-runner-go-" + std::to_wstring(GetCurrentProcessId());
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, go_name.c_str());
  ASSERT_NE(go, nullptr);
  auto parent = child("parent");
  parent.environment["TOVIX_RUNNER_GO"] = tovix::win32::utf8(go_name);
  parent.deadline = std::chrono::seconds(30);
  std::string said;
  HANDLE children[2] = {nullptr, nullptr};  // the child, the detached one
  parent.on_stdout = [&](std::string_view piece) {
    // Pieces may split anywhere, so text is gathered and a pid read only once its newline is
    // there: "child=12" then "34\n" gives 1234, never 12.
    said += piece;
    for (int which = 0; which < 2; ++which) {
      const std::string key = which == 0 ? "child=" : "detached=";
      const auto at = said.find(key);
      if (children[which] != nullptr || at == std::string::npos || said.find('\n', at) == std::string::npos) continue;
      const auto pid = static_cast<DWORD>(std::stoul(said.substr(at + key.size())));
      // Opened while the parent still waits; the open handle keeps the pid from being reused, so
      // the later waits concern the right process.
      children[which] = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, pid);
    }
    if (children[0] != nullptr && children[1] != nullptr) SetEvent(go);
  };
  auto run = make_process_runner()->run(parent);
  ASSERT_TRUE(run) << run.error();
  ASSERT_NE(children[0], nullptr) << said;
  ASSERT_NE(children[1], nullptr) << said;
  // The child may end slightly after its parent, hence a real wait; the detached one is only
  // polled afterwards.
  EXPECT_EQ(WaitForSingleObject(children[0], 10'000), WAIT_OBJECT_0) << "the child outlived its parent";
  EXPECT_EQ(WaitForSingleObject(children[1], 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the detached one ended";
  // The detached process would hang forever, so the test must end it.
  for (HANDLE process : children) {
    TerminateProcess(process, 0);
    CloseHandle(process);
  }
  CloseHandle(go);
}

TEST(Win32ProcessRunner, RefusesARelativePathAndReportsAMissingProgram) {
  // A search of the system folders would find cmd.exe, so failure shows none took place.
  auto relative = make_process_runner()->run(ProcessRequest("cmd.exe", {}));
  ASSERT_FALSE(relative);
  EXPECT_EQ(relative.error().code, "spawn_failed");

  // The folder exists and only the file is absent, which gives ERROR_FILE_NOT_FOUND rather than a
  // path error.
  auto missing = make_process_runner()->run(
      ProcessRequest(runner_test_program().parent_path() / "no-such-program.exe", {}));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "spawn_failed");
  EXPECT_EQ(missing.error().os_error, ERROR_FILE_NOT_FOUND) << missing.error();
}

}  // namespace
}  // namespace tovix::platform

#pragma once
// This test program started once more as a process of its own, with one variable added to its environment, for the
// cases that need a second program (a later start, the next run). The test file reads the variable in a static
// initializer, before main (a fork that went on running C++ could inherit a lock another thread held), does its part
// and exits with a status that says how it went. Texts are UTF-8.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
extern char** environ;
#endif

namespace tovix::testing {

#ifdef _WIN32

// The program's exit status; -1 when it could not be started or has not ended within half a minute.
inline int run_again(const std::string& variable, const std::string& value) {
  std::vector<wchar_t> environment;
  if (wchar_t* inherited = GetEnvironmentStringsW()) {
    for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1)
      environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
    FreeEnvironmentStringsW(inherited);
  }
  const std::wstring added = std::filesystem::path(std::u8string(variable.begin(), variable.end())).wstring() + L"=" +
                             std::filesystem::path(std::u8string(value.begin(), value.end())).wstring();
  environment.insert(environment.end(), added.c_str(), added.c_str() + added.size() + 1);
  environment.push_back(L'\0');

  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size())));
  std::wstring command_line = L"\"" + program + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      environment.data(), nullptr, &startup, &process))
    return -1;
  CloseHandle(process.hThread);
  DWORD status = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0 || !GetExitCodeProcess(process.hProcess, &status)) {
    TerminateProcess(process.hProcess, 1);
    status = static_cast<DWORD>(-1);
  }
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

// The value this program was started again with, or none (the program's first run).
inline std::optional<std::string> started_again_with(const std::string& variable) {
  const std::wstring name = std::filesystem::path(std::u8string(variable.begin(), variable.end())).wstring();
  std::wstring value(32768, L'\0');
  const DWORD size = GetEnvironmentVariableW(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
  if (size == 0 || size >= value.size()) return std::nullopt;
  value.resize(size);
  const std::u8string text = std::filesystem::path(value).u8string();
  return std::string(text.begin(), text.end());
}

#else

inline int run_again(const std::string& variable, const std::string& value) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
  environment.push_back(variable + "=" + value);
  std::vector<char*> pointers;
  for (auto& entry : environment) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  char program[] = "/proc/self/exe";
  char* argv[] = {program, nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, pointers.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

inline std::optional<std::string> started_again_with(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

#endif

}  // namespace tovix::testing

/*
 * Finds msedge.exe by trying fixed places in order and returning the first that names a regular
 * file. Each lookup answers nullopt for a missing variable, key or file, so installed_edge simply
 * moves on to the next.
 */
#include "launcher/windows/edge_location.hpp"

#include <windows.h>

#include <string>
#include <system_error>

#include "tovix/base/this_process.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::shell {
namespace {

namespace fs = std::filesystem;

// The error_code overload turns a path that cannot be examined into false instead of an exception.
bool is_program(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

std::optional<fs::path> under_program_files(const char* variable) {
  const auto folder = environment_variable(variable);
  if (!folder || folder->empty()) return std::nullopt;
  fs::path edge = fs::path(win32::wide(*folder)) / L"Microsoft" / L"Edge" / L"Application" / L"msedge.exe";
  if (!is_program(edge)) return std::nullopt;
  return edge;
}

std::optional<fs::path> from_app_paths(HKEY root) {
  constexpr const wchar_t* kKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  DWORD size = 0;
  if (::RegGetValueW(root, kKey, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS || size == 0)
    return std::nullopt;
  // The first call only measured, in bytes and with the terminating null: a 10-character path
  // gives 22 bytes, so 11 wide characters.
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, kKey, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  // The value may be quoted.
  if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"') value = value.substr(1, value.size() - 2);
  fs::path edge(value);
  // A relative value is refused, since it would be resolved against this process's current
  // directory.
  if (!edge.is_absolute() || !is_program(edge)) return std::nullopt;
  return edge;
}

}  // namespace

std::optional<fs::path> installed_edge() {
  if (auto edge = under_program_files("ProgramFiles(x86)")) return edge;
  if (auto edge = under_program_files("ProgramFiles")) return edge;
  if (auto edge = from_app_paths(HKEY_LOCAL_MACHINE)) return edge;
  return from_app_paths(HKEY_CURRENT_USER);
}

}  // namespace tovix::shell

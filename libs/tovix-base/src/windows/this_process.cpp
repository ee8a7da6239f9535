/*
 * Gives the process id and reads or changes environment variables, taking and returning UTF-8
 * while the C runtime works in wide characters.
 */
#include "tovix/base/this_process.hpp"

#include <windows.h>

#include <cstdlib>

#include "tovix/base/win32_text.hpp"

namespace tovix {

int process_id() { return static_cast<int>(GetCurrentProcessId()); }

std::optional<std::string> environment_variable(const std::string& name) {
  // The pointer belongs to the runtime's environment, so its text is converted to a string of its
  // own at once.
  const wchar_t* value = ::_wgetenv(win32::wide(name).c_str());
  if (value == nullptr) return std::nullopt;
  return win32::utf8(value);
}

// Through the C library, which updates the system's copy too: both views stay alike.
void set_environment_variable(const std::string& name, const std::string& value) {
  ::_wputenv_s(win32::wide(name).c_str(), win32::wide(value).c_str());
}

// The runtime removes a variable that is given an empty value, so setting one to "" has the same
// effect.
void unset_environment_variable(const std::string& name) { ::_wputenv_s(win32::wide(name).c_str(), L""); }

void set_temporary_folder(const std::filesystem::path& folder) {
  // Windows looks at TMP before TEMP; setting both keeps programs that read either one in
  // agreement.
  for (const wchar_t* name : {L"TMP", L"TEMP"}) ::_wputenv_s(name, folder.c_str());
}

}  // namespace tovix

#pragma once
// Who this process is and who owns an object, as the system's security identifiers, for the helper's Windows files.

#include <windows.h>

#include <string>

namespace tovix::driver_helper::win32_security {

// The built-in Administrators group: the owner an elevated token gives what it makes.
inline constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";
// The local system account.
inline constexpr const wchar_t* kLocalSystem = L"S-1-5-18";

// A security identifier as text ("S-1-5-32-544"); empty when it cannot be written.
std::wstring sid_text(PSID sid);
// Whether this process's token is elevated; false when it cannot be asked.
bool this_process_elevated();
// The user of this process's token as SID text ("S-1-5-21-…"); empty when it cannot be had.
std::wstring this_user();
// The owner of the object behind `handle` (opened with READ_CONTROL) as SID text; empty when it cannot be read.
std::wstring owner_of(HANDLE handle);
// The path the system knows for an open file or folder; empty when it cannot say.
std::wstring path_of(HANDLE handle);

}  // namespace tovix::driver_helper::win32_security

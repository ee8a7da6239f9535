#pragma once
// Texts across the Win32 boundary: the system speaks UTF-16, the program UTF-8. For the windows/ implementations
// of every component; nothing else includes it.

#include <string>
#include <string_view>

namespace tovix::win32 {

std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view wide);

// The system's text for a Win32 error code: "Access is denied".
std::string system_message(unsigned long code);

}  // namespace tovix::win32

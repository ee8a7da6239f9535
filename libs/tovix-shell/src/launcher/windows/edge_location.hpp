#pragma once
// Where Windows installs Microsoft Edge, whose app windows show the program's pages.

#include <filesystem>
#include <optional>

namespace tovix::shell {

// msedge.exe under "%ProgramFiles(x86)%\Microsoft\Edge\Application" (where Windows 10 and 11 install it), else under
// "%ProgramFiles%", else where the App Paths key of msedge.exe (the machine's, then the user's) names it; none when
// no such file exists.
std::optional<std::filesystem::path> installed_edge();

}  // namespace tovix::shell

#pragma once
// Lets every other user write a file or folder, or takes that again: group write on Linux, an entry for Everyone in
// the access list on Windows. The record folder's tests show that the helper then stops believing it.

#include <filesystem>

namespace tovix::driver_helper::testing {

void let_others_write(const std::filesystem::path& path, bool allowed);

}  // namespace tovix::driver_helper::testing

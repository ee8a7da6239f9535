#pragma once
// Writing the helper's output files without following a symbolic link planted at their path: the helper may run
// elevated while the folders it writes to belong to the user.

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tovix::driver_helper {

enum class FileCreation {
  replace,    // create, or truncate an existing regular file
  exclusive,  // create; fail when anything exists at the path
};

// Writes `bytes` in one piece. A link at the final path component is refused (ELOOP), never followed.
std::error_code write_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                                     FileCreation creation = FileCreation::replace);

}  // namespace tovix::driver_helper

#pragma once
// Reading files whole, and writing the helper's output files without following a symbolic link planted at
// their path: the helper may run elevated while the folders it writes to belong to the user.

#include <expected>
#include <filesystem>
#include <string>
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

// The whole file, or the system error that stopped the read.
std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path);

}  // namespace tovix::driver_helper

#pragma once
// Folders and files that only the user reaches: a downloaded installer and its folder, a staging folder no one else
// can change. POSIX modes and owners on Linux; on Windows the user's own folders' access lists, which a new folder
// or file inherits.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/descriptor.hpp"
#include "tovix/base/error.hpp"

namespace tovix {

// Makes `folder` (its parent there) for the user alone (0700). Fails, with the system's number (EEXIST when
// something is there), as code "private_folder_failed".
Result<void> make_private_folder(const std::filesystem::path& folder);

// Makes a new folder for the user alone (0700) in `parent`, named `prefix` and six random letters and digits, as
// mkdtemp names it. Fails, with the system's number, as code "private_folder_failed".
Result<std::filesystem::path> make_unique_private_folder(const std::filesystem::path& parent, std::string_view prefix);

// Creates `file` new for writing by the user alone (0600): never one that is there, nor through a link in its
// place. Fails, with the system's number, as code "private_file_failed".
Result<Descriptor> create_private_file(const std::filesystem::path& file);

// Closes `fd`, saying whether the system took everything written; code "close_failed" with its number.
Result<void> close_file(Descriptor fd);

// Why `dir` is no staging folder of the user's own, none when it is one: a real folder (not a link), the user's,
// writable by no one else. A missing one is made for the user alone first.
std::optional<std::string> own_folder_fault(const std::filesystem::path& dir);

}  // namespace tovix

#pragma once
// A folder of the user's own that only the user may enter: the data folder, where logs, keys and stores lie.

#include <filesystem>

namespace tovix::platform {

// Makes `folder` (with its missing parents) and, when it is already there and the user's own, keeps it so: mode
// 0700 on Linux, through the folder itself so a link in its place is never followed; on Windows an access list of
// the user and the system alone, inherited by what is made in it and by what it already holds, and none of its
// parent's. Never fails: what cannot be done is left, and the folder's users report their own failures.
void keep_folder_to_user(const std::filesystem::path& folder);

}  // namespace tovix::platform

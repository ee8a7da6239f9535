#pragma once
// The folder of the record of what the helper installed (install_record.hpp) is believed only while no one but its
// owner can have written it: on Linux owned by root and writable by no group or other user; on Windows owned by the
// Administrators group, with no other account than it and the system allowed to write. An owner is named as the
// system names owners: a user id's decimal text on Linux, a security identifier's text on Windows.

#include <filesystem>
#include <string>
#include <system_error>

namespace tovix::driver_helper::record_folder {

// The owner of what an elevated run makes: "0" (root) on Linux, "S-1-5-32-544" (Administrators) on Windows.
std::string elevated_owner();

// The owner of `path` (a link itself, not what it names); empty when it cannot be read. Tests name the owner of a
// folder they made for a record folder of their own.
std::string owner_of(const std::filesystem::path& path);

// True when `path` is owned by `owner` and no one else may write it; a link is never believed. A path that is not
// there counts as owned unless `must_exist`.
bool owned_by(const std::filesystem::path& path, const std::string& owner, bool must_exist);

// Makes `dir` with its missing parents; `dir` itself, when made here, may be written by its owner alone (the
// parents keep what they inherit).
std::error_code make(const std::filesystem::path& dir);

}  // namespace tovix::driver_helper::record_folder

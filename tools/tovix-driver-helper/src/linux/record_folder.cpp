/*
 * Compares and reports owners as decimal uid text, looking at the path itself instead of following
 * a link in its last place, and makes the record folder under a fixed mode.
 */
#include "record_folder.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace tovix::driver_helper::record_folder {

namespace fs = std::filesystem;

std::string elevated_owner() { return "0"; }

std::string owner_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return std::to_string(st.st_uid);
}

bool owned_by(const fs::path& path, const std::string& owner, bool must_exist) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return !must_exist && errno == ENOENT;
  if (S_ISLNK(st.st_mode)) return false;
  return std::to_string(st.st_uid) == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::error_code make(const fs::path& dir) {
  std::error_code ec;
  // True only when the last folder was newly made, so an existing one keeps its mode. Setting 0755
  // afterwards makes the result independent of the umask.
  if (fs::create_directories(dir, ec)) {
    using fs::perms;
    fs::permissions(
        dir, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec, ec);
  }
  return ec;
}

}  // namespace tovix::driver_helper::record_folder

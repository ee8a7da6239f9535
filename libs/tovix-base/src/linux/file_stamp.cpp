/*
 * Builds a FileStamp from one stat of a path: device, inode, size, and the times of the last
 * content and status change. Symbolic links are followed, so the stamp is that of their target.
 */
#include "tovix/base/file_stamp.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tovix {

namespace {

std::chrono::system_clock::time_point time_of(const timespec& t) {
  // Seconds and nanoseconds are added first, then cut to the system clock's own tick.
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec)));
}

}  // namespace

Result<FileStamp> file_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    const int error = errno;
    // ENOTDIR means that a part of the path is not a folder, so nothing can exist there: it counts
    // as not found.
    return fail(error == ENOENT || error == ENOTDIR ? "not_found" : "unreadable", std::strerror(error));
  }
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::uint64_t>(info.st_size), time_of(info.st_mtim), time_of(info.st_ctim)};
}

}  // namespace tovix

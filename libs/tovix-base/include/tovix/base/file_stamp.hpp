#pragma once
// A file's identity, size and times as the system keeps them, to tell whether a file changed since it was read: a
// fresh file renamed over it changes its identity, a write in place its size or times. stat on Linux; the file's
// volume, index and basic information on Windows.

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "tovix/base/error.hpp"

namespace tovix {

struct FileStamp {
  std::uint64_t volume = 0;  // the device (Linux), the volume's serial number (Windows)
  std::uint64_t file = 0;    // the inode (Linux), the file index (Windows)
  std::uint64_t size = 0;
  std::chrono::system_clock::time_point modified{};  // the content's last write
  std::chrono::system_clock::time_point changed{};   // the last change of content or attributes

  bool operator==(const FileStamp&) const = default;
};

// The stamp of the file at `path`, links followed. Error codes "not_found" (no such file, or a part of its path is
// no folder) and "unreadable" (anything else), the system's text as message.
Result<FileStamp> file_stamp(const std::filesystem::path& path);

}  // namespace tovix

#pragma once
// What the store file's cases share: versions of a store that are recognisable whole, and a locked write.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "temp_dir.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/store_file.hpp"

namespace tovix::store {

namespace fs = std::filesystem;

// The races run in memory (/dev/shm) where there is one: what they test is that no reader sees a torn file, which
// does not depend on the disk, and a shared disk's fsyncs would make thousands of rounds take a minute.
inline fs::path race_root() {
  std::error_code ec;
  return fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
}

// Two versions of a store of quite different sizes, each recognisable whole.
inline std::string version(char mark, std::size_t size) { return std::string(1, '<') + std::string(size, mark) + ">"; }
inline bool is_whole(const std::string& text) {
  return text == version('a', 70000) || text == version('b', 300) || text == version('c', 5000);
}

inline Result<void> write_locked(const fs::path& file, std::string_view text) {
  auto lock = FolderLock::acquire(file.parent_path());
  if (!lock) return std::unexpected(lock.error());
  return replace_file(*lock, file, text);
}

inline std::size_t temporaries_in(const fs::path& dir) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(dir))
    if (path_text(entry.path().filename()).ends_with(".tmp")) ++count;
  return count;
}

}  // namespace tovix::store

/*
 * Linux file operations for a store that is replaced whole under a folder lock. The lock is an
 * flock on the folder's own descriptor, which also serves to clear leftover temporaries and to
 * sync the folder. A write goes to a temporary beside the target and is renamed over it, so
 * readers, which take no lock here, see the old content or the new. Failures come back as an error
 * code with the system's text.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "store_file_system.hpp"
#include "tovix/base/descriptor.hpp"
#include "tovix/base/store_file.hpp"

namespace tovix::store {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int error) { return std::strerror(error); }

int fd_of(const FolderLock& held) { return static_cast<int>(held.native_handle()); }

}  // namespace

Result<std::intptr_t> open_folder_lock(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail("store_lock_failed", errno_text(errno));
  return fd;
}

// Never waits: true when the lock is taken, false when another holder has it, an error for
// anything else. A signal's interruption is simply tried again.
Result<bool> try_folder_lock(std::intptr_t handle) {
  while (::flock(static_cast<int>(handle), LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error == EWOULDBLOCK) return false;
    return fail("store_lock_failed", errno_text(error));
  }
  return true;
}

void close_folder_lock(std::intptr_t handle) { ::close(static_cast<int>(handle)); }  // drops the flock

void remove_orphan_temporaries(const FolderLock& held) {
  // closedir closes the descriptor it was given, so it gets a duplicate and the lock's own stays
  // open. Both share one read position, hence the rewind before listing.
  const int fd = ::dup(fd_of(held));
  if (fd < 0) return;
  DIR* listing = ::fdopendir(fd);
  if (listing == nullptr) {
    ::close(fd);
    return;
  }
  ::rewinddir(listing);
  while (const dirent* entry = ::readdir(listing)) {
    if (!is_orphan_name(entry->d_name)) continue;
    struct stat info {};
    // The link itself is examined, not its target, so only regular files are removed and a symlink
    // or folder with a matching name stays.
    if (::fstatat(fd_of(held), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      (void)::unlinkat(fd_of(held), entry->d_name, 0);
  }
  ::closedir(listing);
}

Result<void> replace_file(const FolderLock& held, const fs::path& path, std::string_view bytes, unsigned mode) {
  remove_orphan_temporaries(held);
  // In the target's own folder, because rename cannot cross file systems. For store.json the name
  // becomes like .store.json.Ab12Cd.tmp; the 4 below is the length of ".tmp".
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX.tmp")).string();
  const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail("replace_failed", errno_text(errno));
  auto written = write_all(fd, bytes);
  if (!written) written = fail("replace_failed", errno_text(written.error().os_error));
  // mkostemps creates the file for its owner only, so the wanted mode is set before the file gets
  // its final name.
  if (written && ::fchmod(fd, static_cast<mode_t>(mode)) != 0) written = fail("replace_failed", errno_text(errno));
  // The content must reach the disk before the rename, or a crash could leave the new name on an
  // incomplete file.
  if (written && ::fsync(fd) != 0) written = fail("replace_failed", errno_text(errno));
  // Closed whatever happened before, but an earlier error is the one kept.
  if (::close(fd) != 0 && written) written = fail("replace_failed", errno_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail("replace_failed", errno_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  (void)::fsync(fd_of(held));  // the rename itself reaches the disk
  return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
  // Without blocking: a FIFO or a device in the file's place must not hold the reader at its open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    // A link to nothing is there all the same: the file it named may come back, and must not be written over.
    struct stat link {};
    if (error == ENOENT && ::lstat(path.c_str(), &link) == 0) return fail("unreadable", "a link to nothing");
    return fail(error == ENOENT ? "not_found" : "unreadable", errno_text(error));
  }
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, as close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return fail("unreadable", errno_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("unreadable", "not a regular file");
  }
  // Only a hint: the loop reads until end of file, whatever size was reported.
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return fail("unreadable", errno_text(error));
    }
    if (n == 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace tovix::store

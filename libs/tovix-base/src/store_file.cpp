#include "tovix/base/store_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "tovix/base/descriptor.hpp"

namespace tovix::store {

namespace fs = std::filesystem;

struct FolderLock::InProcess {
  std::timed_mutex mutex;
};

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// One in-process lock per folder, for as long as the process runs (a program has a handful of store folders).
std::shared_ptr<FolderLock::InProcess> in_process_lock(const fs::path& folder) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<FolderLock::InProcess>> table;
  std::lock_guard guard(table_lock);
  auto& entry = table[folder.lexically_normal().string()];
  if (!entry) entry = std::make_shared<FolderLock::InProcess>();
  return entry;
}

bool is_orphan_name(std::string_view name) {
  return (name.size() > 5 && name.starts_with('.') && name.ends_with(".tmp")) || name.ends_with(".partial");
}

}  // namespace

FolderLock::FolderLock(fs::path folder, int fd, std::shared_ptr<InProcess> in_process)
    : folder_(std::move(folder)), fd_(fd), in_process_(std::move(in_process)) {}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_(std::move(other.folder_)), fd_(std::exchange(other.fd_, -1)), in_process_(std::move(other.in_process_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    fd_ = std::exchange(other.fd_, -1);
    in_process_ = std::move(other.in_process_);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (fd_ >= 0) {
    ::close(fd_);  // drops the flock
    fd_ = -1;
  }
  if (in_process_) {
    in_process_->mutex.unlock();
    in_process_.reset();
  }
}

Result<FolderLock> FolderLock::acquire(const fs::path& folder, std::chrono::milliseconds deadline, const Clock& clock) {
  const auto until = clock.now() + deadline;
  auto in_process = in_process_lock(folder);
  // The threads' queue is the mutex's own timed wait, on the machine's time; the files' below is on `clock`.
  if (!in_process->mutex.try_lock_for(deadline))
    return fail("store_locked", "the folder " + folder.string() + " stays locked");
  auto unlock_on_failure = [&](Error error) {
    in_process->mutex.unlock();
    return std::unexpected(std::move(error));
  };
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return unlock_on_failure({"store_lock_failed", errno_text(errno)});
  // Another process holds it only for one read-change-write, milliseconds; poll rather than block without end.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    if (error == EINTR) continue;
    if (error != EWOULDBLOCK || clock.now() >= until) {
      ::close(fd);
      if (error == EWOULDBLOCK)
        return unlock_on_failure({"store_locked", "the folder " + folder.string() + " stays locked"});
      return unlock_on_failure({"store_lock_failed", errno_text(error)});
    }
    clock.sleep_for(std::chrono::milliseconds(1));
  }
  return FolderLock(folder, fd, std::move(in_process));
}

void remove_orphan_temporaries(const FolderLock& held) {
  const int fd = ::dup(held.fd());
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
    if (::fstatat(held.fd(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
      (void)::unlinkat(held.fd(), entry->d_name, 0);
  }
  ::closedir(listing);
}

Result<void> replace_file(const FolderLock& held, const fs::path& path, std::string_view bytes, mode_t mode) {
  remove_orphan_temporaries(held);
  std::string temporary = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX.tmp")).string();
  const int fd = ::mkostemps(temporary.data(), 4, O_CLOEXEC);
  if (fd < 0) return fail("replace_failed", errno_text(errno));
  auto written = write_all(fd, bytes);
  if (!written) written = fail("replace_failed", errno_text(written.error().os_error));
  if (written && ::fchmod(fd, mode) != 0) written = fail("replace_failed", errno_text(errno));
  if (written && ::fsync(fd) != 0) written = fail("replace_failed", errno_text(errno));
  if (::close(fd) != 0 && written) written = fail("replace_failed", errno_text(errno));
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = fail("replace_failed", errno_text(errno));
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  (void)::fsync(held.fd());  // the rename itself reaches the disk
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
    const int error = errno;
    ::close(fd);
    return fail("unreadable", errno_text(error));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("unreadable", "not a regular file");
  }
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

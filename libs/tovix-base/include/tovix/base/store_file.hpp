#pragma once
// Writing the program's stores on disk (trust store, calibration stores, image caches, key files, settings) so that
// nothing is lost or torn, whoever writes at once and whenever the process dies:
//
//   auto lock = tovix::store::FolderLock::acquire(folder);       // threads of this process and other processes
//   if (!lock) return ...;
//   ... read the store, change it ...
//   auto written = tovix::store::replace_file(*lock, folder / "store.json", text);
//
// The new content goes to a uniquely named temporary file in the same folder (".<name>.XXXXXX.tmp"), is written
// whole, reaches the disk, is renamed over the old file, and the folder itself is synced. Readers take no lock: they
// see the old file or the new one, never a mixture. Temporary files that a killed writer left behind are removed by
// the next writer, under the lock, so they never pile up.
//
// The whole module lives here rather than beside one store because stores sit in several libraries (the key file of
// the data protection, the desktop's stores and caches), and there must be one write rule for all of them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"

namespace tovix::store {

// An exclusive advisory lock on a folder (flock on the folder itself on Linux, LockFileEx on a ".lock" file in it on
// Windows), held for the object's lifetime; threads of one process queue on an in-process lock first, so only
// processes contend for the file lock. Error codes: "store_lock_failed" (the folder
// cannot be opened or locked, the system's text as message) and "store_locked" (still held by another after
// `deadline`, measured on `clock`).
class FolderLock {
 public:
  static Result<FolderLock> acquire(const std::filesystem::path& folder,
                                    std::chrono::milliseconds deadline = std::chrono::seconds(10),
                                    const Clock& clock = system_clock());

  FolderLock(FolderLock&&) noexcept;
  FolderLock& operator=(FolderLock&&) noexcept;
  ~FolderLock();

  const std::filesystem::path& folder() const { return folder_; }
  // The folder's descriptor (Linux), the lock file's handle (Windows).
  std::intptr_t native_handle() const { return handle_; }

  struct InProcess;  // the in-process lock of one folder

 private:
  FolderLock(std::filesystem::path folder, std::intptr_t handle, std::shared_ptr<InProcess> in_process);
  void release();

  std::filesystem::path folder_;
  std::intptr_t handle_ = -1;
  std::shared_ptr<InProcess> in_process_;
};

// Replaces `path`, which must lie directly in the locked folder, with `bytes` (mode `mode` where files have modes;
// on Windows the file takes its folder's rights) by the rule above, after
// removing orphan temporary files of that folder. A link standing at `path` is replaced, never followed. Error code
// "replace_failed" with the system's text (for a full disk "No space left on device").
Result<void> replace_file(const FolderLock& held, const std::filesystem::path& path, std::string_view bytes,
                          unsigned mode = 0600);

// Removes the temporary files a killed writer left in the locked folder (".…tmp" and the older "….partial").
void remove_orphan_temporaries(const FolderLock& held);

// The whole content of a regular file, opened without blocking, so that a FIFO in its place is refused rather than
// waited on. Error codes "not_found" (no such file, nor a link in its place) and "unreadable" (anything else: a folder or a FIFO in its place,
// no right to read it, an I/O error), the system's text as message.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace tovix::store

#include "tovix/base/store_file.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

#include "store_file_system.hpp"
#include "tovix/base/path_text.hpp"

namespace tovix::store {

namespace fs = std::filesystem;

// The threads' queue for one folder. A flag under a plain mutex and a condition rather than std::timed_mutex, whose
// timed lock the thread sanitizer cannot see (it then takes every unlock for one of an unlocked mutex).
struct FolderLock::InProcess {
  std::mutex mutex;
  std::condition_variable freed;
  bool held = false;

  bool take_within(std::chrono::milliseconds deadline) {
    std::unique_lock lock(mutex);
    if (!freed.wait_for(lock, deadline, [this] { return !held; })) return false;
    held = true;
    return true;
  }
  void give_back() {
    {
      std::lock_guard lock(mutex);
      held = false;
    }
    freed.notify_one();
  }
};

namespace {

// One in-process lock per folder, for as long as the process runs (a program has a handful of store folders).
std::shared_ptr<FolderLock::InProcess> in_process_lock(const fs::path& folder) {
  static std::mutex table_lock;
  static std::map<std::string, std::shared_ptr<FolderLock::InProcess>> table;
  std::lock_guard guard(table_lock);
  auto& entry = table[path_text(folder.lexically_normal())];
  if (!entry) entry = std::make_shared<FolderLock::InProcess>();
  return entry;
}

}  // namespace

bool is_orphan_name(std::string_view name) {
  return (name.size() > 5 && name.starts_with('.') && name.ends_with(".tmp")) || name.ends_with(".partial");
}

FolderLock::FolderLock(fs::path folder, std::intptr_t handle, std::shared_ptr<InProcess> in_process)
    : folder_(std::move(folder)), handle_(handle), in_process_(std::move(in_process)) {}

FolderLock::FolderLock(FolderLock&& other) noexcept
    : folder_(std::move(other.folder_)),
      handle_(std::exchange(other.handle_, kNoLock)),
      in_process_(std::move(other.in_process_)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    release();
    folder_ = std::move(other.folder_);
    handle_ = std::exchange(other.handle_, kNoLock);
    in_process_ = std::move(other.in_process_);
  }
  return *this;
}

FolderLock::~FolderLock() { release(); }

void FolderLock::release() {
  if (handle_ != kNoLock) {
    close_folder_lock(handle_);
    handle_ = kNoLock;
  }
  if (in_process_) {
    in_process_->give_back();
    in_process_.reset();
  }
}

Result<FolderLock> FolderLock::acquire(const fs::path& folder, std::chrono::milliseconds deadline, const Clock& clock) {
  const auto until = clock.now() + deadline;
  auto in_process = in_process_lock(folder);
  const auto stays_locked = [&] { return Error{"store_locked", "the folder " + path_text(folder) + " stays locked"}; };
  // The threads' queue is the mutex's own timed wait, on the machine's time; the files' below is on `clock`.
  if (!in_process->take_within(deadline)) return std::unexpected(stays_locked());
  auto unlock_on_failure = [&](Error error) {
    in_process->give_back();
    return std::unexpected(std::move(error));
  };
  auto handle = open_folder_lock(folder);
  if (!handle) return unlock_on_failure({"store_lock_failed", handle.error().message});
  // Another process holds it only for one read-change-write, milliseconds; poll rather than block without end.
  while (true) {
    auto taken = try_folder_lock(*handle);
    if (taken && *taken) break;
    if (!taken || clock.now() >= until) {
      close_folder_lock(*handle);
      if (taken) return unlock_on_failure(stays_locked());
      return unlock_on_failure({"store_lock_failed", taken.error().message});
    }
    clock.sleep_for(std::chrono::milliseconds(1));
  }
  return FolderLock(folder, *handle, std::move(in_process));
}

}  // namespace tovix::store

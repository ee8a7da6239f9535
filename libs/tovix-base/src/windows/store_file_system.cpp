#include <windows.h>

#include <array>
#include <cstring>
#include <vector>

#include "store_file_system.hpp"
#include "tovix/base/crypto.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/base/win32_text.hpp"

namespace tovix::store {

namespace fs = std::filesystem;

namespace {

// A folder cannot be locked on Windows: its lock is taken on this file in it, which stays.
constexpr wchar_t kLockFile[] = L".lock";

HANDLE handle_of(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

std::unexpected<Error> last_failure(const char* code) { return fail(code, win32::system_message(GetLastError())); }

class OpenFile {
 public:
  explicit OpenFile(HANDLE handle) : handle_(handle) {}
  ~OpenFile() { close(); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool close() {
    const bool closed = handle_ == INVALID_HANDLE_VALUE || CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// ".<name>.XXXXXX.tmp" with six random letters, as mkstemps would make it.
std::wstring temporary_name(const fs::path& path) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<std::uint8_t, 6> drawn{};
  (void)crypto::random_bytes(drawn);
  std::wstring suffix;
  for (const auto byte : drawn) suffix += static_cast<wchar_t>(kLetters[byte % (sizeof kLetters - 1)]);
  return L"." + path.filename().wstring() + L"." + suffix + L".tmp";
}

Result<void> write_whole(HANDLE file, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), size, &written, nullptr)) return last_failure("replace_failed");
    if (written == 0) return fail("replace_failed", win32::system_message(ERROR_DISK_FULL));
    bytes.remove_prefix(written);
  }
  return {};
}

// Renames the open temporary over `to` the way POSIX does (Windows 10 1607 and later on NTFS): a reader that has the
// old file open keeps reading it, and the name moves at once. False where the system or its file system lacks it.
bool rename_over_as_posix(HANDLE file, const std::wstring& to) {
  // FileRenameInfoEx; this compiler's headers name it only for a later Windows than the programs target.
  constexpr auto kRenameInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->Flags = FILE_RENAME_FLAG_REPLACE_IF_EXISTS | FILE_RENAME_FLAG_POSIX_SEMANTICS;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.data(), info->FileNameLength);
  return SetFileInformationByHandle(file, kRenameInfoEx, info, static_cast<DWORD>(buffer.size()));
}

// The classic rename refuses while a reader, a scanner or an indexer has the old file open: it is tried again for
// about a second, the time such a look takes.
bool move_over(const std::wstring& from, const std::wstring& to) {
  for (int attempt = 0;; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || attempt == 1000) return false;
    Sleep(attempt < 100 ? 0 : 1);
    SetLastError(error);
  }
}

}  // namespace

Result<std::intptr_t> open_folder_lock(const fs::path& folder) {
  const HANDLE file = CreateFileW((folder / kLockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return last_failure("store_lock_failed");
  return reinterpret_cast<std::intptr_t>(file);
}

Result<bool> try_folder_lock(std::intptr_t handle) {
  OVERLAPPED whole{};
  if (LockFileEx(handle_of(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) return true;
  if (GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING) return false;
  return last_failure("store_lock_failed");
}

void close_folder_lock(std::intptr_t handle) { CloseHandle(handle_of(handle)); }  // drops the lock

void remove_orphan_temporaries(const FolderLock& held) {
  WIN32_FIND_DATAW entry;
  const HANDLE listing = FindFirstFileW((held.folder() / L"*").c_str(), &entry);
  if (listing == INVALID_HANDLE_VALUE) return;
  do {
    // Only regular files: neither a folder nor a link is a writer's temporary.
    if ((entry.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) continue;
    if (!is_orphan_name(win32::utf8(entry.cFileName))) continue;
    (void)DeleteFileW((held.folder() / entry.cFileName).c_str());
  } while (FindNextFileW(listing, &entry));
  FindClose(listing);
}

Result<void> replace_file(const FolderLock& held, const fs::path& path, std::string_view bytes, unsigned) {
  remove_orphan_temporaries(held);
  std::wstring temporary;
  HANDLE created = INVALID_HANDLE_VALUE;
  do {
    temporary = (path.parent_path() / temporary_name(path)).wstring();
    created = CreateFileW(temporary.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  } while (created == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS);
  OpenFile file(created);
  if (!file) return last_failure("replace_failed");
  auto written = write_whole(file.get(), bytes);
  if (written && !FlushFileBuffers(file.get())) written = last_failure("replace_failed");
  const bool renamed = written && rename_over_as_posix(file.get(), path.wstring());
  if (!file.close() && written) written = last_failure("replace_failed");
  // The write-through rename reaches the disk with the folder's entry: Windows has no folder to flush.
  if (written && !renamed && !move_over(temporary, path.wstring())) written = last_failure("replace_failed");
  if (!written) {
    DeleteFileW(temporary.c_str());
    return written;
  }
  return {};
}

Result<std::string> read_whole_file(const fs::path& path) {
  OpenFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    // A link to nothing is there all the same: the file it named may come back, and must not be written over.
    std::error_code ec;
    if (missing && fs::is_symlink(fs::symlink_status(path, ec))) return fail("unreadable", "a link to nothing");
    return fail(missing ? "not_found" : "unreadable", win32::system_message(error));
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return fail("unreadable", "not a regular file");
  std::string bytes;
  bytes.reserve((static_cast<std::size_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  char chunk[64 * 1024];
  while (true) {
    DWORD n = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &n, nullptr)) return last_failure("unreadable");
    if (n == 0) break;
    bytes.append(chunk, n);
  }
  return bytes;
}

}  // namespace tovix::store

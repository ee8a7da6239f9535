// The safe file operations on Windows: every component is opened with NtCreateFile relative to the handle of the
// folder before it, with FILE_OPEN_REPARSE_POINT, so a junction or symbolic link in the way is opened itself and
// refused instead of followed; files are made, read and removed relative to the folder's handle too.

#include <windows.h>
#include <winternl.h>

#include <aclapi.h>

#include <string>
#include <utility>

#include "safe_file.hpp"
#include "tovix/base/win32_text.hpp"
#include "win32_security.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;

// Deeper than any folder the helper makes; a tree past it is left in place rather than held open level by level.
constexpr int kMaxRemoveDepth = 64;
constexpr NTSTATUS kStatusSuccess = 0;

// Win32 error codes, with their text from the system, compared with the portable conditions the callers test.
class FileErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows file"; }
  std::string message(int code) const override { return win32::system_message(static_cast<unsigned long>(code)); }
  // Lets the code here test portable conditions while the error keeps its Win32 code: creating a
  // missing folder, replacing a file and treating an absent entry as removed all depend on this
  // table. ERROR_FILE_EXISTS and ERROR_ALREADY_EXISTS, for example, both equal file_exists.
  std::error_condition default_error_condition(int code) const noexcept override {
    switch (code) {
      case ERROR_FILE_NOT_FOUND:
      case ERROR_PATH_NOT_FOUND:
        return std::errc::no_such_file_or_directory;
      case ERROR_CANT_RESOLVE_FILENAME:
        return std::errc::too_many_symbolic_link_levels;
      case ERROR_DIRECTORY:
        return std::errc::not_a_directory;
      case ERROR_FILE_EXISTS:
      case ERROR_ALREADY_EXISTS:
        return std::errc::file_exists;
      case ERROR_ACCESS_DENIED:
        return std::errc::permission_denied;
      case ERROR_INVALID_PARAMETER:
      case ERROR_INVALID_NAME:
        return std::errc::invalid_argument;
      case ERROR_DIR_NOT_EMPTY:
        return std::errc::directory_not_empty;
      case ERROR_FILENAME_EXCED_RANGE:
        return std::errc::filename_too_long;
      default:
        // Stays in this category, so it equals no std::errc value.
        return {code, *this};
    }
  }
};

// An error code keeps a pointer to its category and categories compare by address, so there must
// be one object, and it must outlive the codes made from it.
const std::error_category& file_category() {
  static const FileErrorCategory category;
  return category;
}

std::error_code win32_error(DWORD code) { return {static_cast<int>(code), file_category()}; }
// Call it straight after the failing function, since a later system call may overwrite the value.
std::error_code last_error() { return win32_error(GetLastError()); }
// NtCreateFile returns an NT status and does not set the last error; translating the status lets
// one category cover both interfaces.
std::error_code status_error(NTSTATUS status) { return win32_error(RtlNtStatusToDosError(status)); }

// Kept apart from the Win32 category so that a refusal over ownership does not equal
// permission_denied, although it carries the code ERROR_ACCESS_DENIED.
class OwnerCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "folder owner"; }
  std::string message(int) const override { return "it belongs to another user than the one who asked"; }
};

HANDLE handle_of(const Folder& folder) { return reinterpret_cast<HANDLE>(folder.native()); }

// Sole owner of a system handle; null means that it holds none. Moving empties the source, so the
// handle is closed once.
class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (h_) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_;
};

// Whom this run works for: the user of its token, and whether that token is elevated.
struct Requester {
  bool elevated = false;
  std::wstring user;

  static Requester of_this_process() { return {win32_security::this_process_elevated(), win32_security::this_user()}; }
};

// A name of one component: no separators, no stream names, never "." or "..".
bool plain_name(const std::wstring& name) {
  // FILE_OPEN_REPARSE_POINT covers only the last component of a name, so "a\b" could pass through
  // a link at "a". A colon, as in "a.json:x", would open a stream beside the file's main data.
  return !name.empty() && name != L"." && name != L".." && name.find_first_of(L"\\/:") == std::wstring::npos;
}

// Opens `name` relative to `dir`; a reparse point there is opened itself.
std::expected<Handle, std::error_code> open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access,
                                                     ULONG disposition, ULONG options, ULONG attributes = 0) {
  if (!plain_name(name)) return std::unexpected(win32_error(ERROR_INVALID_NAME));
  UNICODE_STRING object_name;
  // The structure borrows the text of the name and counts bytes, not characters: "a.json" has
  // length 12. The terminator is not counted.
  object_name.Buffer = const_cast<PWSTR>(name.c_str());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES object;
  InitializeObjectAttributes(&object, &object_name, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE opened = nullptr;
  // SYNCHRONIZE goes with FILE_SYNCHRONOUS_IO_NONALERT, which needs it; the handles then work with
  // plain ReadFile and WriteFile calls that wait for their result.
  const NTSTATUS status = NtCreateFile(&opened, access | SYNCHRONIZE, &object, &io, nullptr, attributes,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                       options | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  if (status != kStatusSuccess) return std::unexpected(status_error(status));
  return Handle(opened);
}

std::expected<BY_HANDLE_FILE_INFORMATION, std::error_code> info_of(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return std::unexpected(last_error());
  return info;
}

bool is_link(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}
// A junction or a folder's symbolic link has this attribute too, so code that is about to descend
// asks is_link as well.
bool is_folder(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// What the requester may take as theirs: their own, or in a folder of the helper's own, anything. What an elevated
// run made belongs to the administrators, the owner an elevated token gives.
bool owned_as_required(HANDLE h, const Requester& requester, PathOrigin origin) {
  // A run that is not elevated has only its user's rights, so the system's own access checks
  // decide and the owner is not read.
  if (!requester.elevated || origin == PathOrigin::own) return true;
  const std::wstring owner = win32_security::owner_of(h);
  return owner == requester.user || owner == win32_security::kAdministrators;
}

constexpr ACCESS_MASK kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                                      FILE_READ_ATTRIBUTES | READ_CONTROL;
constexpr ACCESS_MASK kFolderReadAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL;

// The folder `name` of `dir`. A link there is refused when `refuse_links`, else followed by opening it again.
std::expected<Handle, std::error_code> open_child_folder(HANDLE dir, const std::wstring& name, bool refuse_links,
                                                         ULONG disposition = FILE_OPEN) {
  auto opened = open_relative(dir, name, kFolderAccess, disposition, FILE_DIRECTORY_FILE);
  // A folder on the way may forbid adding entries and still allow passing through, so the rights
  // to add are given up before the walk is.
  if (!opened && opened.error() == std::errc::permission_denied)
    opened = open_relative(dir, name, kFolderReadAccess, disposition, FILE_DIRECTORY_FILE);
  if (!opened) return std::unexpected(opened.error());
  // The attributes come from the open handle, not from a second look at the name, so what is
  // checked is what will be used.
  auto info = info_of(opened->get());
  if (!info) return std::unexpected(info.error());
  if (!is_link(*info)) return opened;
  if (refuse_links) return std::unexpected(win32_error(ERROR_CANT_RESOLVE_FILENAME));
  // Followed: through the path, which the system resolves.
  const std::wstring path = win32_security::path_of(dir) + L"\\" + name;
  Handle followed(CreateFileW(path.c_str(), kFolderReadAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!followed.get()) return std::unexpected(last_error());
  return followed;
}

std::error_code clear_folder(HANDLE dir, int depth);

// The names in the folder `dir`, from its first entry on.
FolderEntries entries_of(HANDLE dir) {
  FolderEntries entries;
  alignas(8) unsigned char buffer[64 * 1024];
  // The restart form begins at the first entry even if the handle was listed before; the loop then
  // changes to the form that goes on from there.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, kind, buffer, sizeof buffer)) {
      const DWORD error = GetLastError();
      // This code is the normal end. For another error the names read so far are returned together
      // with it.
      if (error != ERROR_NO_MORE_FILES) entries.error = win32_error(error);
      break;
    }
    kind = FileIdBothDirectoryInfo;
    for (auto* entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(buffer);;) {
      // The name has no terminator and its length is in bytes, so 12 bytes make six characters.
      const std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") entries.names.push_back(win32::utf8(name));
      if (entry->NextEntryOffset == 0) break;
      entry = reinterpret_cast<FILE_ID_BOTH_DIR_INFO*>(reinterpret_cast<unsigned char*>(entry) +
                                                       entry->NextEntryOffset);
    }
  }
  return entries;
}

// Needs a handle opened with DELETE. The entry disappears when its last handle closes, and a
// folder that still has entries is refused.
std::error_code mark_deleted(HANDLE h) {
  FILE_DISPOSITION_INFO disposition{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &disposition, sizeof disposition)) return last_error();
  return {};
}

// Removes the entry `name` of the folder `dir`, descending only through real folders.
std::error_code remove_entry(HANDLE dir, const std::wstring& name, int depth) {
  // With no options set, files, folders and links all open. On a file FILE_LIST_DIRECTORY is the
  // right to read data, so the second try drops it for an entry that may be deleted but not read.
  auto opened = open_relative(dir, name, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory) return {};
    opened = open_relative(dir, name, DELETE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    if (!opened) return opened.error() == std::errc::no_such_file_or_directory ? std::error_code() : opened.error();
  }
  auto info = info_of(opened->get());
  if (!info) return info.error();
  std::error_code error;
  // A link is not entered: only the link itself is deleted and its target stays.
  if (is_folder(*info) && !is_link(*info)) error = clear_folder(opened->get(), depth + 1);
  // Deletion is tried even after a failure inside, but the first error wins: the file that could
  // not go says more than the folder left non-empty because of it.
  if (auto marked = mark_deleted(opened->get()); marked && !error) error = marked;
  return error;
}

std::error_code clear_folder(HANDLE dir, int depth) {
  // The folder given to remove_tree has depth 0 and its child folders 1, so depth 64 is still
  // cleared and 65 is refused. Each level holds one open handle.
  if (depth > kMaxRemoveDepth) return win32_error(ERROR_FILENAME_EXCED_RANGE);
  // The names are all collected before the first deletion, so removing entries cannot disturb the
  // listing.
  FolderEntries entries = entries_of(dir);
  std::error_code error = entries.error;
  for (const auto& name : entries.names) {
    if (auto removed = remove_entry(dir, win32::wide(name), depth); removed && !error) error = removed;
  }
  return error;
}

// The handle this walk starts from: the path's root, or the working folder for a relative path.
std::expected<Handle, std::error_code> open_start(const fs::path& path) {
  // For "C:\a\b" the walk starts at the root of C:, opened by path because there is no folder
  // before it to be relative to.
  const std::wstring start = path.is_absolute() ? path.root_path().wstring() : std::wstring(L".");
  Handle h(CreateFileW(start.c_str(), kFolderReadAccess | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.get()) {
    h.reset(CreateFileW(start.c_str(), kFolderReadAccess, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }
  if (!h.get()) return std::unexpected(last_error());
  return h;
}

}  // namespace

std::error_code not_the_requesters() {
  static const OwnerCategory category;
  return {static_cast<int>(ERROR_ACCESS_DENIED), category};
}

// Leaves kNone behind, so the destructor of the moved-from folder closes nothing.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)), origin_(other.origin_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
    origin_ = other.origin_;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ != kNone) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

// Walks the path one component at a time, holding the folder reached so far and opening the next
// one relative to it. Folders only passed through are checked for links, not for their owner; the
// owner is checked at the last folder, and at the parent before a missing folder is made.
std::expected<Folder, std::error_code> open_folder(const fs::path& path, Create create, PathOrigin origin,
                                                   Links links) {
  const Requester requester = Requester::of_this_process();
  const bool refuse_links = requester.elevated || links == Links::refused;
  // Folds "a\..\b" to "b" by text alone. A ".." left at the front, as in "..\x", is refused later
  // by plain_name.
  const fs::path walked = path.lexically_normal();
  auto start = open_start(walked);
  if (!start) return std::unexpected(start.error());
  Handle current = std::move(*start);
  for (const auto& part : walked.relative_path()) {
    const std::wstring name = part.wstring();
    // A trailing separator ends the path with an empty part.
    if (name.empty() || name == L".") continue;
    auto next = open_child_folder(current.get(), name, refuse_links);
    if (!next && next.error() == std::errc::no_such_file_or_directory && create == Create::missing) {
      // Below a folder that is not the requester's nothing is made.
      if (!owned_as_required(current.get(), requester, origin)) return std::unexpected(not_the_requesters());
      // FILE_OPEN_IF also accepts a folder that another process made since the first try, and it
      // passes through the same link check.
      next = open_child_folder(current.get(), name, refuse_links, FILE_OPEN_IF);
    }
    if (!next) return std::unexpected(next.error());
    current = std::move(*next);
  }
  if (!owned_as_required(current.get(), requester, origin)) return std::unexpected(not_the_requesters());
  // The handle passes to the Folder, which keeps the path as the caller gave it.
  return Folder(reinterpret_cast<Folder::Native>(current.release()), path, origin);
}

std::error_code write_file(const Folder& folder, const std::string& name, std::string_view bytes,
                           FileCreation creation) {
  const Requester requester = Requester::of_this_process();
  const ACCESS_MASK access = FILE_WRITE_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL;
  const std::wstring wide_name = win32::wide(name);
  // True when this call made the file; only a file that was there before needs the owner check and
  // the emptying below.
  bool made = true;
  auto opened = open_relative(handle_of(folder), wide_name, access, FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                              FILE_ATTRIBUTE_NORMAL);
  if (!opened && opened.error() == std::errc::file_exists && creation == FileCreation::replace) {
    made = false;
    // Opened without truncating, so a file refused below keeps its content.
    opened = open_relative(handle_of(folder), wide_name, access, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  }
  if (!opened) {
    if (opened.error().value() == static_cast<int>(ERROR_ACCESS_DENIED)) {
      // A folder in the file's place.
      auto other = open_relative(handle_of(folder), wide_name, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
      if (other) return std::make_error_code(std::errc::invalid_argument);
    }
    return opened.error();
  }
  auto info = info_of(opened->get());
  if (!info) return info.error();
  if (is_link(*info)) return win32_error(ERROR_CANT_RESOLVE_FILENAME);
  if (is_folder(*info)) return std::make_error_code(std::errc::invalid_argument);
  if (!made) {
    // A second name of the file could lie anywhere, so only a file with none is replaced by an elevated run.
    if (requester.elevated &&
        (info->nNumberOfLinks != 1 || !owned_as_required(opened->get(), requester, folder.origin()))) {
      return not_the_requesters();
    }
    // Emptied only now, after the checks. The file position is still 0, so writing begins at the
    // start.
    FILE_END_OF_FILE_INFO end{};
    if (!SetFileInformationByHandle(opened->get(), FileEndOfFileInfo, &end, sizeof end)) return last_error();
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit length, so at most 1 GiB goes at a time: 2.5 GiB takes at least
    // three writes. With no bytes given the loop is skipped and the file stays empty.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(opened->get(), bytes.data() + done, chunk, &written, nullptr)) return last_error();
    // No progress without an error would repeat the loop for ever.
    if (written == 0) return win32_error(ERROR_DISK_FULL);
    done += written;
  }
  return {};
}

std::expected<std::string, std::error_code> read_file(const Folder& folder, const std::string& name) {
  const Requester requester = Requester::of_this_process();
  // With no options a folder opens too, so that it can be reported as one below.
  auto opened = open_relative(handle_of(folder), win32::wide(name),
                              FILE_READ_DATA | FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_OPEN, 0);
  if (!opened) return std::unexpected(opened.error());
  auto info = info_of(opened->get());
  if (!info) return std::unexpected(info.error());
  if (is_link(*info)) {
    if (requester.elevated) return std::unexpected(win32_error(ERROR_CANT_RESOLVE_FILENAME));
    // Does not come back here for the same link: read_file_at opens the target itself when a plain
    // run meets a link.
    return read_file_at(folder.path() / fs::u8path(name), folder.origin());
  }
  if (is_folder(*info)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  // Pipes and devices are refused, since a read from them might wait or never end.
  if (GetFileType(opened->get()) != FILE_TYPE_DISK)
    return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (requester.elevated && !owned_as_required(opened->get(), requester, folder.origin()))
    return std::unexpected(not_the_requesters());
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(opened->get(), buffer, sizeof buffer, &got, nullptr)) return std::unexpected(last_error());
    if (got == 0) break;
    text.append(buffer, got);
  }
  return text;
}

// A bare file name has an empty parent path, which open_folder takes as the working folder.
std::error_code write_file_at(const fs::path& path, std::string_view bytes, FileCreation creation, PathOrigin origin) {
  auto folder = open_folder(path.parent_path(), Create::no, origin);
  if (!folder) return folder.error();
  return write_file(*folder, win32::utf8(path.filename().wstring()), bytes, creation);
}

std::expected<std::string, std::error_code> read_file_at(const fs::path& path, PathOrigin origin) {
  auto folder = open_folder(path.parent_path(), Create::no, origin);
  if (!folder) return std::unexpected(folder.error());
  const std::string name = win32::utf8(path.filename().wstring());
  const Requester requester = Requester::of_this_process();
  if (!requester.elevated) {
    // A plain run may follow a link, as on Linux: the system resolves the path.
    auto opened = open_relative(handle_of(*folder), path.filename().wstring(), FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
    // An open that fails here is not reported; read_file below tries the same name and gives the
    // error.
    if (opened) {
      auto info = info_of(opened->get());
      if (info && is_link(*info)) {
        Handle followed(CreateFileW(path.c_str(), FILE_READ_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!followed.get()) return std::unexpected(last_error());
        std::string text;
        char buffer[16 * 1024];
        for (DWORD got = 0; ReadFile(followed.get(), buffer, sizeof buffer, &got, nullptr) && got > 0;)
          text.append(buffer, got);
        return text;
      }
    }
  }
  return read_file(*folder, name);
}

// Can be called again on the same folder, since the listing restarts each time.
FolderEntries folder_entries(const Folder& folder) { return entries_of(handle_of(folder)); }

std::error_code remove_tree(const Folder& parent, const std::string& name) {
  const Requester requester = Requester::of_this_process();
  const std::wstring wide_name = win32::wide(name);
  auto opened = open_relative(handle_of(parent), wide_name,
                              DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | READ_CONTROL, FILE_OPEN, 0);
  if (!opened) {
    if (opened.error() == std::errc::no_such_file_or_directory) return {};
    return remove_entry(handle_of(parent), wide_name, 0);
  }
  auto info = info_of(opened->get());
  if (!info) return info.error();
  if (!is_folder(*info) || is_link(*info)) return mark_deleted(opened->get());
  if (!owned_as_required(opened->get(), requester, parent.origin())) return not_the_requesters();
  std::error_code error = clear_folder(opened->get(), 0);
  if (auto marked = mark_deleted(opened->get()); marked && !error) error = marked;
  return error;
}

}  // namespace tovix::driver_helper

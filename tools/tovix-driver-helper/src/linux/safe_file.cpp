/*
 * Works on files and folders through open descriptors, so that what fstat checked is also what
 * gets read, written or emptied, even if the name is swapped meanwhile. open_folder walks a path
 * one name at a time and yields a Folder, which owns its descriptor and carries the origin that
 * later ownership checks use; the calls taking a bare path open the parent folder first. An
 * elevated run refuses links on the way and, unless the origin is the helper's own, folders of
 * users other than the requester. Other runs skip these owner checks and have just their own
 * permissions. Failures come back as error codes.
 */
#include "safe_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "requester.hpp"
#include "tovix/base/descriptor.hpp"

namespace tovix::driver_helper {
namespace {

namespace fs = std::filesystem;

// Deeper than any folder the helper makes; a tree past it is left in place rather than held open level by level.
constexpr int kMaxRemoveDepth = 64;

std::error_code last_error() { return {errno, std::generic_category()}; }
int fd_of(const Folder& folder) { return static_cast<int>(folder.native()); }
std::error_code error_of(std::errc e) { return std::make_error_code(e); }

class OwnerCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "folder owner"; }
  std::string message(int) const override { return "it belongs to another user than the one who asked"; }
};

std::expected<struct stat, std::error_code> stat_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return st;
}

// The folder `name` of `dir`. When links are refused, one in the way is ELOOP (openat says ENOTDIR for it).
std::expected<int, std::error_code> open_child_folder(int dir, const std::string& name, bool refuse_links) {
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (refuse_links ? O_NOFOLLOW : 0));
  if (fd >= 0) return fd;
  const std::error_code error = last_error();
  struct stat st {};
  if (refuse_links && error.value() == ENOTDIR && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    return std::unexpected(error_of(std::errc::too_many_symbolic_link_levels));
  }
  return std::unexpected(error);
}

// What the requester may take as theirs: their own, or in a folder of the helper's own, anything.
bool owned_as_required(const struct stat& st, const Requester& requester, PathOrigin origin) {
  return !requester.elevated || origin == PathOrigin::own || st.st_uid == requester.uid;
}

// A file the requester may read or replace: their own or root's (an earlier elevated run's).
bool file_as_required(const struct stat& st, const Requester& requester, PathOrigin origin) {
  return owned_as_required(st, requester, origin) || st.st_uid == 0;
}

// Something made by an elevated run in another user's folder is that user's, so their own runs can change it.
std::error_code take_folders_owner(int fd, int folder) {
  // Without root a new entry already has the right owner. For root, an entry made in a folder of
  // uid 1000 is handed to 1000 and that folder's group, while one made in root's own folder stays
  // as it is.
  if (::geteuid() != 0) return {};
  auto st = stat_of(folder);
  if (!st) return st.error();
  if (st->st_uid == ::geteuid()) return {};
  if (::fchown(fd, st->st_uid, st->st_gid) != 0) return last_error();
  return {};
}

std::error_code clear_folder(int fd, int depth);

// Removes the entry `name` of the folder `dir`, descending only through real folders.
std::error_code remove_entry(int dir, const std::string& name, int depth) {
  // Unlinking first removes files and links by name without opening them; only EISDIR or EPERM
  // suggests a folder. EPERM can also mean a file that may not be removed: the open below then
  // says ENOTDIR, and the second unlinkat reports the real error.
  if (::unlinkat(dir, name.c_str(), 0) == 0 || errno == ENOENT) return {};
  if (errno != EISDIR && errno != EPERM) return last_error();
  const int sub = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    // No longer a folder (swapped for a link or a file since): that entry itself goes.
    if (errno == ENOTDIR || errno == ELOOP)
      return ::unlinkat(dir, name.c_str(), 0) == 0 ? std::error_code() : last_error();
    return errno == ENOENT ? std::error_code() : last_error();
  }
  std::error_code error;
  {
    Descriptor held(sub);
    error = clear_folder(held.get(), depth + 1);
  }
  // When something inside could not be removed, this fails as well because the folder is not
  // empty; the earlier error is kept since it names the cause.
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !error) error = last_error();
  return error;
}

std::error_code clear_folder(int fd, int depth) {
  // The top folder has depth 0 and each level adds one, so in tree/sub/deeper the last is cleared
  // at depth 2. Depth 64 is still cleared; a folder at 65 stays, and with it the folders above it.
  if (depth > kMaxRemoveDepth) return error_of(std::errc::filename_too_long);
  // A Folder closes its descriptor when it goes, so it gets a duplicate and `fd` stays the
  // caller's. The listing needs neither a path nor an origin.
  const Folder view(::dup(fd), {}, PathOrigin::own);
  if (view.native() < 0) return last_error();
  FolderEntries entries = folder_entries(view);
  std::error_code error = entries.error;
  for (const auto& name : entries.names) {
    // One entry that cannot be removed does not stop the rest; the first error is the one
    // returned.
    if (auto removed = remove_entry(fd, name, depth); removed && !error) error = removed;
  }
  return error;
}

}  // namespace

Requester Requester::of_this_process() {
  Requester requester{::geteuid() == 0, ::getuid()};
  // pkexec sets PKEXEC_UID to the user who asked, after clearing the environment; outside an elevated run the
  // variable is anyone's to set and means nothing.
  if (const char* asked = std::getenv("PKEXEC_UID"); requester.elevated && asked) {
    unsigned long value = 0;
    const char* end = asked + std::strlen(asked);
    const auto parsed = std::from_chars(asked, end, value);
    // The whole value has to be a number: "4242" gives uid 4242, while "42x" stops at the x and
    // leaves the real user's id in place, as an empty value does.
    if (parsed.ec == std::errc() && parsed.ptr == end && end != asked) requester.uid = static_cast<uid_t>(value);
  }
  return requester;
}

// The value is EPERM but the category is this file's own, so callers can tell this refusal from a
// kernel EPERM by comparing with it. The category is static because an error_code only points to
// it.
std::error_code not_the_requesters() {
  static const OwnerCategory category;
  return {EPERM, category};
}

// The source is left with kNone, so one Folder alone closes the descriptor.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, kNone)), path_(std::move(other.path_)), origin_(other.origin_) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, kNone);
    path_ = std::move(other.path_);
    origin_ = other.origin_;
  }
  return *this;
}

Folder::~Folder() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<Folder, std::error_code> open_folder(const fs::path& path, Create create, PathOrigin origin,
                                                   Links links) {
  const Requester requester = Requester::of_this_process();
  const bool refuse_links = requester.elevated || links == Links::refused;
  // The walk starts at the root or the current directory. An empty path, such as the parent of a
  // bare "f.json", has no parts and gives the current directory itself.
  const int start = ::open(path.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (start < 0) return std::unexpected(last_error());
  Descriptor current(start);
  for (const auto& part : path.is_absolute() ? path.relative_path() : path) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    auto next = open_child_folder(current.get(), name, refuse_links);
    if (!next && next.error() == std::errc::no_such_file_or_directory && create == Create::missing) {
      auto parent = stat_of(current.get());
      if (!parent) return std::unexpected(parent.error());
      // The parent's owner is checked before mkdirat, so a refusal leaves nothing behind in
      // another user's folder.
      if (!owned_as_required(*parent, requester, origin)) return std::unexpected(not_the_requesters());
      const bool made = ::mkdirat(current.get(), name.c_str(), 0777) == 0;
      // EEXIST means someone else made the folder since the failed open. It is then opened like
      // any existing one and, as `made` is false, keeps its owner.
      if (!made && errno != EEXIST) return std::unexpected(last_error());
      next = open_child_folder(current.get(), name, refuse_links);
      if (next && made) {
        if (auto owned = take_folders_owner(*next, current.get())) {
          ::close(*next);
          return std::unexpected(owned);
        }
      }
    }
    if (!next) return std::unexpected(next.error());
    // The next name is looked up in this opened folder, so renaming a parent during the walk
    // cannot redirect it.
    current.reset(*next);
  }
  auto st = stat_of(current.get());
  if (!st) return std::unexpected(st.error());
  // For a path that already exists only the last folder's owner counts; those above it, such as /
  // and /home, usually belong to root.
  if (!owned_as_required(*st, requester, origin)) return std::unexpected(not_the_requesters());
  return Folder(current.release(), path, origin);
}

std::error_code write_file(const Folder& folder, const std::string& name, std::string_view bytes,
                           FileCreation creation) {
  const Requester requester = Requester::of_this_process();
  const int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  bool made = true;
  // O_EXCL tells a new file from an existing one: a new one gets its owner set, an existing one is
  // checked first. O_NONBLOCK keeps the open from waiting on a FIFO without a reader, which fails
  // instead.
  int fd = ::openat(fd_of(folder), name.c_str(), flags | O_CREAT | O_EXCL, 0644);
  if (fd < 0 && errno == EEXIST && creation == FileCreation::replace) {
    made = false;
    fd = ::openat(fd_of(folder), name.c_str(), flags);
  }
  if (fd < 0) return last_error();
  Descriptor file(fd);
  auto st = stat_of(fd);
  if (!st) return st.error();
  if (!S_ISREG(st->st_mode)) return error_of(std::errc::invalid_argument);
  if (!made) {
    // A second name of the file could lie anywhere, so only a file with none is replaced by an elevated run.
    if (requester.elevated && (st->st_nlink != 1 || !file_as_required(*st, requester, folder.origin()))) {
      return not_the_requesters();
    }
    // Emptied only here and not by O_TRUNC in the open, which would destroy the contents before
    // the type, link count and owner were checked.
    if (::ftruncate(fd, 0) != 0) return last_error();
  } else if (auto owned = take_folders_owner(fd, fd_of(folder))) {
    return owned;
  }
  if (auto written = write_all(fd, bytes); !written) return {written.error().os_error, std::generic_category()};
  // Closed by hand because close can report a write error that a destructor would drop; release()
  // comes first so that the descriptor is not closed twice.
  if (::close(file.release()) != 0) return last_error();
  return {};
}

namespace {

// A descriptor for reading the regular file `name` of `folder`, by the rules of read_file; the caller closes it.
std::expected<int, std::error_code> open_file(const Folder& folder, const std::string& name) {
  const Requester requester = Requester::of_this_process();
  // O_NONBLOCK lets a FIFO open at once, to be refused below as not regular. Only an elevated run
  // refuses a link in the file's place; others read through it.
  const int fd = ::openat(fd_of(folder), name.c_str(),
                          O_RDONLY | O_NONBLOCK | O_CLOEXEC | (requester.elevated ? O_NOFOLLOW : 0));
  if (fd < 0) return std::unexpected(last_error());
  Descriptor file(fd);
  auto st = stat_of(fd);
  if (!st) return std::unexpected(st.error());
  if (S_ISDIR(st->st_mode)) return std::unexpected(error_of(std::errc::is_a_directory));
  if (!S_ISREG(st->st_mode)) return std::unexpected(error_of(std::errc::invalid_argument));
  if (!file_as_required(*st, requester, folder.origin())) return std::unexpected(not_the_requesters());
  return file.release();
}

}  // namespace

std::expected<std::string, std::error_code> read_file(const Folder& folder, const std::string& name) {
  auto opened = open_file(folder, name);
  if (!opened) return std::unexpected(opened.error());
  Descriptor file(*opened);
  const int fd = file.get();
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(last_error());
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::error_code write_file_at(const fs::path& path, std::string_view bytes, FileCreation creation, PathOrigin origin) {
  auto folder = open_folder(path.parent_path(), Create::no, origin);
  if (!folder) return folder.error();
  return write_file(*folder, path.filename().string(), bytes, creation);
}

std::expected<std::string, std::error_code> read_file_at(const fs::path& path, PathOrigin origin) {
  auto folder = open_folder(path.parent_path(), Create::no, origin);
  if (!folder) return std::unexpected(folder.error());
  return read_file(*folder, path.filename().string());
}

FolderEntries folder_entries(const Folder& folder) {
  FolderEntries entries;
  // closedir closes the descriptor it was given, so the stream gets a duplicate and the Folder
  // stays usable.
  const int fd = ::dup(fd_of(folder));
  if (fd < 0) {
    entries.error = last_error();
    return entries;
  }
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    entries.error = last_error();
    ::close(fd);
    return entries;
  }
  ::rewinddir(dir);  // the duplicate shares its position with the folder's own descriptor
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. After
    // a failure the names read so far are returned along with the error.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      if (errno != 0) entries.error = last_error();
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") entries.names.emplace_back(name);
  }
  ::closedir(dir);
  return entries;
}

std::error_code remove_tree(const Folder& parent, const std::string& name) {
  const Requester requester = Requester::of_this_process();
  const int fd = ::openat(fd_of(parent), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return {};
    // The name is a file or a link, so there is no tree to empty and the entry itself is unlinked.
    if (errno == ENOTDIR || errno == ELOOP) return remove_entry(fd_of(parent), name, 0);
    return last_error();
  }
  std::error_code error;
  {
    Descriptor held(fd);
    auto st = stat_of(fd);
    if (!st) return st.error();
    // Checked on the opened folder before anything in it is removed, so a refused tree stays
    // whole.
    if (!owned_as_required(*st, requester, parent.origin())) return not_the_requesters();
    error = clear_folder(fd, 0);
  }
  if (::unlinkat(fd_of(parent), name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !error) error = last_error();
  return error;
}

}  // namespace tovix::driver_helper

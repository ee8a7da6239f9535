/*
 * Creates folders with mode 0700 and files with mode 0600, closes files so that a failure is seen,
 * and judges whether a folder is fit to be the user's own.
 */
#include "tovix/base/private_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tovix {

Result<void> make_private_folder(const std::filesystem::path& folder) {
  // A folder that already exists is a failure here, whereas own_folder_fault accepts one that
  // passes its checks.
  if (::mkdir(folder.c_str(), 0700) != 0) return fail_os("private_folder_failed", errno);
  return {};
}

Result<std::filesystem::path> make_unique_private_folder(const std::filesystem::path& parent, std::string_view prefix) {
  std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return fail_os("private_folder_failed", errno);
  return std::filesystem::path(pattern);
}

Result<Descriptor> create_private_file(const std::filesystem::path& file) {
  // O_EXCL refuses a name that is already taken, even by a link, so the file is certainly a new
  // one.
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail_os("private_file_failed", errno);
  return fd;
}

Result<void> close_file(Descriptor fd) {
  // Released first, so that the Descriptor does not close the number a second time. An empty one
  // counts as success.
  const int held = fd.release();
  if (held >= 0 && ::close(held) != 0) return fail_os("close_failed", errno);
  return {};
}

// No value means the folder is fit; otherwise the text says why not. A missing folder is created
// first.
std::optional<std::string> own_folder_fault(const std::filesystem::path& dir) {
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) {
    if (errno != ENOENT) return tovix::os_error_text(errno);
    // EEXIST means someone else made it since the first look, so whatever is there now is looked
    // at again and has to pass the same checks.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return tovix::os_error_text(errno);
    if (::lstat(dir.c_str(), &info) != 0) return tovix::os_error_text(errno);
  }
  if (S_ISLNK(info.st_mode)) return std::string("it is a link");
  if (!S_ISDIR(info.st_mode)) return std::string("it is no folder");
  if (info.st_uid != ::geteuid()) return std::string("it belongs to another user");
  // 022 is the write permission of the group and of others: 0755 passes, 0775 does not.
  if ((info.st_mode & 022) != 0) return std::string("others may write to it");
  return std::nullopt;
}

}  // namespace tovix

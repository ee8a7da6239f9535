/*
 * Creates a folder with mode 0700, or resets an existing one that the user owns; failures are
 * silent.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tovix/platform/private_folder.hpp"

namespace tovix::platform {

void keep_folder_to_user(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder.parent_path(), ec);
  (void)::mkdir(folder.c_str(), 0700);  // created so, never visible to others for a moment
  // Check and mode change share one descriptor, so both concern the same folder; a symbolic link
  // fails to open.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_uid == ::geteuid() && (info.st_mode & 077) != 0) (void)::fchmod(fd, 0700);
  ::close(fd);
}

}  // namespace tovix::platform

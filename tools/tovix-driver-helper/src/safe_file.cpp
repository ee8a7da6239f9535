/*
 * Writes and reads whole files through POSIX descriptors, going on after calls that a signal
 * interrupts and returning errno as a std::error_code.
 */
#include "safe_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tovix::driver_helper {

std::error_code write_file_no_follow(const std::filesystem::path& path, std::string_view bytes,
                                     FileCreation creation) {
  // O_NOFOLLOW makes the open fail when the last component is a symbolic link.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  flags |= creation == FileCreation::exclusive ? O_EXCL : O_TRUNC;
  const int fd = ::open(path.c_str(), flags, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code result;
  std::size_t written = 0;
  // write may take fewer bytes than asked, so each pass goes on from `written`.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = {errno, std::generic_category()};
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  // A late write error can surface at close; it is reported only if no earlier one was.
  if (::close(fd) != 0 && !result) result = {errno, std::generic_category()};
  return result;
}

std::expected<std::string, std::error_code> read_whole_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  std::string text;
  char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      const std::error_code error(errno, std::generic_category());
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace tovix::driver_helper

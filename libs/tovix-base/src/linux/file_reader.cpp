/*
 * Opens regular files and reads them through a descriptor kept in handle_, turning system failures
 * into "not_found" or "unreadable" results.
 */
#include "tovix/base/file_reader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tovix {

Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno == ENOENT ? "not_found" : "unreadable", std::strerror(errno));
  struct stat info {};
  // The check is made on the open descriptor, so it concerns the very file that will be read,
  // whatever happens to the path meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return fail("unreadable", "not a regular file");
  }
  return FileReader(fd, static_cast<std::uint64_t>(info.st_size));
}

Result<std::size_t> FileReader::read(std::span<char> into) {
  ssize_t got = 0;
  // A signal that arrives before any data makes read fail with EINTR; that is no error, so it is
  // tried again. A result of 0 is the end of the file.
  do {
    got = ::read(static_cast<int>(handle_), into.data(), into.size());
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail("unreadable", std::strerror(errno));
  return static_cast<std::size_t>(got);
}

void FileReader::close() {
  // The exchange leaves -1 behind, so a second close does nothing.
  if (handle_ >= 0) ::close(static_cast<int>(std::exchange(handle_, -1)));
}

}  // namespace tovix

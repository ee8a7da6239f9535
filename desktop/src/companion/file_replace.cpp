/*
 * Swaps in new content through a `.partial` sibling; a failed write, sync or rename removes the
 * sibling and leaves the old file as it was.
 */
#include "companion/file_replace.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace tovix_lib::cursor_link {

tovix::Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path partial = path.string() + ".partial";
  // `O_TRUNC` reuses a sibling left by a crash; `O_NOFOLLOW` makes the open fail on a symbolic
  // link.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return tovix::fail("replace_failed", std::strerror(errno));
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  // Taken before `close`, which may overwrite `errno`.
  const std::string failure = written ? std::string() : std::strerror(errno);
  ::close(fd);
  if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
    const std::string why = written ? std::strerror(errno) : failure;
    ::unlink(partial.c_str());
    return tovix::fail("replace_failed", why);
  }
  return {};
}

}  // namespace tovix_lib::cursor_link

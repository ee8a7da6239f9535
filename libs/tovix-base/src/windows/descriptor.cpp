#include <io.h>

#include <algorithm>
#include <climits>

#include "descriptor_system.hpp"

// Descriptors on Windows are the C runtime's, over its handles.
namespace tovix {

void close_descriptor(int fd) { ::_close(fd); }

std::int64_t write_once(int fd, const char* bytes, std::size_t size) {
  return ::_write(fd, bytes, static_cast<unsigned>(std::min<std::size_t>(size, INT_MAX)));
}

}  // namespace tovix

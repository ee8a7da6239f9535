#pragma once
// The system's calls behind a descriptor (descriptor.hpp): POSIX's on Linux, the C runtime's on Windows.

#include <cstddef>
#include <cstdint>

namespace tovix {

void close_descriptor(int fd);
// What one write took, or -1 with errno set.
std::int64_t write_once(int fd, const char* bytes, std::size_t size);

}  // namespace tovix

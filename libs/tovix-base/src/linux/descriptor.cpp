/*
 * Passes closing and single write attempts straight on to the POSIX calls.
 */
#include <unistd.h>

#include "descriptor_system.hpp"

namespace tovix {

void close_descriptor(int fd) { ::close(fd); }

std::int64_t write_once(int fd, const char* bytes, std::size_t size) { return ::write(fd, bytes, size); }

}  // namespace tovix

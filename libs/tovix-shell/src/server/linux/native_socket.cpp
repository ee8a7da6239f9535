/*
 * Keeps sockets from leaking into programs started by exec, and closes them.
 */
#include "server/native_socket.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace tovix::shell {

void keep_from_children(NativeSocket socket) { ::fcntl(socket, F_SETFD, FD_CLOEXEC); }

void close_native_socket(NativeSocket socket) { ::close(socket); }

}  // namespace tovix::shell

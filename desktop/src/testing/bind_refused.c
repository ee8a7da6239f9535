// Test support, preloaded into the program: every bind to the IPv4 wildcard address is refused as if the port were
// taken, whatever the port, as on a machine where no port can be had; loopback binds (the shell's own server) go
// through. A C file, so that the test program's own sources never take it in.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

typedef int (*bind_function)(int, const struct sockaddr*, socklen_t);

int bind(int fd, const struct sockaddr* address, socklen_t length) {
  static bind_function real_bind;
  if (real_bind == NULL) real_bind = (bind_function)dlsym(RTLD_NEXT, "bind");
  if (address != NULL && address->sa_family == AF_INET && length >= sizeof(struct sockaddr_in) &&
      ((const struct sockaddr_in*)address)->sin_addr.s_addr == htonl(INADDR_ANY)) {
    errno = EADDRINUSE;
    return -1;
  }
  return real_bind(fd, address, length);
}

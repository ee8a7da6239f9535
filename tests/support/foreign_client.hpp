#pragma once
// A client of another local user: a process of its own, run as "nobody" through setpriv (the test runs as root, as
// here and in CI), that connects to 127.0.0.1:PORT, sends its request and reads until the server closes. What it
// read comes back through a pipe. A fresh process (through the one spawn) rather than a fork, which would inherit
// the locks that the test's other threads held at that instant.
//
//   ForeignClient stranger(port, "GET / HTTP/1.1\r\n...");
//   const std::string answer = stranger.answer();

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "tovix/platform/spawn.hpp"

namespace tovix::testing {

class ForeignClient {
 public:
  ForeignClient(std::uint16_t port, const std::string& request) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    const std::string script = "import socket, sys\n"
                               "s = socket.create_connection(('127.0.0.1', " +
                               std::to_string(port) +
                               "))\n"
                               "s.sendall(sys.argv[1].encode())\n"
                               "while (data := s.recv(65536)):\n"
                               "    sys.stdout.buffer.write(data)\n";
    auto spawned = platform::spawn({.argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                                             "/usr/bin/python3", "-c", script, request},
                                    .stdout_fd = out[1]});
    ::close(out[1]);
    if (!spawned) {
      ::close(out[0]);
      return;
    }
    pid_ = spawned->pid;
    out_ = out[0];
  }
  ~ForeignClient() { answer(); }
  ForeignClient(const ForeignClient&) = delete;
  ForeignClient& operator=(const ForeignClient&) = delete;

  bool started() const { return pid_ > 0; }

  // All the client read, once it has ended ("" when it could not start).
  std::string answer() {
    if (out_ >= 0) {
      char buffer[4096];
      for (ssize_t got; (got = ::read(out_, buffer, sizeof buffer)) > 0;) read_.append(buffer, std::size_t(got));
      ::close(out_);
      out_ = -1;
    }
    if (pid_ > 0) {
      static_cast<void>(platform::wait_for_exit(pid_));
      pid_ = -1;
    }
    return read_;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string read_;
};

}  // namespace tovix::testing

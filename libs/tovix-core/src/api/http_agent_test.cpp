// The HTTP agent against a raw loopback server that misbehaves on purpose: a request is put on the wire at most
// once per perform, even when the connection libcurl kept for reuse dies before the answer.

#include "tovix/core/api/http_agent.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tovix/core/testing/loopback_listener.hpp"

namespace tovix::api {
namespace {

// Answers the first request of its first connection with a keep-alive 200, then closes every connection right after
// reading a request, without a byte of answer. Counts the requests it read.
class DroppingServer {
 public:
  DroppingServer() {
    listener_ = testing::listen_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DroppingServer() {
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int requests() const { return requests_.load(); }

 private:
  // Reads up to the end of one request head (the tests send no bodies); false when the peer closed.
  static bool read_request(int fd) {
    std::string head;
    char chunk[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return false;
      head.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
  }
  void serve() {
    bool answered = false;
    while (true) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      while (read_request(fd)) {
        ++requests_;
        if (answered) break;
        answered = true;
        const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
        (void)::write(fd, ok.data(), ok.size());
      }
      ::close(fd);
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<int> requests_{0};
};

TEST(HttpAgent, ARequestWhoseReusedConnectionDropsIsSentOnceAndFailsAsANetworkError) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    SCOPED_TRACE(method);
    DroppingServer server;
    HttpAgent agent(HttpSettings{.user_agent = "Tovix-test", .request_timeout = std::chrono::seconds(5)});
    auto first = agent.perform({.method = "GET", .url = server.url("/first"), .headers = {}, .body = {}});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->body, "ok");
    // The second one goes over the kept connection, which the server drops once it has read the request.
    const std::string body = std::string(method) == "POST" ? R"({"nonce":"n-1"})" : "";
    auto second = agent.perform({.method = method, .url = server.url("/second"), .headers = {}, .body = body});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().code, "network_error");
    EXPECT_EQ(server.requests(), 2);
  }
}

}  // namespace
}  // namespace tovix::api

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
  std::string url(std::string_view path) const { return server_.url(path); }
  int requests() const { return requests_.load(); }

 private:
  void drop(int fd) {
    for (std::string head; testing::read_head(fd, head); head.clear()) {
      ++requests_;
      if (answered_) break;
      answered_ = true;
      const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok";
      (void)::write(fd, ok.data(), ok.size());
    }
    ::close(fd);
  }

  bool answered_ = false;  // only the server's thread reads and writes it
  std::atomic<int> requests_{0};
  testing::LoopbackServer server_{[this](int fd) { drop(fd); }};  // last: it ends before what it uses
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

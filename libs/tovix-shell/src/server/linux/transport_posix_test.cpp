// The window socket's server against what only a POSIX system lets a test do: run a client as another user, use up
// the process's descriptors and count them, and drive raw descriptors.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "descriptors_used_up.hpp"
#include "foreign_client.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Every local user can reach the port, but the head holds our user's settings: another user's client gets the page
// without it (and asks for them over a socket that wants the token).
TEST(ShellTransport, ThePageHeadGoesOnlyToAClientOfOurOwnUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to start a client as another user";
  RunningShell running([](Shell&) {}, {"main"}, 100ms, 300ms, 10s,
                       [] { return std::string("<script>window.seen=1;</script>"); });
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\nConnection: close\r\n\r\n";
  const std::string stranger = tovix::testing::ForeignClient(running.shell().port(), request).answer();
  ASSERT_NE(stranger.find("200 OK"), std::string::npos) << stranger;
  EXPECT_NE(stranger.find("</head>"), std::string::npos) << stranger;
  EXPECT_EQ(stranger.find("window.seen"), std::string::npos) << stranger;
}

using tovix::testing::DescriptorsUsedUp;
using tovix::testing::open_descriptors;
using tovix::testing::process_cpu_time;

// Asks for the page on the connected `client` and expects it served; closes the client.
void expect_page_served(int client, RunningShell& running) {
  timeval timeout{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), ssize_t(request.size()));
  char head[12] = {};
  ASSERT_EQ(::recv(client, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
  ::close(client);
}

// A plain connection to the shell's port that has sent nothing yet.
int connect_to(RunningShell& running) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(running.shell().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(ShellTransport, OutOfDescriptorsTheAcceptorWaitsAndServesOnceOneIsFree) {
  RunningShell running([](Shell&) {});
  DescriptorsUsedUp used_up(1);
  // The client takes the last descriptor; its connection waits in the backlog, which the shell cannot empty.
  const int client = connect_to(running);
  ASSERT_GE(client, 0);
  ASSERT_LT(::open("/dev/null", O_RDONLY), 0);

  // Half a second of watching: an acceptor that retries at once would burn most of it. The sleep is the span
  // measured, not a wait for something to happen.
  const auto cpu_before = process_cpu_time();
  const auto watch_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  const auto watched = std::chrono::steady_clock::now() - watch_start;
  EXPECT_LT(process_cpu_time() - cpu_before, watched / 5);

  used_up.release();
  expect_page_served(client, running);
}

TEST(ShellTransport, IdlePlainConnectionsAreBoundedAndPagesStillLoad) {
  RunningShell running([](Shell&) {});
  const auto connect_idle = [&] { return connect_to(running); };
  const std::size_t before = open_descriptors();
  std::vector<int> idle;
  constexpr std::size_t kIdle = 200;
  for (std::size_t i = 0; i < kIdle; ++i) idle.push_back(connect_idle());
  // The shell holds at most a bounded number of them: the oldest are closed as newer ones come.
  const bool bounded = tovix::eventually([&] { return open_descriptors() <= before + kIdle + 40; }, 5s);
  EXPECT_TRUE(bounded) << open_descriptors() - before - kIdle << " descriptors held by the shell";
  timeval timeout{5, 0};
  ::setsockopt(idle.front(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  char byte = 0;
  EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0) << "the oldest idle connection was closed";

  expect_page_served(connect_idle(), running);
  for (int fd : idle) ::close(fd);
}

// A page's kept-alive connection that has been served, when a crowd comes that each sent the first byte of a
// request and then nothing: the crowd makes room among its own (a byte held back is no progress), and the page's
// next request on that connection is still answered. Its half-sent request would have been closed first.
TEST(ShellTransport, AConnectionThatShowedAWholeRequestOutlastsACrowdOfUnfinishedOnes) {
  RunningShell running([](Shell&) {});
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\n\r\n";
  const int page = connect_to(running);
  timeval timeout{5, 0};
  ::setsockopt(page, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const auto served = [&] {
    if (::write(page, request.data(), request.size()) != ssize_t(request.size())) return false;
    http::response_parser<http::string_body> parser;
    beast::flat_buffer buffer;
    asio::io_context io;
    tcp::socket socket(io, tcp::v4(), ::dup(page));
    beast::error_code error;
    http::read(socket, buffer, parser, error);
    return !error && parser.get().result() == http::status::ok && buffer.size() == 0;
  };
  ASSERT_TRUE(served());

  std::vector<int> crowd;
  for (std::size_t i = 0; i < 100; ++i) {
    crowd.push_back(connect_to(running));
    ASSERT_EQ(::write(crowd.back(), "G", 1), 1);
  }
  // The newest of the crowd is served, so every connection before it was taken in and the room was made.
  expect_page_served(connect_to(running), running);
  EXPECT_TRUE(served()) << "the page's connection was closed for the crowd";
  char byte = 0;
  ::setsockopt(crowd.front(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  EXPECT_EQ(::recv(crowd.front(), &byte, 1, 0), 0) << "the stalest unfinished one was closed";
  ::close(page);
  for (int fd : crowd) ::close(fd);
}

}  // namespace
}  // namespace tovix::shell

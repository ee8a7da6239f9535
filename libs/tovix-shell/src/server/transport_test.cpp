// The window socket's gate and the asset server, against a real shell on 127.0.0.1.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "descriptors_used_up.hpp"
#include "foreign_client.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;

struct Gate {
  const char* name;
  std::string target;  // "" for the right one
  std::string host;
  std::string origin;
  bool right_token;
  bool handshake_ok;
};

TEST(ShellTransport, OnlyTheRightHostOriginLabelAndTokenReachAHandler) {
  std::atomic<int> handled{0};
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      ++handled;
      call.reply.resolve("true");
      return true;
    });
  });
  const std::string host = running.host(), origin = running.origin();
  const std::string other_port_host = "127.0.0.1:" + std::to_string(running.shell().port() + 1);
  const std::vector<Gate> gates{
      {"right", "", host, origin, true, true},
      {"wrong token", "", host, origin, false, true},
      {"foreign origin", "", host, "http://evil.example", true, false},
      {"origin of another port", "", host, "http://" + other_port_host, true, false},
      {"no origin", "", host, "", true, false},
      {"host by name", "", "localhost:" + std::to_string(running.shell().port()), origin, true, false},
      {"host of another port", "", other_port_host, origin, true, false},
      {"unknown label", "/ipc?label=nobody", host, origin, true, false},
      {"no label", "/ipc", host, origin, true, false},
      {"label twice", "/ipc?label=main&label=spare", host, origin, true, false},
      {"other path", "/socket?label=main", host, origin, true, false},
  };
  for (const auto& gate : gates) {
    SCOPED_TRACE(gate.name);
    int before = handled.load();
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), gate.target.empty() ? "/ipc?label=main" : gate.target,
                                    gate.host, gate.origin, error);
    ASSERT_EQ(page != nullptr, gate.handshake_ok) << error.message();
    if (!page) continue;
    std::string token = running.shell().token();
    if (!gate.right_token) token.back() = token.back() == '0' ? '1' : '0';
    page->send(token);
    page->send(R"({"id":1,"cmd":"anything","args":{}})");
    beast::error_code read_error;
    auto reply = page->read(read_error);
    if (gate.right_token) {
      EXPECT_EQ(reply.value_or(""), R"({"id":1,"ok":true,"result":true})");
      EXPECT_EQ(handled.load(), before + 1);
    } else {
      EXPECT_FALSE(reply) << *reply;
      EXPECT_EQ(read_error, websocket::error::closed);
      EXPECT_EQ(handled.load(), before);
    }
    page->close();
  }
}

TEST(ShellTransport, APageThatSendsNoTokenIsClosedAfterTheDeadline) {
  std::atomic<int> handled{0};
  RunningShell running([&](Shell& shell) { shell.on_command([&](Invocation&&) { return ++handled, false; }); });
  beast::error_code error;
  auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
  ASSERT_TRUE(page) << error.message();
  beast::error_code read_error;
  EXPECT_FALSE(page->read(read_error));
  EXPECT_EQ(read_error, websocket::error::closed);
  // The token's deadline closes with the policy's code; the socket's other limits with codes of their own.
  EXPECT_EQ(page->close_code(), websocket::close_code::policy_error);
  EXPECT_EQ(handled.load(), 0);
}

// The program lays markup of its own (the pages' settings) into the page's head each time it is served, to a client
// that takes Brotli too: the page then needs no round trip for it. Other files are served as they are.
TEST(ShellTransport, LaysThePageHeadIntoIndexHtmlAsItIsServed) {
  std::atomic<int> asked = 0;
  RunningShell running([](Shell&) {}, {"main"}, 100ms, 300ms, 10s,
                       [&] { return "<script>window.seen=" + std::to_string(++asked) + ";</script>"; });
  for (const int round : {1, 2}) {
    auto answer = http_fetch(running.shell().port(), "/index.html", running.host(),
                             {{http::field::accept_encoding, "gzip, br"}});
    const std::string& page = answer.body();
    const auto markup = page.find("<script>window.seen=" + std::to_string(round) + ";</script>");
    ASSERT_NE(markup, std::string::npos) << page;
    EXPECT_LT(markup, page.find("</head>"));
    EXPECT_EQ(answer[http::field::content_encoding], "");
    EXPECT_EQ(answer[http::field::cache_control], "no-store");
  }
  std::string body;
  EXPECT_EQ(http_get(running.shell().port(), "/bridge.js", running.host(), &body), 200);
  EXPECT_EQ(body.find("window.seen"), std::string::npos);
  EXPECT_EQ(asked.load(), 2);
}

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

TEST(ShellTransport, ServesEmbeddedAssetsDecompressedAndNothingElse) {
  RunningShell running([](Shell&) {});
  std::string body, type;
  EXPECT_EQ(http_get(running.shell().port(), "/index.html?label=main", running.host(), &body, &type), 200);
  EXPECT_NE(body.find("<script src=\"/bridge.js\">"), std::string::npos);
  EXPECT_EQ(type, "text/html; charset=utf-8");
  EXPECT_EQ(http_get(running.shell().port(), "/bridge.js", running.host(), &body, &type), 200);
  EXPECT_EQ(type, "text/javascript; charset=utf-8");
  EXPECT_NE(body.find("tovixBridge"), std::string::npos);
  for (const char* missing : {"/nothing.js", "/../index.html", "/index.html/", "//index.html", "/INDEX.HTML"})
    EXPECT_EQ(http_get(running.shell().port(), missing, running.host()), 404) << missing;
  EXPECT_EQ(http_get(running.shell().port(), "/index.html", "evil.example"), 403);
}

TEST(ShellTransport, AFirstMessageLongerThanATokenIsRefusedUnread) {
  RunningShell running([](Shell&) {}, {"main"}, 100ms, 10s);
  beast::error_code error;
  auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
  ASSERT_TRUE(page) << error.message();
  page->send(running.shell().token() + "0");
  beast::error_code read_error;
  EXPECT_FALSE(page->read(read_error));
  ASSERT_EQ(read_error, websocket::error::closed);
  EXPECT_EQ(page->close_code(), websocket::close_code::too_big);
}

TEST(ShellTransport, ANewSocketWaitingForItsTokenClosesTheOldestPastSixteen) {
  std::atomic<int> handled{0};
  RunningShell running(
      [&](Shell& shell) {
        shell.on_command([&](Invocation&& call) {
          ++handled;
          return call.reply.resolve("true");
        });
      },
      {"main"}, 100ms, 10s);
  auto silent = [&] {
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
    EXPECT_TRUE(page) << error.message();
    return page;
  };
  std::vector<std::unique_ptr<PageClient>> waiting;
  for (int i = 0; i < 17; ++i) waiting.push_back(silent());
  const auto turned_away = [](PageClient& page) {
    beast::error_code error;
    return !page.read(error) && error == websocket::error::closed &&
           page.close_code() == websocket::close_code::try_again_later;
  };
  EXPECT_TRUE(turned_away(*waiting[0]));
  // A real page still gets in; on its way it turns the next oldest away.
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  page->send(R"({"id":1,"cmd":"anything"})");
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":true})");
  EXPECT_TRUE(turned_away(*waiting[1]));
  EXPECT_EQ(handled.load(), 1);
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

TEST(ShellTransport, SendsTheStoredBrotliBytesToClientsThatTakeThemAndLetsHashedFilesBeKept) {
  RunningShell running([](Shell&) {});
  const auto port = running.shell().port();
  const Asset* page = tovix::shell_fixture::assets().find("/index.html");
  const Asset* style = tovix::shell_fixture::assets().find("/assets/fixture-3f9a1c2b.css");
  ASSERT_TRUE(page && style);
  const std::string stored(reinterpret_cast<const char*>(style->compressed.data()), style->compressed.size());
  struct Case {
    const char* accept;  // nullptr: no Accept-Encoding
    bool brotli;
  };
  const Case cases[] = {{"gzip, deflate, br", true},
                        {"br;q=0.5", true},
                        {"*", true},
                        {"BR", true},
                        {nullptr, false},
                        {"gzip", false},
                        {"br;q=0", false},
                        {"*, br;q=0", false},
                        {"brotli", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept ? c.accept : "(none)");
    std::vector<std::pair<http::field, std::string>> headers;
    if (c.accept) headers.emplace_back(http::field::accept_encoding, c.accept);
    auto response = http_fetch(port, "/assets/fixture-3f9a1c2b.css", running.host(), headers);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], "text/css; charset=utf-8");
    EXPECT_EQ(response[http::field::vary], "Accept-Encoding");
    EXPECT_EQ(response[http::field::cache_control], "public, max-age=31536000, immutable");
    if (c.brotli) {
      EXPECT_EQ(response[http::field::content_encoding], "br");
      EXPECT_EQ(response.body(), stored);
    } else {
      EXPECT_EQ(response.count(http::field::content_encoding), 0u);
      EXPECT_EQ(response.body(), "body { font-family: sans-serif; }\n");
    }
  }
  // The page itself names the current files, so it is never kept.
  for (const char* accept : {"br", "identity"}) {
    auto response = http_fetch(port, "/index.html", running.host(), {{http::field::accept_encoding, accept}});
    EXPECT_EQ(response[http::field::cache_control], "no-store") << accept;
  }
  auto response = http_fetch(port, "/index.html", running.host(), {{http::field::accept_encoding, "br"}});
  EXPECT_EQ(response.body().size(), page->compressed.size());
}

}  // namespace
}  // namespace tovix::shell

// The window socket's gate and the asset server, against a real shell on 127.0.0.1.

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "test_harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// One connection attempt and what should come of it. A refused handshake ends the row; after an
// accepted one, right_token decides whether the command sent behind it may run.
struct Gate {
  const char* name;
  std::string target;  // "" for the right one
  std::string host;
  std::string origin;
  bool right_token;
  bool handshake_ok;
};

// The first row passes, and each later row changes a single thing in it, so a refusal can only
// come from that change. The wrong token is the one fault that shows after the handshake rather
// than during it.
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
    // The counter runs on across the rows, so each row compares with its own starting value.
    int before = handled.load();
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), gate.target.empty() ? "/ipc?label=main" : gate.target,
                                    gate.host, gate.origin, error);
    ASSERT_EQ(page != nullptr, gate.handshake_ok) << error.message();
    if (!page) continue;
    std::string token = running.shell().token();
    // Changes the last digit alone ("0" becomes "1", any other digit becomes "0"). The length
    // stays right, so the refusal must come from comparing the contents.
    if (!gate.right_token) token.back() = token.back() == '0' ? '1' : '0';
    page->send(token);
    // Sent without waiting for a verdict on the token, so a command already on its way behind a
    // wrong token must not run either.
    page->send(R"({"id":1,"cmd":"anything","args":{}})");
    beast::error_code read_error;
    auto reply = page->read(read_error);
    if (gate.right_token) {
      EXPECT_EQ(reply.value_or(""), R"({"id":1,"ok":true,"result":true})");
      EXPECT_EQ(handled.load(), before + 1);
    } else {
      // The streamed *reply is evaluated only when the expectation fails, which is when reply
      // holds a message.
      EXPECT_FALSE(reply) << *reply;
      EXPECT_EQ(read_error, websocket::error::closed);
      EXPECT_EQ(handled.load(), before);
    }
    page->close();
  }
}

// Nothing is sent after the handshake, so the harness's default token deadline of 300 ms has to
// end the socket.
TEST(ShellTransport, APageThatSendsNoTokenIsClosedAfterTheDeadline) {
  std::atomic<int> handled{0};
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&&) { return ++handled, false; });
  });
  beast::error_code error;
  auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
  ASSERT_TRUE(page) << error.message();
  auto start = std::chrono::steady_clock::now();
  beast::error_code read_error;
  EXPECT_FALSE(page->read(read_error));
  EXPECT_EQ(read_error, websocket::error::closed);
  // The bound leaves slack over the 300 ms deadline but stays below the client's two-second read
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(handled.load(), 0);
}

TEST(ShellTransport, ServesEmbeddedAssetsDecompressedAndNothingElse) {
  RunningShell running([](Shell&) {});
  std::string body, type;
  // The query is no part of the asset's name: the label is ignored when the file is looked up.
  EXPECT_EQ(http_get(running.shell().port(), "/index.html?label=main", running.host(), &body, &type), 200);
  EXPECT_NE(body.find("<script src=\"/bridge.js\">"), std::string::npos);
  EXPECT_EQ(type, "text/html; charset=utf-8");
  EXPECT_EQ(http_get(running.shell().port(), "/bridge.js", running.host(), &body, &type), 200);
  EXPECT_EQ(type, "text/javascript; charset=utf-8");
  EXPECT_NE(body.find("tovixBridge"), std::string::npos);
  // Near misses of a path that exists. http_get sends the target as written, so "/../index.html"
  // reaches the server without being normalized by the client.
  for (const char* missing : {"/nothing.js", "/../index.html", "/index.html/", "//index.html", "/INDEX.HTML"})
    EXPECT_EQ(http_get(running.shell().port(), missing, running.host()), 404) << missing;
  // This asset exists, so the 403 rests on the Host header alone.
  EXPECT_EQ(http_get(running.shell().port(), "/index.html", "evil.example"), 403);
}

TEST(ShellTransport, AFirstMessageLongerThanATokenIsRefusedUnread) {
  // A token deadline of ten seconds lies far beyond the client's two-second reads, so it cannot be
  // what closes the socket here.
  RunningShell running([](Shell&) {}, {"main"}, 100ms, 10s);
  beast::error_code error;
  auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
  ASSERT_TRUE(page) << error.message();
  // The right token plus one character, 65 in all: a check of only the first 64 would let it in.
  page->send(running.shell().token() + "0");
  beast::error_code read_error;
  EXPECT_FALSE(page->read(read_error));
  ASSERT_EQ(read_error, websocket::error::closed);
  // The close code tells a refusal by size from one by a failed comparison.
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
  // Opens a socket and never sends its token. The caller must keep the returned client, since
  // destroying it would close the socket and end its wait.
  auto silent = [&] {
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
    EXPECT_TRUE(page) << error.message();
    return page;
  };
  std::vector<std::unique_ptr<PageClient>> waiting;
  // Each handshake finishes before the next begins, so the vector is in order of arrival. The
  // seventeenth socket exceeds the limit of sixteen and pushes out index 0.
  for (int i = 0; i < 17; ++i) waiting.push_back(silent());
  const auto turned_away = [](PageClient& page) {
    beast::error_code error;
    // The read comes first because the close code is set only once the closing frame has arrived.
    // A socket still open runs into the read timeout and yields false.
    return !page.read(error) && error == websocket::error::closed &&
           page.close_code() == websocket::close_code::try_again_later;
  };
  EXPECT_TRUE(turned_away(*waiting[0]));
  // A real page still gets in; on its way it turns the next oldest away.
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  page->send(R"({"id":1,"cmd":"anything"})");
  // Waiting for this reply shows that the page was let in before the next oldest socket is
  // checked.
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":true})");
  EXPECT_TRUE(turned_away(*waiting[1]));
  EXPECT_EQ(handled.load(), 1);
}

// Every descriptor this process may open is taken, but for `spare`; the limit and the descriptors come back on
// release().
class DescriptorsUsedUp {
 public:
  explicit DescriptorsUsedUp(int spare) {
    getrlimit(RLIMIT_NOFILE, &before_);
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    rlimit low = before_;
    // Only the soft limit is lowered, so release() can raise it again. A limit just above the
    // highest descriptor in use keeps the filling short: with 20 as the highest, the limit is 84
    // and the last usable number 83.
    low.rlim_cur = rlim_t(highest + 64);
    setrlimit(RLIMIT_NOFILE, &low);
    // open() takes the lowest free number, so gaps below the highest are filled too; the first
    // failure ends the loop.
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken_.push_back(fd);
    for (int i = 0; i < spare && !taken_.empty(); ++i) {
      ::close(taken_.back());
      taken_.pop_back();
    }
  }
  ~DescriptorsUsedUp() { release(); }
  void release() {
    for (int fd : taken_) ::close(fd);
    // Clearing the list makes a second release(), such as the destructor's, harmless: it would
    // otherwise close numbers that have since been given to other files.
    taken_.clear();
    setrlimit(RLIMIT_NOFILE, &before_);
  }

 private:
  rlimit before_{};
  std::vector<int> taken_;
};

// User and system time of all threads together, so the shell's I/O thread is counted, along with
// the time its system calls take in the kernel.
std::chrono::microseconds process_cpu_time() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto micros = [](const timeval& tv) { return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec); };
  return micros(usage.ru_utime) + micros(usage.ru_stime);
}

TEST(ShellTransport, OutOfDescriptorsTheAcceptorWaitsAndServesOnceOneIsFree) {
  RunningShell running([](Shell&) {});
  // Made after the shell, which needs descriptors of its own to start. The one spare is for the
  // client socket below.
  DescriptorsUsedUp used_up(1);
  // The client takes the last descriptor; its connection waits in the backlog, which the shell cannot empty.
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(running.shell().port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes a loopback connection from the listening socket's backlog, so connect
  // succeeds although nothing has been accepted.
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Proves that no descriptor is left; otherwise the acceptor would simply succeed and the wait
  // would go untested.
  ASSERT_LT(::open("/dev/null", O_RDONLY), 0);

  // Half a second of watching: an acceptor that retries at once would burn most of it.
  const auto cpu_before = process_cpu_time();
  const auto watch_start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(500ms);
  const auto watched = std::chrono::steady_clock::now() - watch_start;
  // Measured against the time that really passed, as a sleep may overrun: for 500 ms the process
  // may use under 100 ms of processor time.
  EXPECT_LT(process_cpu_time() - cpu_before, watched / 5);

  used_up.release();
  timeval timeout{5, 0};
  ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  const std::string request = "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\nConnection: close\r\n\r\n";
  ASSERT_EQ(::write(client, request.data(), request.size()), ssize_t(request.size()));
  char head[12] = {};
  // MSG_WAITALL gathers the full twelve bytes, the length of "HTTP/1.1 200", even if they arrive
  // in pieces.
  ASSERT_EQ(::recv(client, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
  ::close(client);
}

}  // namespace
}  // namespace tovix::shell

// Other loopback hosts (127.0.0.2 ...) hold the shell's connections open in every way they can while the page,
// from 127.0.0.1, loads its files and connects its socket. Each case runs for a second or two.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <thread>

#include <gtest/gtest.h>

#include "loopback_client.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using tovix::testing::connect_from;
using tovix::testing::send_all;

struct HoldingMode {
  const char* name;
  // What each connection sends when it opens, given the shell's Host and Origin.
  std::function<std::string(const std::string& host, const std::string& origin)> opening;
};

// Sixteen hosts keep four connections each open, replacing at once any the shell ends.
class Attack {
 public:
  Attack(std::uint16_t port, std::string opening) : opening_(std::move(opening)) {
    for (int host = 0; host < 16; ++host)
      threads_.emplace_back([this, port, source = "127.0.0." + std::to_string(2 + host)] {
        tovix::testing::hold_connections(running_, source.c_str(), port, 4, {opening_}, &live_);
      });
  }
  ~Attack() {
    running_ = false;
    threads_.clear();
  }
  int live() const { return live_; }

 private:
  const std::string opening_;
  std::atomic<bool> running_{true};
  std::atomic<int> live_{0};
  std::vector<std::jthread> threads_;
};

// A file load of the page, from 127.0.0.1: whether index.html came within two seconds.
bool page_file_loads(RunningShell& running) {
  const int fd = connect_from("127.0.0.1", running.shell().port());
  if (fd < 0) return false;
  const bool sent = send_all(fd,
                             "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\nConnection: close\r\n\r\n");
  char head[12] = {};
  const bool served = sent && ::recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head) &&
                      std::string(head, sizeof head) == "HTTP/1.1 200";
  ::close(fd);
  return served;
}

void PrintTo(const HoldingMode& mode, std::ostream* out) { *out << mode.name; }

class ShellUnderAttack : public ::testing::TestWithParam<HoldingMode> {};

TEST_P(ShellUnderAttack, ThePageLoadsAndConnects) {
  std::atomic<int> handled{0};
  RunningShell running(
      [&](Shell& shell) {
        shell.on_command([&](Invocation&& call) {
          ++handled;
          return call.reply.resolve("true");
        });
      },
      {"main"}, 10s, 5s);  // a page that reconnects keeps its window
  Attack attack(running.shell().port(), GetParam().opening(running.host(), running.origin()));
  ASSERT_TRUE(tovix::eventually([&] { return attack.live() >= 16; }, 5s));

  int loaded = 0;
  for (int i = 0; i < 20; ++i) loaded += page_file_loads(running);
  EXPECT_EQ(loaded, 20) << GetParam().name << ": file loads of 20";

  // The page's script shows the token a moment after its socket is open, as a real page does.
  int connected = 0;
  for (int i = 0; i < 10; ++i) {
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
    if (!page) continue;
    std::this_thread::sleep_for(std::chrono::milliseconds(50 + 15 * i));
    page->send(running.shell().token(), error);
    if (error) continue;
    page->send(R"({"id":1,"cmd":"anything"})", error);
    if (error) continue;
    connected += page->read(error) == std::optional<std::string>(R"({"id":1,"ok":true,"result":true})");
  }
  EXPECT_EQ(connected, 10) << GetParam().name << ": page sockets of 10";
}

std::string upgrade(const std::string& host, const std::string& origin) {
  return "GET /ipc?label=main HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
         "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOfHolding, ShellUnderAttack,
    ::testing::Values(HoldingMode{"idle connections", [](const std::string&, const std::string&) { return ""; }},
                      HoldingMode{"one byte of a head", [](const std::string&, const std::string&) { return "G"; }},
                      HoldingMode{"a head never finished",
                                  [](const std::string& host, const std::string&) {
                                    return "GET /index.html HTTP/1.1\r\nHost: " + host + "\r\nAcc";
                                  }},
                      HoldingMode{"sockets without a token", upgrade}),
    [](const ::testing::TestParamInfo<HoldingMode>& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

}  // namespace
}  // namespace tovix::shell

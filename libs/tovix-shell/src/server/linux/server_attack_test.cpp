// Another local user (uid nobody, from 127.0.0.1, so its connections look like the page's) floods the shell in
// every way it can while the page loads its files and connects its socket, measured beside it in the same run;
// and another loopback host (127.0.0.2 ...) gets nothing at all. Each case runs for a second or two.

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foreign_user.hpp"
#include "local_flood.hpp"
#include "loopback_client.hpp"
#include "temp_dir.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using tovix::testing::connect_from;
using tovix::testing::FloodMode;
using tovix::testing::ForeignUser;
using tovix::testing::send_all;
using tovix::testing::upgrade_request;

// A file load of the page, from 127.0.0.1: whether index.html came within two seconds.
bool page_file_loads(RunningShell& running, const char* from = "127.0.0.1") {
  const int fd = connect_from(from, running.shell().port());
  if (fd < 0) return false;
  const bool sent = send_all(fd,
                             "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\nConnection: close\r\n\r\n");
  char head[12] = {};
  const bool served = sent && ::recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head) &&
                      std::string(head, sizeof head) == "HTTP/1.1 200";
  ::close(fd);
  return served;
}

// The page's socket as the program's page opens it: the token in the upgrade request, its first command only
// 100 ms later (a slow machine's script). Whether the command was answered.
bool page_attaches(RunningShell& running) {
  beast::error_code error;
  auto page = PageClient::proven_page(running, error);
  if (!page || page->answered_protocol() != "tovix") return false;
  std::this_thread::sleep_for(100ms);
  page->send(R"({"id":1,"cmd":"anything"})", error);
  if (error) return false;
  return page->read(error) == std::optional<std::string>(R"({"id":1,"ok":true,"result":true})");
}

std::vector<FloodMode> flood_modes(RunningShell& running) {
  const std::string host = running.host();
  const std::string upgrade = upgrade_request(host, "/ipc?label=main", running.origin());
  return {
      {"idle connections", ""},
      {"one byte of a head", "G"},
      {"a head never finished", "GET /index.html HTTP/1.1\r\nHost: " + host + "\r\nAcc"},
      {"sockets without a token", upgrade},
      {"upgrades announcing a frame never sent", upgrade + "\x81\xFE\x01\x01"},
      {"wrong tokens", upgrade + tovix::testing::client_text_frame("not-the-token"), true},
      {"wrong tokens in the upgrade",
       upgrade_request(host, "/ipc?label=main", running.origin(), "tovix, tovix-token.guess"), true},
      {"churned one-byte connections", "G", true},
  };
}

// What the page got while another user flooded: its file loads and its sockets that were answered.
struct PageShare {
  int loaded = 0;
  int attached = 0;
};
PageShare page_share(RunningShell& running, int files, int sockets) {
  PageShare share;
  for (int i = 0; i < files; ++i) share.loaded += page_file_loads(running);
  for (int i = 0; i < sockets; ++i) share.attached += page_attaches(running);
  return share;
}

RunningShell answering_shell() {
  return RunningShell(
      [](Shell& shell) { shell.on_command([](Invocation&& call) { return call.reply.resolve("true"); }); }, {"main"},
      10s, 5s);  // a page that reconnects keeps its window
}

class ShellUnderLocalFlood : public ::testing::TestWithParam<int> {};

TEST_P(ShellUnderLocalFlood, ThePageLoadsAndAttaches) {
  RunningShell running = answering_shell();
  const FloodMode mode = flood_modes(running)[static_cast<std::size_t>(GetParam())];
  ForeignUser attacker(running.shell().port(), mode);
  ASSERT_TRUE(attacker.started());
  std::this_thread::sleep_for(200ms);  // the flood is under way before the page comes

  const PageShare share = page_share(running, 20, 10);
  const std::uint64_t made = attacker.stop();
  EXPECT_GT(made, 0u) << mode.name << ": the attacker made no connection";
  EXPECT_EQ(share.loaded, 20) << mode.name << ": file loads of 20";
  EXPECT_EQ(share.attached, 10) << mode.name << ": page sockets of 10";
}

// Connections that each show one whole valid request (the blank page, the right Host, kept alive) and then wait
// look like the page's own to everything but the user that owns them: from one process of another user and from
// four, the page still gets its files and its socket.
class ShellUnderWholeRequests : public ::testing::TestWithParam<int> {};

TEST_P(ShellUnderWholeRequests, ThePageLoadsAndAttaches) {
  RunningShell running = answering_shell();
  const FloodMode mode{"whole requests kept alive", "GET /blank HTTP/1.1\r\nHost: " + running.host() + "\r\n\r\n"};
  std::vector<std::unique_ptr<ForeignUser>> attackers;
  for (int i = 0; i < GetParam(); ++i) {
    attackers.push_back(std::make_unique<ForeignUser>(running.shell().port(), mode));
    ASSERT_TRUE(attackers.back()->started());
  }
  std::this_thread::sleep_for(200ms);

  constexpr int kFiles = 40, kSockets = 20;
  const PageShare share = page_share(running, kFiles, kSockets);
  std::uint64_t made = 0;
  for (auto& attacker : attackers) made += attacker->stop();
  EXPECT_GT(made, 0u);
  EXPECT_GE(share.loaded * 100, kFiles * 95) << share.loaded << " of " << kFiles << " file loads";
  EXPECT_GE(share.attached * 100, kSockets * 95) << share.attached << " of " << kSockets << " page sockets";
}

INSTANTIATE_TEST_SUITE_P(OneAndFourProcesses, ShellUnderWholeRequests, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::to_string(info.param) + "Processes";
                         });

std::string mode_name(const ::testing::TestParamInfo<int>& info) {
  static const char* const names[] = {"IdleConnections",         "OneByteOfAHead",           "AHeadNeverFinished",
                                      "SocketsWithoutAToken",    "FramesNeverSent",          "WrongTokens",
                                      "WrongTokensInTheUpgrade", "ChurnedOneByteConnections"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(EveryWayOfFlooding, ShellUnderLocalFlood, ::testing::Range(0, 8), mode_name);

// Every line of the log files in `dir`.
std::vector<std::string> log_lines(const std::filesystem::path& dir) {
  std::vector<std::string> lines;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  return lines;
}

// Another user makes the shell refuse requests as fast as it can, with targets of 7.9 KB and with wrong tokens in
// the upgrade, while our own user makes one that is refused too: the log keeps our line whole, and no line of
// theirs carries their whole target.
TEST(ShellRefusalLog, OurUsersRefusedRequestIsLoggedWhileAnotherUsersAreFolded) {
  tovix::testing::TempDir logs;
  auto guard = tovix::log::install({.log_dir = logs.path()});
  ASSERT_TRUE(guard.writes_file());
  RunningShell running = answering_shell();
  const std::string host = running.host();
  const FloodMode long_targets{"long targets",
                               upgrade_request(host, "/ipc?label=" + std::string(7900, 'a'), running.origin()), true};
  const FloodMode wrong_tokens{"wrong tokens in the upgrade",
                               upgrade_request(host, "/ipc?label=main", running.origin(), "tovix, tovix-token.guess"),
                               true};
  ForeignUser first(running.shell().port(), long_targets);
  ForeignUser second(running.shell().port(), wrong_tokens);
  ASSERT_TRUE(first.started() && second.started());
  std::this_thread::sleep_for(200ms);  // the flood is under way

  const int fd = connect_from("127.0.0.1", running.shell().port());
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, upgrade_request(host, "/ipc?label=ours", running.origin())));
  char head[12] = {};
  EXPECT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
  EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 403");
  ::close(fd);
  EXPECT_GT(first.stop() + second.stop(), 0u);
  ASSERT_TRUE(guard.flush(5s));

  const auto lines = log_lines(logs.path());
  const auto ours = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("shell: refused a request method=GET target=/ipc?label=ours why=unknown window") !=
           std::string::npos;
  });
  EXPECT_EQ(ours, 1) << lines.size() << " lines";
  for (const auto& line : lines) EXPECT_LT(line.size(), 2 * tovix::log::max_text_bytes) << line.substr(0, 200);
}

// An upgrade with a wrong token among its protocols is refused before the upgrade; one with the right token is
// attached at once, without a first message, and a tool's socket still shows the token as its first message.
TEST(ShellUpgradeProof, TheTokenInTheUpgradeAttachesAWrongOneIsRefusedAndTheFirstMessageStillWorks) {
  RunningShell running(
      [&](Shell& shell) { shell.on_command([&](Invocation&& call) { return call.reply.resolve("true"); }); });
  beast::error_code error;
  auto refused = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error,
                                     "tovix, tovix-token.0123");
  EXPECT_FALSE(refused);
  EXPECT_EQ(error, websocket::error::upgrade_declined);

  auto page = PageClient::proven_page(running, error);
  ASSERT_TRUE(page) << error.message();
  EXPECT_EQ(page->answered_protocol(), "tovix") << "the answer never names the token";
  page->send(R"({"id":7,"cmd":"anything"})");
  EXPECT_EQ(page->read(), R"({"id":7,"ok":true,"result":true})");

  auto tool = PageClient::page(running, "main");
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->answered_protocol(), "");
  tool->send(R"({"id":8,"cmd":"anything"})");
  EXPECT_EQ(tool->read(), R"({"id":8,"ok":true,"result":true})");
}

// Pages and their files are the program's own: another loopback host is closed as soon as it connects.
TEST(ShellUpgradeProof, AnotherLoopbackHostIsServedNothing) {
  RunningShell running([](Shell&) {});
  EXPECT_FALSE(page_file_loads(running, "127.0.0.2"));
  const int fd = connect_from("127.0.0.3", running.shell().port());
  ASSERT_GE(fd, 0);
  char byte = 0;
  EXPECT_LE(::recv(fd, &byte, 1, 0), 0) << "closed without a byte";
  ::close(fd);
  EXPECT_TRUE(page_file_loads(running));
}

}  // namespace
}  // namespace tovix::shell

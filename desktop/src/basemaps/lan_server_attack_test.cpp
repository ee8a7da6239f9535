// The LAN upload server under attack over loopback, 127.0.0.2 standing for the attacker and 127.0.0.3 for the
// honest phone: unread APK downloads, a crowd of slow connections, silent uploads, odd transfer codings, slow but
// steady readers, and the process out of descriptors. Each case is bounded in count and time by small limits.

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "basemaps/lan_server.hpp"
#include "loopback_client.hpp"
#include "descriptors_used_up.hpp"
#include "testing/test_dir.hpp"
#include "testing/log_capture.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::lan_upload {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A blocking TCP client bound to `source` (a loopback address standing for one host); -1 when it cannot connect.
using tovix::testing::connect_from;
using tovix::testing::send_all;

// Everything the server sends until it closes (or two seconds pass without a byte).
std::string read_to_end(int fd) {
  std::string got;
  char buffer[16 * 1024];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  return got;
}

// One request on a fresh connection from `source`; the answer's status line and body ("" when none came). A
// `patience` waits that long between bytes instead of the client's two seconds (a client whose turn is to come). How
// long the answers take under attack is lan_attack_bench's figure, not a test's.
struct Reply {
  std::string status;
  std::string body;
};
Reply exchange_from(const char* source, std::uint16_t port, const std::string& raw,
                    std::chrono::seconds patience = 0s) {
  const int fd = connect_from(source, port);
  if (fd < 0) return {};
  if (patience > 0s) {
    timeval wait{static_cast<time_t>(patience.count()), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  Reply reply;
  if (send_all(fd, raw)) {
    const std::string got = read_to_end(fd);
    const auto line_end = got.find("\r\n");
    const auto head_end = got.find("\r\n\r\n");
    if (line_end != std::string::npos) reply.status = got.substr(0, line_end);
    if (head_end != std::string::npos) reply.body = got.substr(head_end + 4);
  }
  ::close(fd);
  return reply;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n\r\n";
}
std::string post(std::string_view target, std::string_view body) {
  return "POST " + std::string(target) +
         " HTTP/1.1\r\nHost: pc\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

std::size_t resident_bytes() {
  std::ifstream in("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class LanAttack : public ::testing::Test {
 protected:
  void start(LanServerLimits limits) {
    state_->issue("live-token");
    LanServerHooks hooks{
        .emit_event =
            [this](const std::string& payload) {
              if (payload.find(R"("phase":"uploading")") != std::string::npos) ++admitted_;
            },
        .notify_if_replaced = {},
        .trusted_secret = {},
        .apk_path = [this] { return apk_; },
        .upload = [this](const PhoneUpload& upload) -> tovix::Result<UploadedBaseMap> {
          uploads_ += 1;
          {
            // A cloud that takes its time: held until the test lets uploads through (ten seconds at most).
            std::unique_lock held(uploads_gate_lock_);
            uploads_gate_changed_.wait_for(held, 10s, [this] { return !hold_uploads_; });
          }
          return UploadedBaseMap{"bm-" + std::to_string(upload.bytes.size()), "{}"};
        },
    };
    server_ = LanUploadServer::start(state_, std::move(hooks), "127.0.0.1", 0, limits).value();
  }
  std::uint16_t port() const { return server_->port(); }
  void write_apk(std::size_t bytes) {
    apk_ = dir_.path() / "tovix.apk";
    std::string content(bytes, 'a');
    content.replace(0, 4, std::string("PK\x03\x04", 4));
    std::ofstream(*apk_, std::ios::binary) << content;
  }

  testing::TempDir dir_;
  std::shared_ptr<LanUploadState> state_ = std::make_shared<LanUploadState>();
  std::optional<std::filesystem::path> apk_;
  std::atomic<int> admitted_{0};  // uploads whose head was read and admitted
  std::atomic<int> uploads_{0};
  std::mutex uploads_gate_lock_;  // guards hold_uploads_
  std::condition_variable uploads_gate_changed_;
  bool hold_uploads_ = false;
  void release_uploads() {
    {
      std::lock_guard held(uploads_gate_lock_);
      hold_uploads_ = false;
    }
    uploads_gate_changed_.notify_all();
  }
  std::unique_ptr<LanUploadServer> server_;
};

TEST_F(LanAttack, UnreadDownloadsStreamSoMemoryDoesNotGrowWithThem) {
  start({.connections_per_address = 64, .downloads = 64, .downloads_per_address = 64});
  write_apk(8u << 20);
  const std::size_t idle = resident_bytes();
  std::vector<int> readers;
  for (int i = 0; i < 40; ++i) {
    const int fd = connect_from("127.0.0.2", port(), 4096);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, get("/app/tovix.apk")));
    char head[12];
    ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), 12) << "download " << i << " started";
    readers.push_back(fd);  // and never read again
  }
  const std::size_t grown = resident_bytes() - std::min(idle, resident_bytes());
  EXPECT_LT(grown, 64u << 20) << "40 unread downloads of 8 MiB";
  // The server still answers others meanwhile.
  EXPECT_EQ(exchange_from("127.0.0.3", port(), get("/favicon.ico")).status, "HTTP/1.1 204 No Content");
  for (int fd : readers) ::close(fd);
}

TEST_F(LanAttack, DownloadsAtOnceAreBoundedPerAddressAndTheRestWaitTheirTurn) {
  start({.downloads = 8, .downloads_per_address = 1, .download_send_buffer = 16 * 1024});
  write_apk(4u << 20);
  const int first = connect_from("127.0.0.2", port(), 4096);
  ASSERT_TRUE(send_all(first, get("/app/tovix.apk")));
  char head[12];
  ASSERT_EQ(::recv(first, head, sizeof head, MSG_WAITALL), 12);
  // The same address waits while its one download is unread; another address does not.
  const int second = connect_from("127.0.0.2", port());
  ASSERT_TRUE(send_all(second, get("/app/tovix.apk")));
  pollfd waiting{second, POLLIN, 0};
  EXPECT_EQ(::poll(&waiting, 1, 300), 0) << "the second download of one address waits";
  const Reply other = exchange_from("127.0.0.3", port(), get("/app/tovix.apk"));
  EXPECT_EQ(other.status, "HTTP/1.1 200 OK");
  EXPECT_EQ(other.body.size(), 4u << 20);
  read_to_end(first);
  ::close(first);
  EXPECT_GT(read_to_end(second).size(), 4u << 20) << "its turn came";
  ::close(second);
}

// Eight strangers read every download turn at 16 KiB/s, taking a new turn at once when one ends. While the phone
// waits, a stranger's download that took less than the floor over the last window gives way, so the phone (which
// shows no token: the app's QR code carries none) gets its APK each of three times. Its own download, at the pace
// of a network, never gives way to them.
// Strangers (127.0.0.10 and on) that read APK downloads, `chunk` bytes every 62 ms, each taking a new download at once
// when one ends, until the crowd is let go. `reading` counts the downloads under way.
class DownloadCrowd {
 public:
  DownloadCrowd(std::uint16_t port, int hosts, int downloads_each, std::size_t chunk) {
    for (int host = 0; host < hosts; ++host)
      for (int turn = 0; turn < downloads_each; ++turn)
        strangers_.emplace_back([this, port, chunk, source = "127.0.0." + std::to_string(10 + host)] {
          std::vector<char> buffer(chunk);
          while (running_) {
            const int fd = connect_from(source.c_str(), port, 4096);
            if (fd < 0 || !send_all(fd, get("/app/tovix.apk"))) {
              if (fd >= 0) ::close(fd);
              continue;
            }
            bool counted = false;
            for (ssize_t n; running_ && (n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
              if (!counted) ++reading;
              counted = true;
              std::this_thread::sleep_for(62ms);
            }
            if (counted) --reading;
            ::close(fd);
          }
        });
  }
  ~DownloadCrowd() {
    running_ = false;
    strangers_.clear();
  }
  std::atomic<int> reading{0};

 private:
  std::atomic<bool> running_{true};
  std::vector<std::jthread> strangers_;
};

TEST_F(LanAttack, SlowReadersGiveTheirDownloadTurnsBackToThePhone) {
  start({.download_floor_window = 1s});
  write_apk(4u << 20);
  DownloadCrowd strangers(port(), 8, 2, 1024);  // 16 KiB/s each
  ASSERT_TRUE(tovix::eventually([&] { return strangers.reading.load() == 16; }, 10s)) << "every turn is a stranger's";
  for (int download = 0; download < 3; ++download) {
    const Reply reply = exchange_from("127.0.0.3", port(), get("/app/tovix.apk"), 20s);
    EXPECT_EQ(reply.status, "HTTP/1.1 200 OK") << "download " << download;
    EXPECT_EQ(reply.body.size(), 4u << 20) << "download " << download;
  }
}

// Strangers that read every download turn above the floor (96 KiB/s each, 1.5 MiB/s together and more, leaving the
// network plenty), taking a new turn at once when one ends: eight hosts with two turns each, and sixteen hosts with
// two each, more than there are turns. Turns are shared between hosts, so the phone that scanned the app's code
// (which carries no token) gets its APK each of three times, each within the patience of a person.
struct TurnCrowd {
  int hosts;
  int downloads_each;
};
void PrintTo(const TurnCrowd& crowd, std::ostream* out) { *out << crowd.hosts << " hosts of " << crowd.downloads_each; }
class LanDownloadCrowd : public LanAttack, public ::testing::WithParamInterface<TurnCrowd> {};

TEST_P(LanDownloadCrowd, ThePhoneGetsItsApkWithinSeconds) {
  const TurnCrowd crowd = GetParam();
  start({.download_slice = 1s});
  write_apk(4u << 20);
  DownloadCrowd strangers(port(), crowd.hosts, crowd.downloads_each, 6 * 1024);  // 96 KiB/s each
  ASSERT_TRUE(tovix::eventually([&] { return strangers.reading.load() == 16; }, 10s)) << "every turn is a stranger's";
  for (int download = 0; download < 3; ++download) {
    const auto asked = Clock::now();
    const Reply reply = exchange_from("127.0.0.3", port(), get("/app/tovix.apk"), 5s);
    const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    EXPECT_EQ(reply.status, "HTTP/1.1 200 OK") << "download " << download << " after " << seconds << " s";
    EXPECT_EQ(reply.body.size(), 4u << 20) << "download " << download << " after " << seconds << " s";
  }
}

INSTANTIATE_TEST_SUITE_P(HostsAndTurns, LanDownloadCrowd, ::testing::Values(TurnCrowd{8, 2}, TurnCrowd{16, 2}),
                         [](const ::testing::TestParamInfo<TurnCrowd>& info) {
                           return std::to_string(info.param.hosts) + "HostsOf" +
                                  std::to_string(info.param.downloads_each);
                         });

TEST_F(LanAttack, ASlowButSteadyReaderGetsTheWholeApk) {
  // The idle limit is far below the download's length: only a stall may end it.
  // One download per address, so that the address's next one starts once the stalled one below gives its slot back.
  start({.downloads_per_address = 1, .download_send_buffer = 16 * 1024, .write_idle_timeout = 300ms});
  write_apk(1u << 20);
  const int fd = connect_from("127.0.0.3", port(), 8192);
  ASSERT_TRUE(send_all(fd, get("/app/tovix.apk")));
  std::string got;
  char buffer[16 * 1024];
  const auto started = Clock::now();
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
    got.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(5ms);  // a reader that takes its time, without ever stalling
  }
  ::close(fd);
  EXPECT_GT(Clock::now() - started, 300ms) << "the download outlasted the idle limit";
  EXPECT_GT(got.size(), 1u << 20);
  EXPECT_NE(got.find("\r\n\r\nPK"), std::string::npos);

  // A reader that stops reading is cut after the idle limit.
  const int stalled = connect_from("127.0.0.3", port(), 4096);
  ASSERT_TRUE(send_all(stalled, get("/app/tovix.apk")));
  ASSERT_EQ(::recv(stalled, buffer, 12, MSG_WAITALL), 12);
  const int next = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(next, get("/app/tovix.apk")));
  pollfd turn{next, POLLIN, 0};
  ASSERT_EQ(::poll(&turn, 1, 10'000), 1) << "the next download's turn came";
  ::close(next);
  std::size_t rest = 0;
  for (ssize_t n; (n = ::recv(stalled, buffer, sizeof buffer, 0)) > 0;) rest += static_cast<std::size_t>(n);
  EXPECT_LT(rest, 1u << 20) << "the stalled download was ended";
  ::close(stalled);
}

TEST_F(LanAttack, ManySlowConnectionsFromOneAddressLeaveTheOthersServed) {
  // The attacker keeps 520 connections open with half a head, reopening those dropped.
  start({.header_timeout = 1000ms});
  std::atomic<bool> attacking{true};
  std::atomic<int> held{0};
  std::jthread attacker([&] {
    std::vector<int> slow;
    while (attacking) {
      std::erase_if(slow, [](int fd) {
        char byte;
        const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
          ::close(fd);
          return true;
        }
        return false;
      });
      while (attacking && slow.size() < 520) {
        const int fd = connect_from("127.0.0.2", port());
        if (fd < 0) break;
        send_all(fd, "GET /api/ping?t=live-token HTTP/1.1\r\nHo");
        slow.push_back(fd);
      }
      held = static_cast<int>(slow.size());
      std::this_thread::sleep_for(20ms);
    }
    for (int fd : slow) ::close(fd);
  });
  ASSERT_TRUE(tovix::eventually([&] { return held >= 500; }, 5s));
  int pings = 0, uploads = 0;
  for (int i = 0; i < 40; ++i) {
    const Reply ping = exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token"));
    if (ping.status == "HTTP/1.1 200 OK") ++pings;
    if (i % 4 == 0 &&
        exchange_from("127.0.0.3", port(), post("/api/upload?t=live-token", "pic")).body.find("\"ok\":true") !=
            std::string::npos)
      ++uploads;
  }
  attacking = false;
  EXPECT_GE(pings, 38) << "of 40 pings answered";
  EXPECT_GE(uploads, 10) << "of 10 uploads";
}

// Whether the server has closed `fd` (an orderly close, or a reset when it closed with our bytes unread), waiting
// for it at most `within`.
bool closed_by_server(int fd, std::chrono::milliseconds within) {
  pollfd watched{fd, POLLIN, 0};
  if (::poll(&watched, 1, static_cast<int>(within.count())) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

TEST_F(LanAttack, SlowHeadsFromManyHostsMakeRoomForThePhone) {
  // Eight hosts, each at its own bound, fill the bound in all with half heads and reopen whatever is closed.
  start({.max_connections = 64, .connections_per_address = 8});
  std::atomic<bool> attacking{true};
  std::atomic<int> held{0};
  std::vector<std::jthread> attackers;
  for (int host = 0; host < 8; ++host)
    attackers.emplace_back([&, source = "127.0.0." + std::to_string(10 + host)] {
      std::vector<int> slow;
      while (attacking) {
        std::erase_if(slow, [&held](int fd) {
          if (!closed_by_server(fd, 0ms)) return false;
          ::close(fd);
          --held;
          return true;
        });
        while (attacking && slow.size() < 8) {
          const int fd = connect_from(source.c_str(), port());
          if (fd < 0) break;
          send_all(fd, "GET /api/ping?t=live-token HTTP/1.1\r\nHo");
          slow.push_back(fd);
          ++held;
        }
        std::this_thread::sleep_for(20ms);
      }
      for (int fd : slow) ::close(fd);
    });
  const std::shared_ptr<void> stop_attack(nullptr,
                                          [&](void*) { attacking = false; });  // also when an assertion ends the test
  ASSERT_TRUE(tovix::eventually([&] { return held >= 64; }, 5s));
  int pings = 0, uploads = 0;
  for (int i = 0; i < 40; ++i) {
    pings += exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token")).status == "HTTP/1.1 200 OK";
    if (i % 4 == 0)
      uploads += exchange_from("127.0.0.3", port(), post("/api/upload?t=live-token", "pic")).body.find("\"ok\":true") !=
                 std::string::npos;
  }
  attacking = false;
  EXPECT_GE(pings, 38) << "of 40 pings answered";
  EXPECT_GE(uploads, 10) << "of 10 uploads";
}

// How a host of the attack holds its connections: what each sends when it opens, and how little it reads.
struct AttackMode {
  const char* name;
  std::string opening;
  int receive_buffer = 0;
  int segment_size = 0;
};

std::string pipelined_page_requests(int count) {
  std::string raw;
  for (int i = 0; i < count; ++i) raw += "GET / HTTP/1.1\r\nHost: pc\r\n\r\n";
  return raw;
}

// Sixteen hosts (127.0.0.10-25), each at its own bound, together at the bound in all, in one way of holding
// connections open, reopening whatever the server closes; the phone (127.0.0.3) pings and uploads meanwhile.
void PrintTo(const AttackMode& mode, std::ostream* out) { *out << mode.name; }

class LanAttackModes : public LanAttack, public ::testing::WithParamInterface<AttackMode> {};

TEST_P(LanAttackModes, ThePhoneIsAnsweredAgainstSixteenHosts) {
  constexpr int kHosts = 16;
  constexpr int kPerHost = 4;
  start({.max_connections = kHosts * kPerHost,
         .connections_per_address = kPerHost,
         .downloads = 2,
         .downloads_per_address = 1,
         .download_send_buffer = 16 * 1024,
         .header_timeout = 5s});
  write_apk(4u << 20);
  const AttackMode& mode = GetParam();
  std::atomic<bool> attacking{true};
  std::atomic<int> held{0};
  std::vector<std::jthread> attackers;
  for (int host = 0; host < kHosts; ++host)
    attackers.emplace_back([&, source = "127.0.0." + std::to_string(10 + host)] {
      const tovix::testing::Holding how{
          .opening = mode.opening, .receive_buffer = mode.receive_buffer, .segment_size = mode.segment_size};
      tovix::testing::hold_connections(attacking, source.c_str(), port(), kPerHost, how, &held);
    });
  const std::shared_ptr<void> stop_attack(nullptr, [&](void*) {  // also when an assertion ends the test
    attacking = false;
    attackers.clear();
  });
  // Every host holds its share of the server at once: the attack is in full swing. (A sanitizer build on a loaded
  // machine takes seconds over sixteen hosts' first connections.)
  ASSERT_TRUE(tovix::eventually([&] { return held >= kHosts * kPerHost; }, 20s)) << mode.name;
  // The phone pings every 50 ms, as its page does while it waits for the user, so the attack has time to settle in.
  int asked = 0, answered = 0;
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_for(50ms);
    ++asked;
    answered += exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token")).status == "HTTP/1.1 200 OK";
    if (i % 4 == 0) {
      ++asked;
      answered += exchange_from("127.0.0.3", port(), post("/api/upload?t=live-token", std::string(64 * 1024, 'j')))
                      .body.find("\"ok\":true") != std::string::npos;
    }
  }
  EXPECT_GE(answered * 100, asked * 95) << mode.name << ": " << answered << " of " << asked << " answered";
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOfHolding, LanAttackModes,
    ::testing::Values(
        AttackMode{"slow heads", "GET /api/ping?t=live-token HTTP/1.1\r\nHo"},
        // Small segments keep the server's send buffers small: its writes stall after a few answers, at once.
        AttackMode{"pipelined pages never read", pipelined_page_requests(2048), 4096, 536},
        AttackMode{"downloads waiting for their turn", "GET /app/tovix.apk HTTP/1.1\r\nHost: pc\r\n\r\n", 4096},
        AttackMode{"a body announced that never comes", "GET / HTTP/1.1\r\nHost: pc\r\nContent-Length: 100000\r\n\r\n"},
        AttackMode{"held upload bodies",
                   "POST /api/upload?t=live-token HTTP/1.1\r\nHost: pc\r\nContent-Length: 1000000\r\n"
                   "Expect: 100-continue\r\n\r\n"}),
    [](const ::testing::TestParamInfo<AttackMode>& info) {
      std::string name;
      for (const char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

TEST_F(LanAttack, ADownloadThatWaitsForItsTurnGivesUpAfterTheTurnLimit) {
  start({.downloads = 1, .downloads_per_address = 1, .download_send_buffer = 16 * 1024, .turn_timeout = 300ms});
  write_apk(4u << 20);
  const int first = connect_from("127.0.0.2", port(), 4096);
  ASSERT_TRUE(send_all(first, get("/app/tovix.apk")));
  char head[12];
  ASSERT_EQ(::recv(first, head, sizeof head, MSG_WAITALL), 12);  // and never read again
  const int waiting = connect_from("127.0.0.4", port());
  ASSERT_TRUE(send_all(waiting, get("/app/tovix.apk")));
  EXPECT_TRUE(closed_by_server(waiting, 3s)) << "its turn never came; it was not kept for ever";
  ::close(waiting);
  ::close(first);
}

TEST_F(LanAttack, AnUploadThatWaitsForAnUploadThreadGivesUpAfterTheTurnLimitAndIsNeverMade) {
  hold_uploads_ = true;
  start({.upload_threads = 1, .turn_timeout = 300ms});
  // The one upload thread is taken by an upload whose cloud does not answer.
  const int first = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(first, post("/api/upload?t=live-token", "pic")));
  ASSERT_TRUE(tovix::eventually([&] { return uploads_ == 1; }));
  // A second one, read whole, waits for the thread.
  const int waiting = connect_from("127.0.0.4", port());
  ASSERT_TRUE(send_all(waiting, post("/api/upload?t=live-token", "second")));
  ASSERT_TRUE(tovix::eventually([&] { return admitted_ == 2; }));
  EXPECT_TRUE(closed_by_server(waiting, 3s)) << "its turn never came; it was not kept for ever";
  ::close(waiting);
  // Once the thread is free the first is answered, and the one that gave up is not uploaded after all: the pool
  // takes its jobs in order, so a third upload answered means the second's turn has passed.
  release_uploads();
  EXPECT_NE(read_to_end(first).find(R"("ok":true)"), std::string::npos);
  ::close(first);
  EXPECT_NE(exchange_from("127.0.0.3", port(), post("/api/upload?t=live-token", "third")).body.find(R"("id":"bm-5")"),
            std::string::npos);
  EXPECT_EQ(uploads_, 2) << "the upload that gave up was made all the same";
}

TEST_F(LanAttack, AtTheBoundTheStalestStrangerMakesRoomAndThePhonesConnectionsGoLast) {
  start({.max_connections = 3, .connections_per_address = 3, .body_idle_timeout = 30s});
  const std::string half_head = "GET /api/ping?t=live-token HTTP/1.1\r\nHo";
  // The phone shows its token once; from then on its address is known.
  ASSERT_EQ(exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token")).status, "HTTP/1.1 200 OK");
  const int uploading = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(uploading, "POST /api/upload?t=live-token HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n"
                                  "Content-Length: 6\r\n\r\npic"));
  ASSERT_TRUE(tovix::eventually([&] { return admitted_ == 1; }));
  // Two strangers in the middle of their requests fill the bound; a third closes the stalest of them.
  const int first = connect_from("127.0.0.2", port());
  ASSERT_TRUE(send_all(first, half_head));
  const int second = connect_from("127.0.0.4", port());
  ASSERT_TRUE(send_all(second, half_head));
  ASSERT_TRUE(tovix::eventually([&] { return !closed_by_server(second, 0ms); }));
  const int third = connect_from("127.0.0.5", port());
  ASSERT_TRUE(send_all(third, half_head));
  EXPECT_TRUE(closed_by_server(first, 2s));
  EXPECT_FALSE(closed_by_server(second, 100ms));
  // The phone's newcomer closes the next stranger, not its own upload.
  EXPECT_EQ(exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token")).status, "HTTP/1.1 200 OK");
  EXPECT_TRUE(closed_by_server(second, 2s));
  // With only the phone's connections left, a stranger is the one turned away.
  const int phone_idle = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(phone_idle, half_head));
  const int phone_idle_2 = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(phone_idle_2, half_head));
  ASSERT_TRUE(closed_by_server(third, 2s));
  EXPECT_EQ(exchange_from("127.0.0.6", port(), get("/favicon.ico")).status, "")
      << "a stranger never closes one of the phone's connections";
  ASSERT_TRUE(send_all(uploading, "ure"));
  EXPECT_NE(read_to_end(uploading).find(R"({"ok":true,"id":"bm-6"})"), std::string::npos) << "never cut";
  for (int fd : {uploading, first, second, third, phone_idle, phone_idle_2}) ::close(fd);
}

TEST_F(LanAttack, AtTheBoundThePhonesAnsweredConnectionGoesBeforeItsUploadUnderWay) {
  start({.max_connections = 3, .connections_per_address = 3, .body_idle_timeout = 30s});
  ASSERT_EQ(exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token")).status, "HTTP/1.1 200 OK");
  // The stalest: an upload whose body is half sent.
  const int uploading = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(uploading, "POST /api/upload?t=live-token HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n"
                                  "Content-Length: 6\r\n\r\npic"));
  ASSERT_TRUE(tovix::eventually([&] { return admitted_ == 1; }));
  // A connection whose answer is out whole (the server's end of it is shut, which comes after the answer) and
  // which the server keeps for a while until its peer closes, as phones' connections often are.
  const int kept = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(kept, get("/favicon.ico")));
  ASSERT_TRUE(read_to_end(kept).starts_with("HTTP/1.1 204"));
  const int half = connect_from("127.0.0.3", port());
  ASSERT_TRUE(send_all(half, "GET /api/ping?t=live-token HTTP/1.1\r\nHo"));
  // The phone's newcomer closes the answered connection, which cuts nothing, not the stalest one mid-body.
  EXPECT_EQ(exchange_from("127.0.0.3", port(), get("/api/ping?t=live-token")).status, "HTTP/1.1 200 OK");
  ASSERT_TRUE(send_all(uploading, "ure"));
  EXPECT_NE(read_to_end(uploading).find(R"({"ok":true,"id":"bm-6"})"), std::string::npos) << "never cut";
  EXPECT_FALSE(closed_by_server(half, 0ms)) << "the request under way on it was not cut either";
  for (int fd : {uploading, kept, half}) ::close(fd);
}

TEST_F(LanAttack, SilentUploadsHoldNoSlotTheHonestPhoneNeeds) {
  start({.body_idle_timeout = 1500ms});
  // A token holder opens 32 uploads that ask for 100 Continue and then send nothing.
  std::vector<int> silent;
  for (int i = 0; i < 32; ++i) {
    const int fd = connect_from("127.0.0.2", port());
    ASSERT_GE(fd, 0);
    send_all(
        fd,
        "POST /api/upload?t=live-token HTTP/1.1\r\nHost: pc\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n");
    silent.push_back(fd);
  }
  // Each is held once the server has asked for its body.
  for (int fd : silent) {
    pollfd asked{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&asked, 1, 10'000), 1) << "100 Continue";
  }
  const Reply honest = exchange_from("127.0.0.3", port(), post("/api/upload?t=live-token", "picture"));
  EXPECT_NE(honest.body.find("\"ok\":true"), std::string::npos) << honest.status;
  // Answered while the silent ones still hold their connections, not only once their idle limit freed them.
  for (int fd : silent) {
    pollfd ended{fd, POLLRDHUP, 0};
    EXPECT_EQ(::poll(&ended, 1, 0), 0) << "a silent upload was ended before the honest one was answered";
  }
  // The silent ones are ended after the idle limit, which gives their shares back.
  for (int fd : silent) {
    EXPECT_EQ(read_to_end(fd), "HTTP/1.1 100 Continue\r\n\r\n");
    char byte;
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed by the server, not timed out here";
    ::close(fd);
  }
}

TEST_F(LanAttack, ABodyWhoseLengthIsNotChunkedIsRefusedAndNothingAfterItIsServed) {
  start({});
  struct Case {
    const char* coding;
    bool accepted;
  };
  const std::vector<Case> cases{
      {"xchunked", false}, {"gzip", false},         {"chunked, gzip", false}, {"chunked, chunked", false},
      {"", false},         {"gzip, chunked", true}, {"Chunked", true}};
  for (const Case& c : cases) {
    // After the head: a zero-length chunked body, then a second request smuggled behind it.
    const std::string raw =
        "GET /favicon.ico HTTP/1.1\r\nHost: pc\r\nTransfer-Encoding: " + std::string(c.coding) +
        "\r\n\r\n0\r\n\r\nGET /api/ping?t=live-token HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n\r\n";
    const int fd = connect_from("127.0.0.3", port());
    ASSERT_TRUE(send_all(fd, raw));
    const std::string got = read_to_end(fd);
    ::close(fd);
    if (c.accepted) {
      EXPECT_TRUE(got.starts_with("HTTP/1.1 204")) << c.coding;
    } else {
      EXPECT_TRUE(got.starts_with("HTTP/1.1 400")) << c.coding << ": " << got.substr(0, 40);
      EXPECT_EQ(got.find("HTTP/1.1", 1), std::string::npos) << c.coding << ": one answer only";
    }
  }
}

TEST_F(LanAttack, OutOfDescriptorsTheAcceptorRestsAndServesOnceOneIsFree) {
  const testing::LogCapture logs;
  start({});
  auto log = logs.follow();
  tovix::testing::DescriptorsUsedUp used_up(1);
  const int client = connect_from("127.0.0.3", port());
  ASSERT_GE(client, 0);
  EXPECT_TRUE(log.saw("accepting paused")) << "the acceptor met the lack of descriptors";
  // Half a second of watching the resting acceptor: one that retried at once would burn most of it. The sleep is
  // the span measured, not a wait for something to happen.
  const auto cpu_before = tovix::testing::process_cpu_time();
  const auto watch_start = Clock::now();
  std::this_thread::sleep_for(500ms);
  const auto watched = Clock::now() - watch_start;
  EXPECT_LT(tovix::testing::process_cpu_time() - cpu_before, watched / 5);
  used_up.release();
  ASSERT_TRUE(send_all(client, get("/favicon.ico")));
  EXPECT_TRUE(read_to_end(client).starts_with("HTTP/1.1 204"));
  ::close(client);
  server_.reset();  // before the log capture ends: the server logs to it until then
}

}  // namespace
}  // namespace tovix_lib::lan_upload

// Another local user (uid nobody, from 127.0.0.1) floods the shell's server and the HID stream in each way it can,
// while the program's own client connects beside it in the same run: how many of the page's sockets attach with
// the token in the upgrade request (the page's form) and with the token as a first message sent 100 ms after the
// upgrade (the tools' form), how many page files load, and how many connections a second the attacker made (from
// one process, or from four where the mode says so).
//
//   local_flood_bench [--iterations N]     (N honest attempts per mode and form, default 40)

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/hid_stream.hpp"
#include "foreign_user.hpp"
#include "local_flood.hpp"
#include "loopback_client.hpp"
#include "device/testing/hid_fakes.hpp"
#include "device/testing/hid_stream_flood.hpp"
#include "device/testing/hid_stream_writer.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tovix::testing::FloodMode;
using tovix::testing::ForeignUser;
namespace shell_testing = tovix::shell::testing;
namespace hid = tovix_lib::hid_session;

// Successes out of n attempts for each form, as print divides them; files stays 0 for the HID
// stream, whose row leaves that column out.
struct Measured {
  int proven = 0;
  int first_message = 0;
  int files = 0;
  double attacker_per_second = 0;
};

// n must not be 0, as it divides each percentage; main holds it to at least 1. The flush shows
// each row as soon as its mode is done.
void print(const char* server, const char* mode, const Measured& m, int n, bool files) {
  std::printf("%-6s %-40s attacker %8.0f conn/s | token in upgrade %3d/%d (%5.1f %%) | first message %3d/%d "
              "(%5.1f %%)",
              server, mode, m.attacker_per_second, m.proven, n, 100.0 * m.proven / n, m.first_message, n,
              100.0 * m.first_message / n);
  if (files) std::printf(" | files %3d/%d (%5.1f %%)", m.files, n, 100.0 * m.files / n);
  std::printf("\n");
  std::fflush(stdout);
}

// Runs `measure` while the attacker floods in `mode` from `processes` processes; the attacker's rate over the same
// time.
template <class Measure>
Measured under_flood(std::uint16_t port, const FloodMode& mode, Measure measure, int processes = 1) {
  Measured m;
  // The clock starts before the flooding processes do, so the rate also covers their start, the
  // 200 ms lead and the stopping. With 4 processes of 5000 connections each over 2 s it is 20000 /
  // 2 = 10000 a second.
  const auto started = Clock::now();
  std::vector<std::unique_ptr<ForeignUser>> attackers;
  for (int i = 0; i < processes; ++i) attackers.push_back(std::make_unique<ForeignUser>(port, mode));
  // Gives the flood time to build up before the first honest attempt.
  std::this_thread::sleep_for(200ms);
  measure(m);
  std::uint64_t made = 0;
  for (auto& attacker : attackers) made += attacker->stop();
  m.attacker_per_second = static_cast<double>(made) / std::chrono::duration<double>(Clock::now() - started).count();
  return m;
}

// A load counts once the status line says 200; the rest of the answer is not read.
bool file_loads(shell_testing::RunningShell& running) {
  const int fd = tovix::testing::connect_from("127.0.0.1", running.shell().port());
  if (fd < 0) return false;
  const bool sent = tovix::testing::send_all(
      fd, "GET /index.html HTTP/1.1\r\nHost: " + running.host() + "\r\nConnection: close\r\n\r\n");
  char head[12] = {};
  // "HTTP/1.1 200" is exactly 12 characters. MSG_WAITALL keeps a status line that arrives in
  // pieces from counting as a failure, while a connection closed early yields fewer bytes and does
  // count as one.
  const bool served = sent && ::recv(fd, head, sizeof head, MSG_WAITALL) == ssize_t(sizeof head) &&
                      std::string(head, sizeof head) == "HTTP/1.1 200";
  ::close(fd);
  return served;
}

// An open socket is not enough to count as attached: the page must send a command and get the
// exact answer back, which the handler set in bench_shell makes true for any command.
bool shell_page_attaches(shell_testing::RunningShell& running, bool proven) {
  boost::beast::error_code error;
  auto page = proven ? shell_testing::PageClient::proven_page(running, error)
                     : shell_testing::PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(),
                                                          running.origin(), error);
  if (!page) return false;
  // Both forms wait here, so the one with the token in its upgrade also sits idle for 100 ms
  // before its command.
  std::this_thread::sleep_for(100ms);
  if (!proven) page->send(running.shell().token(), error);
  if (error) return false;
  page->send(R"({"id":1,"cmd":"anything"})", error);
  if (error) return false;
  return page->read(error) == std::optional<std::string>(R"({"id":1,"ok":true,"result":true})");
}

void bench_shell(int n) {
  shell_testing::RunningShell running(
      [](tovix::shell::Shell& shell) {
        shell.on_command([](tovix::shell::Invocation&& call) { return call.reply.resolve("true"); });
      },
      {"main"}, 10s, 5s);
  const std::string host = running.host();
  const std::string upgrade = tovix::testing::upgrade_request(host, "/ipc?label=main", running.origin());
  // The names are more than labels: the loop below picks out "none" and "4 processes" by their
  // text, so renaming a mode can change how it is run.
  const std::vector<FloodMode> modes = {
      {"none", ""},
      {"idle connections", ""},
      {"one byte of a head", "G"},
      {"sockets without a token", upgrade},
      {"upgrades announcing a frame never sent", upgrade + "\x81\xFE\x01\x01"},
      {"wrong tokens", upgrade + tovix::testing::client_text_frame("not-the-token"), true},
      {"wrong tokens in the upgrade",
       tovix::testing::upgrade_request(host, "/ipc?label=main", running.origin(), "tovix, tovix-token.guess"), true},
      {"churned one-byte connections", "G", true},
      {"whole requests kept alive", "GET /blank HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
      {"whole requests kept alive, 4 processes", "GET /blank HTTP/1.1\r\nHost: " + host + "\r\n\r\n"},
  };
  for (const FloodMode& mode : modes) {
    auto measure = [&](Measured& m) {
      for (int i = 0; i < n; ++i) m.files += file_loads(running);
      for (int i = 0; i < n; ++i) m.proven += shell_page_attaches(running, true);
      for (int i = 0; i < n; ++i) m.first_message += shell_page_attaches(running, false);
    };
    Measured m;
    // The name decides, not the opening, since "idle connections" has an empty opening too.
    // Without a flood the honest attempts run alone as the baseline, and the rate stays 0.
    if (std::strcmp(mode.name, "none") == 0)
      measure(m);
    else
      m = under_flood(running.shell().port(), mode, measure, std::strstr(mode.name, "4 processes") ? 4 : 1);
    print("shell", mode.name, m, n, true);
  }
}

// Runs the HID stream's server on a thread of its own and holds the receiving end of its queue, so
// a writer's report can be followed from the socket to the queue. One instance serves all modes of
// bench_hid in turn.
struct Stream {
  std::shared_ptr<tovix_lib::testing::RecordingHost> host = std::make_shared<tovix_lib::testing::RecordingHost>();
  std::shared_ptr<hid::StreamStop> stop;
  std::optional<hid::HidWorkerReceiver> queue;
  std::uint16_t port = 0;
  std::string url;
  std::thread thread;

  Stream() {
    auto [tx, rx] = tovix::make_channel<hid::HidWorkerMessage>();
    queue.emplace(std::move(rx));
    auto listener = hid::bind_stream_listener().value();
    // The port and the stop handle are taken from the listener here, before it is moved into the
    // context.
    port = listener.port;
    url = "ws://127.0.0.1:" + std::to_string(port) + "/hid";
    stop = std::make_shared<hid::StreamStop>(listener.io);
    auto context = std::make_shared<hid::HidStreamContext>(
        hid::HidStreamContext{host, tx, url, tovix_lib::testing::kToken, stop, std::make_shared<hid::HidQueueStats>(),
                              tovix::shared_system_clock(), std::move(listener)});
    thread = std::thread([context] { hid::stream_server_main(std::move(*context)); });
  }
  // The stop must be requested before the join, which would otherwise wait for a server nobody has
  // told to end. The join itself is needed because destroying a joinable std::thread terminates
  // the process.
  ~Stream() {
    stop->request();
    thread.join();
  }

  // One writer: connects, shows the token (in the upgrade, or as its first message 100 ms later), writes a report
  // and leaves; whether the report was queued.
  bool writer_attaches(bool proven, std::uint8_t mark) {
    try {
      return write_one(proven, mark);
    } catch (const std::exception&) {
      return false;  // the connection could not even be made
    }
  }
  bool write_one(bool proven, std::uint8_t mark) {
    tovix_lib::testing::StreamWriter w(port);
    // Both handshakes give an error that converts to true on failure, hence the return of false.
    if (proven ? bool(w.handshake_proving(tovix_lib::testing::kToken)) : bool(w.handshake())) return false;
    if (!proven) {
      std::this_thread::sleep_for(100ms);
      w.text(tovix_lib::testing::kToken);
    }
    w.binary(tovix_lib::testing::frame(1, {0, 0, mark, 0, 0, 0, 0, 0}));
    bool queued = false;
    // Reports with other marks are dropped on the way: one that came too late for its own writer
    // may still be queued and must not count for this one. Each wait lasts up to 1 s, and the
    // first that brings no message ends the search.
    for (auto got = queue->recv_for(1s); got.status == tovix::RecvStatus::message; got = queue->recv_for(1s)) {
      const auto& report = std::get<hid::HidQueuedReport>(*got.value);
      if (report.report[2] == mark) {
        queued = true;
        break;
      }
    }
    // Whether the report was queued is already settled, so a failed close changes nothing.
    boost::beast::error_code ignored;
    w.ws().close(boost::beast::websocket::close_code::normal, ignored);
    return queued;
  }
};

void bench_hid(int n) {
  Stream stream;
  std::vector<FloodMode> modes = {{"none", ""}};
  std::ranges::copy(tovix_lib::testing::stream_flood_modes("127.0.0.1"), std::back_inserter(modes));
  for (const FloodMode& mode : modes) {
    // Raised before each use, so with n = 40 the first form gets marks 1 to 40 and the second 41
    // to 80. Being 8 bits wide, they stay distinct within a mode up to n = 128.
    std::uint8_t mark = 0;
    auto measure = [&](Measured& m) {
      for (int i = 0; i < n; ++i) m.proven += stream.writer_attaches(true, ++mark);
      for (int i = 0; i < n; ++i) m.first_message += stream.writer_attaches(false, ++mark);
    };
    Measured m;
    if (std::strcmp(mode.name, "none") == 0)
      measure(m);
    else
      m = under_flood(stream.port, mode, measure);
    print("hid", mode.name, m, n, false);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int n = 40;
  // Only --iterations is looked for, at any position with a value behind it; 0, a negative number
  // or text without digits becomes 1.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--iterations") == 0) n = std::max(1, std::atoi(argv[i + 1]));
  try {
    bench_shell(n);
    bench_hid(n);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "local_flood_bench: %s\n", e.what());
    return 1;
  }
  // The exit code tells only that the bench ran through: failed attempts show in the printed
  // shares and do not change it.
  return 0;
}

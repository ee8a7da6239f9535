// The LAN upload server under a mixed attack over loopback while an honest phone (127.0.0.3) pings and uploads:
// 520 slow connections with half a head from 127.0.0.2 (reopened when dropped), 100 unread downloads of a large
// APK from 127.0.1.1-4, and 32 silent uploads that ask for 100 Continue and send nothing from 127.0.0.5 (a token
// holder, reopened when cut). Prints the honest phone's success rate and latency, and the process's memory idle
// and under attack. Then 16 hosts (127.0.0.10-25), each at its own bound of 32, hold the connections in one way
// after another (slow heads, churn, held upload bodies, pipelined pages never read, downloads waiting for their
// turn, a body announced that never comes), replacing at once what the server ends and keeping it open a while
// longer, and the phone's share of answers is printed per way. Then strangers read every download turn at 96 KiB/s
// each (8 hosts with two turns each, and 16 hosts with two each, more than there are turns), and the phone, which
// shows no token (the app's QR code carries none), downloads the APK: its waits for the first byte and for the whole
// file are printed. With --bombs, eight 8000 x 8000 PNGs of a few
// kilobytes are then posted at once through the real normalisation and the peak memory is printed.
//
//   lan_attack_bench [--iterations ROUNDS] [--apk-mib N] [--bombs 0|1]

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "basemaps/lan_server.hpp"
#include "loopback_client.hpp"
#include "basemaps/picture_normalise.hpp"
#include "testing/pictures.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using tovix::testing::connect_from;
using tovix::testing::send_all;

// The answer's whole text on a fresh connection, "" on failure.
std::string exchange(const char* source, std::uint16_t port, const std::string& raw) {
  const int fd = connect_from(source, port);
  if (fd < 0) return "";
  timeval patient{60, 0};  // picture bombs wait their turn at the decoder
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
  std::string got;
  if (send_all(fd, raw)) {
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

bool closed_by_peer(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// Keeps `count` connections from `source` open, each started with `opening`, reopening those the server ends.
void hold_open(std::atomic<bool>& running, const char* source, std::uint16_t port, std::size_t count,
               const std::string& opening, int receive_buffer = 0) {
  std::vector<int> held;
  while (running) {
    std::erase_if(held, [](int fd) {
      if (!closed_by_peer(fd)) return false;
      ::close(fd);
      return true;
    });
    while (running && held.size() < count) {
      const int fd = connect_from(source, port, receive_buffer);
      if (fd < 0) break;
      send_all(fd, opening);
      held.push_back(fd);
    }
    std::this_thread::sleep_for(50ms);
  }
  for (int fd : held) ::close(fd);
}

// One way of holding connections open from a host.
struct HoldingMode {
  const char* name;
  std::string opening;
  int receive_buffer = 0;
  bool churn = false;  // closes each connection as soon as it is open
};

std::string pipelined_pages(int count) {
  std::string raw;
  for (int i = 0; i < count; ++i) raw += "GET / HTTP/1.1\r\nHost: pc\r\n\r\n";
  return raw;
}

// Reads the APK downloads of `hosts` hosts with `each` downloads each at 96 KiB/s, taking a new turn at once
// when one ends, until `running` clears.
void read_downloads_slowly(std::atomic<bool>& running, std::uint16_t port, int hosts, int each,
                           std::vector<std::thread>& readers) {
  for (int host = 0; host < hosts; ++host)
    for (int turn = 0; turn < each; ++turn)
      readers.emplace_back([&running, port, source = "127.0.2." + std::to_string(10 + host)] {
        while (running) {
          const int fd = connect_from(source.c_str(), port, 4096);
          if (fd < 0) continue;
          if (send_all(fd, "GET /app/tovix.apk HTTP/1.1\r\nHost: pc\r\n\r\n")) {
            char buffer[6 * 1024];
            for (ssize_t n; running && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
              std::this_thread::sleep_for(62ms);
          }
          ::close(fd);
        }
      });
}

// One download of the APK by the phone: whether it came whole, and how long the first byte and the whole took.
struct ApkWait {
  bool whole = false;
  double first_byte_s = 0;
  double whole_s = 0;
};
ApkWait phone_download(std::uint16_t port, std::size_t apk_bytes) {
  ApkWait wait;
  const auto asked = Clock::now();
  const int fd = connect_from("127.0.0.3", port);
  if (fd < 0) return wait;
  timeval patient{40, 0};  // beyond the turn limit: a wait that never ends shows as one
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patient, sizeof patient);
  std::size_t got = 0;
  if (send_all(fd, "GET /app/tovix.apk HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n\r\n")) {
    char buffer[64 * 1024];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      if (got == 0) wait.first_byte_s = std::chrono::duration<double>(Clock::now() - asked).count();
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
  wait.whole_s = std::chrono::duration<double>(Clock::now() - asked).count();
  wait.whole = got > apk_bytes;  // the head and the whole file
  return wait;
}

std::size_t status_mib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::stoul(line.substr(std::strlen(key))) / 1024;
  return 0;
}

double at(std::vector<double>& v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))];
}

// The honest phone (127.0.0.3) pinging and uploading 1 MiB, one after the other.
struct PhoneFigures {
  std::vector<double> ping_ms, upload_ms;
  int pings = 0, pings_ok = 0, pings_within_1s = 0, uploads = 0, uploads_ok = 0;

  bool ok() const { return pings_within_1s * 100 >= pings * 95 && uploads_ok * 100 >= uploads * 95; }
  double share() const { return 100.0 * (pings_ok + uploads_ok) / (pings + uploads); }
  void print(const char* what) const {
    auto ping = ping_ms, upload = upload_ms;
    std::printf("%s: pings %d/%d answered (%.1f %%, %d within 1 s), median %.1f ms p99 %.1f ms max %.1f ms; "
                "uploads of 1 MiB %d/%d (%.1f %%), median %.1f ms p99 %.1f ms max %.1f ms; answered in all %.1f %%\n",
                what, pings_ok, pings, 100.0 * pings_ok / pings, pings_within_1s, at(ping, 0.5), at(ping, 0.99),
                at(ping, 1.0), uploads_ok, uploads, 100.0 * uploads_ok / uploads, at(upload, 0.5), at(upload, 0.99),
                at(upload, 1.0), 100.0 * (pings_ok + uploads_ok) / (pings + uploads));
  }
};

PhoneFigures measure_phone(std::uint16_t port, int rounds) {
  const std::string body(1 << 20, 'j');
  const std::string upload = "POST /api/upload?t=bench-token&name=shot.jpg HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n"
                             "Content-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  const std::string ping = "GET /api/ping?t=bench-token HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n\r\n";
  PhoneFigures f;
  for (int round = 0; round < rounds * 20; ++round) {
    auto t0 = Clock::now();
    const bool ping_ok = exchange("127.0.0.3", port, ping).starts_with("HTTP/1.1 200");
    const double p = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ++f.pings;
    f.pings_ok += ping_ok;
    f.pings_within_1s += ping_ok && p < 1000;
    f.ping_ms.push_back(p);
    t0 = Clock::now();
    const bool upload_ok = exchange("127.0.0.3", port, upload).find(R"({"ok":true,"id":"bm"})") != std::string::npos;
    ++f.uploads;
    f.uploads_ok += upload_ok;
    f.upload_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tovix_lib::lan_upload;
  int rounds = 3;
  std::size_t apk_mib = 20;
  bool bombs = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key == "--iterations") rounds = std::atoi(argv[i + 1]);
    if (key == "--apk-mib") apk_mib = static_cast<std::size_t>(std::atol(argv[i + 1]));
    if (key == "--bombs") bombs = std::atoi(argv[i + 1]) != 0;
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);

  const auto dir = std::filesystem::temp_directory_path() / ("lan-attack-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto apk = dir / "tovix.apk";
  {
    std::string content(apk_mib << 20, 'a');
    std::memcpy(content.data(), "PK\x03\x04", 4);
    std::ofstream(apk, std::ios::binary) << content;
  }
  auto state = std::make_shared<LanUploadState>();
  state->issue("bench-token");
  LanServerHooks hooks;
  hooks.apk_path = [apk] { return std::optional(apk); };
  hooks.upload = [](PhoneUpload upload) -> tovix::Result<UploadedBaseMap> {
    if (upload.file_name == "bomb.png") {
      auto normalised = tovix_lib::basemaps::normalise_picture(
          {reinterpret_cast<const std::uint8_t*>(upload.bytes.data()), upload.bytes.size()});
      if (!normalised) return std::unexpected(normalised.error());
    }
    return UploadedBaseMap{"bm", R"({"id":"bm"})"};
  };
  auto server = LanUploadServer::start(state, hooks, "127.0.0.1", 0);
  if (!server) {
    std::fprintf(stderr, "server: %s\n", server.error().message.c_str());
    return 1;
  }
  const std::uint16_t port = (*server)->port();
  const std::size_t idle_mib = status_mib("VmRSS:");

  std::atomic<bool> attacking{true};
  std::vector<std::thread> attackers;
  attackers.emplace_back(
      [&] { hold_open(attacking, "127.0.0.2", port, 520, "GET /api/ping?t=bench-token HTTP/1.1\r\nHo"); });
  for (const char* source : {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"})
    attackers.emplace_back([&, source] {
      hold_open(attacking, source, port, 25, "GET /app/tovix.apk HTTP/1.1\r\nHost: pc\r\n\r\n", 4096);
    });
  attackers.emplace_back([&] {
    hold_open(
        attacking, "127.0.0.5", port, 32,
        "POST /api/upload?t=bench-token HTTP/1.1\r\nHost: pc\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n");
  });
  std::this_thread::sleep_for(2s);  // let the attack settle in
  const std::size_t attacked_mib = status_mib("VmRSS:");

  const PhoneFigures mixed = measure_phone(port, rounds);
  const std::size_t after_mib = status_mib("VmRSS:");
  attacking = false;
  for (auto& attacker : attackers) attacker.join();
  mixed.print("honest phone under attack");
  std::printf(
      "resident memory: idle %zu MiB, under attack (100 unread %zu MiB downloads) %zu MiB, at the end %zu MiB\n",
      idle_mib, apk_mib, attacked_mib, after_mib);

  // Many hosts: 16 addresses at their own bound of 32 fill the bound in all, in one way after another.
  const std::vector<HoldingMode> modes{
      {"slow heads", "GET /api/ping?t=bench-token HTTP/1.1\r\nHo"},
      {"churn", "", 0, true},
      {"held upload bodies",
       "POST /api/upload?t=bench-token HTTP/1.1\r\nHost: pc\r\nContent-Length: 1000000\r\nExpect: 100-continue\r\n\r\n"},
      {"pipelined pages never read", pipelined_pages(256), 4096},
      {"downloads waiting for their turn", "GET /app/tovix.apk HTTP/1.1\r\nHost: pc\r\n\r\n", 4096},
      {"a body announced that never comes, then the close linger",
       "GET / HTTP/1.1\r\nHost: pc\r\nContent-Length: 100000\r\n\r\n"},
  };
  bool every_mode_ok = true;
  std::vector<std::pair<const char*, double>> shares;
  for (const HoldingMode& mode : modes) {
    attacking = true;
    attackers.clear();
    for (int host = 0; host < 16; ++host)
      attackers.emplace_back([&, source = "127.0.0." + std::to_string(10 + host)] {
        tovix::testing::hold_connections(attacking, source.c_str(), port, 32,
                                         {mode.opening, mode.receive_buffer, mode.churn});
      });
    std::this_thread::sleep_for(2s);
    const PhoneFigures many = measure_phone(port, rounds);
    attacking = false;
    for (auto& attacker : attackers) attacker.join();
    many.print((std::string("16 hosts x 32, ") + mode.name).c_str());
    shares.emplace_back(mode.name, many.share());
    every_mode_ok = every_mode_ok && many.share() >= 95.0;
  }
  std::printf("phone's share of answers against 16 hosts of 32 connections each:\n");
  for (const auto& [name, share] : shares) std::printf("  %-58s %5.1f %%\n", name, share);

  // Download turns read above the floor: the phone's APK waits.
  for (const int hosts : {8, 16}) {
    attacking = true;
    attackers.clear();
    read_downloads_slowly(attacking, port, hosts, 2, attackers);
    std::this_thread::sleep_for(2s);
    std::vector<double> first, whole;
    int complete = 0;
    for (int i = 0; i < rounds; ++i) {
      const ApkWait wait = phone_download(port, apk_mib << 20);
      complete += wait.whole;
      first.push_back(wait.first_byte_s);
      whole.push_back(wait.whole_s);
    }
    attacking = false;
    for (auto& attacker : attackers) attacker.join();
    std::printf("phone's APK against %d hosts x 2 downloads at 96 KiB/s: %d/%d whole; first byte median %.1f s max "
                "%.1f s; whole median %.1f s max %.1f s\n",
                hosts, complete, rounds, at(first, 0.5), at(first, 1.0), at(whole, 0.5), at(whole, 1.0));
    every_mode_ok = every_mode_ok && complete == rounds;
  }

  if (bombs) {
    tovix_lib::testing::RawPicture blank{8000, 8000, 4, 8, {}};
    blank.samples.assign(std::size_t{8000} * 8000 * 4, 0);
    const std::string png = tovix_lib::testing::encode_png(blank);
    blank.samples = {};
    blank.samples.shrink_to_fit();
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::size_t before_mib = status_mib("VmRSS:");
    const std::string head = "POST /api/upload?t=bench-token&name=bomb.png HTTP/1.1\r\nHost: pc\r\nConnection: close\r\n"
                             "Content-Length: " +
                             std::to_string(png.size()) + "\r\n\r\n";
    std::atomic<int> done{0};
    const auto t0 = Clock::now();
    std::vector<std::thread> posts;
    for (int i = 0; i < 8; ++i)
      posts.emplace_back([&] {
        if (exchange("127.0.0.3", port, head + png).find("\"ok\":true") != std::string::npos) ++done;
      });
    for (auto& post : posts) post.join();
    std::printf("eight %zu-byte PNGs of 8000 x 8000 posted at once: %d normalised in %.1f s; resident %zu MiB before, "
                "peak %zu MiB\n",
                png.size(), done.load(), std::chrono::duration<double>(Clock::now() - t0).count(), before_mib,
                status_mib("VmHWM:"));
  }
  std::filesystem::remove_all(dir);
  const bool ok = mixed.ok() && every_mode_ok;
  std::printf("%s\n", ok ? "ok" : "FAILED");
  return ok ? 0 : 1;
}

// Load on the LAN upload server, loopback only: slow clients hold connections open with half a request head while
// many phones (each from a loopback address of its own) upload 1 MiB screenshots at once; a probe keeps asking for a small answer meanwhile. Prints whether
// every upload was delivered, the probe's latency (median, p99, worst), and the process's threads and peak memory.
//
//   lan_upload_bench [--iterations ROUNDS] [--uploads N] [--slow N] [--bytes N]

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "basemaps/lan_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Linux keeps one entry per live thread under /proc/self/task, so the difference between two calls
// is the net number of threads started in between and still running.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Keys are passed with their colon: "VmHWM:" is 6 characters, so the cut at 7 also drops the tab
// the kernel puts behind it, while the padding and the kB unit stay. Without a matching line the
// result is "?".
std::string status_value(const std::string& key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return line.substr(key.size() + 1);
  return "?";
}

// From `source`, a loopback address standing for one phone (the server bounds connections per address).
tcp::socket connect(asio::io_context& io, std::uint16_t port, const std::string& source = "127.0.0.1") {
  tcp::socket socket(io);
  socket.open(tcp::v4());
  // Binding before connecting decides which address the server sees as its peer; port 0 leaves the
  // source port to the kernel. These overloads throw on failure, which exchange turns into 0.
  socket.bind(tcp::endpoint(asio::ip::make_address(source), 0));
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

// One exchange on a fresh connection; the status, or 0 on any failure.
unsigned exchange(std::uint16_t port, const std::string& head, const std::string& body,
                  const std::string& source = "127.0.0.1") {
  try {
    // Never run, since the calls below all block; it is declared first so that it outlives the
    // socket.
    asio::io_context io;
    auto socket = connect(io, port, source);
    // Head and body are written separately, so the upload threads share one body string without a
    // joined copy for each request.
    asio::write(socket, asio::buffer(head));
    if (!body.empty()) asio::write(socket, asio::buffer(body));
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(socket, buffer, res);
    return res.result_int();
  } catch (const std::exception&) {
    return 0;
  }
}

struct Options {
  int rounds = 3;
  int uploads = 200;
  int slow = 50;
  std::size_t bytes = 1 << 20;
};

Options parse(int argc, char** argv) {
  Options o;
  // Arguments are taken in pairs: an unknown flag is skipped together with its value, and a last
  // flag without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const long value = std::atol(argv[i + 1]);
    if (key == "--iterations") o.rounds = static_cast<int>(value);
    if (key == "--uploads") o.uploads = static_cast<int>(value);
    if (key == "--slow") o.slow = static_cast<int>(value);
    if (key == "--bytes") o.bytes = static_cast<std::size_t>(value);
  }
  return o;
}

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  using namespace tovix_lib::lan_upload;
  const Options options = parse(argc, argv);
  auto state = std::make_shared<LanUploadState>();
  state->issue("bench-token");
  std::atomic<std::size_t> delivered{0};
  std::atomic<std::size_t> delivered_bytes{0};
  LanServerHooks hooks;
  // Counts on the receiving side, for comparison with the 200s the clients see. It keeps nothing
  // and answers at once, so the timings hold no picture work.
  hooks.upload = [&](const PhoneUpload& upload) -> tovix::Result<UploadedBaseMap> {
    delivered_bytes += upload.bytes.size();
    ++delivered;
    return UploadedBaseMap{"bm", R"({"id":"bm"})"};
  };
  const std::size_t threads_before = thread_count();
  auto server = LanUploadServer::start(state, hooks, "127.0.0.1", 0);
  if (!server) {
    std::fprintf(stderr, "server: %s\n", server.error().message.c_str());
    return 1;
  }
  const std::uint16_t port = (*server)->port();
  const std::size_t server_threads = thread_count() - threads_before;

  const std::string body(options.bytes, 'j');
  const std::string upload_head =
      "POST /api/upload?t=bench-token&name=shot.jpg HTTP/1.1\r\nHost: bench\r\nContent-Length: " +
      std::to_string(options.bytes) + "\r\nConnection: close\r\n\r\n";
  const std::string probe_head = "GET /favicon.ico HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n";
  std::atomic<bool> all_ok{true};
  std::size_t peak_threads = 0;

  for (int round = 0; round < options.rounds; ++round) {
    asio::io_context io;
    std::vector<tcp::socket> slow;
    for (int i = 0; i < options.slow; ++i) {
      slow.push_back(connect(io, port, "127.0.3." + std::to_string(i % 250 + 1)));
      // The text stops inside the Host line, so the server never sees the end of this head. The
      // socket stays open until the round ends.
      asio::write(slow.back(), asio::buffer(std::string("POST /api/upload?t=bench-token HTTP/1.1\r\nHost: sl")));
    }
    delivered = 0;
    delivered_bytes = 0;
    std::atomic<int> succeeded{0};
    std::atomic<bool> uploading{true};
    std::vector<double> probe_ms;
    const auto started = Clock::now();
    // Until the join below only this thread touches probe_ms, so the vector needs no lock.
    std::thread probe([&] {
      while (uploading) {
        const auto t0 = Clock::now();
        // A failed exchange returns 0 and so fails the whole run too; its time still goes into the
        // figures.
        if (exchange(port, probe_head, "") != 204) all_ok = false;
        probe_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
    std::vector<std::thread> phones;
    for (int i = 0; i < options.uploads; ++i)
      phones.emplace_back([&, i] {
        const std::string phone = "127.0.2." + std::to_string(i % 250 + 1);
        if (exchange(port, upload_head, body, phone) == 200) ++succeeded;
      });
    for (auto& phone : phones) phone.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    uploading = false;
    probe.join();
    // Sampled once a round, when the phones and the probe are joined but the slow clients still
    // hold on, so what remains above the starting count is the server's. The highest sample is
    // kept.
    peak_threads = std::max(peak_threads, thread_count() - threads_before);

    std::sort(probe_ms.begin(), probe_ms.end());
    auto at = [&](double q) {
      // With 200 sorted samples, 0.5 picks index 100 and 0.99 index 198; 1.0 would give 200 and is
      // held to 199, the maximum.
      return probe_ms.empty() ? 0.0 : probe_ms[std::min(probe_ms.size() - 1, std::size_t(q * probe_ms.size()))];
    };
    // Three counts must agree: answers of 200, calls of the hook and bytes it received. A 200
    // without a delivery, or a shortened body, fails the round. The 100 ms verdict is only
    // printed.
    const bool complete = succeeded == options.uploads && delivered == std::size_t(options.uploads) &&
                          delivered_bytes == options.bytes * options.uploads;
    if (!complete) all_ok = false;
    std::printf("round %d: %d/%d uploads of %zu bytes delivered in %.2f s with %d slow clients holding on; "
                "probe n=%zu median %.2f ms p99 %.2f ms max %.2f ms (%s 100 ms)\n",
                round + 1, succeeded.load(), options.uploads, options.bytes, seconds, options.slow, probe_ms.size(),
                at(0.5), at(0.99), at(1.0), at(1.0) < 100.0 ? "within" : "over");
  }
  std::printf("server threads %zu at start, %zu after the load; peak resident memory %s, now %s\n", server_threads,
              peak_threads, status_value("VmHWM:").c_str(), status_value("VmRSS:").c_str());
  std::printf("%s\n", all_ok ? "ok" : "FAILED");
  return all_ok ? 0 : 1;
}

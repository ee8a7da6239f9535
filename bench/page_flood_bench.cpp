// A page that sends commands and never reads the replies, against the real program: how many commands it got in
// before the program closed its socket, and the program's memory (VmRSS, VmHWM) before, at the peak and after.
// A second page is asked a command afterwards, to show the program still serves.
//
//   page_flood_bench --program PATH [--iterations N]     (N commands at most, default 2250000)

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "testing/program_run.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A line of /proc/PID/status in MiB ("VmRSS:", "VmHWM:").
double status_mib(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  return -1;
}

struct Page {
  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws{io};

  bool open(std::uint16_t port, const std::string& token, const std::string& label) {
    beast::error_code ec;
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (ec) return false;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    ws.set_option(websocket::stream_base::decorator(
        [host](websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
    ws.handshake(host, "/ipc?label=" + label, ec);
    if (ec) return false;
    ws.text(true);
    ws.write(asio::buffer(token), ec);
    return !ec;
  }

  // The reply to `request`, past the events that come between; nothing when the socket fails.
  std::optional<std::string> ask(const std::string& request) {
    beast::error_code ec;
    ws.write(asio::buffer(request), ec);
    while (!ec) {
      beast::flat_buffer buffer;
      ws.read(buffer, ec);
      if (ec) break;
      std::string text = beast::buffers_to_string(buffer.data());
      if (!text.starts_with(R"({"event")")) return text;
    }
    return std::nullopt;
  }
};

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  long iterations = 2'250'000;
  std::string program;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::max(1L, std::atol(argv[i + 1]));
    if (std::strcmp(argv[i], "--program") == 0) program = argv[i + 1];
  }
  if (program.empty()) {
    std::fprintf(stderr, "page_flood_bench: --program PATH is needed\n");
    return 2;
  }
  char pattern[] = "/tmp/page-flood-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  const std::map<std::string, std::string> env{{"HOME", (dir / "home").string()},
                                               {"APPDATA", (dir / "roaming").string()},
                                               {"LOCALAPPDATA", (dir / "local").string()},
                                               {"PATH", "/usr/bin:/bin"},
                                               {"NO_COLOR", "1"},
                                               {"TOVIX_WINDOW_HOST", "none"},
                                               {"TOVIX_API_BASE_URL", "http://127.0.0.1:9/api/v1"},
                                               {"TOVIX_LAN_PORT", "0"},
                                               {"TOVIX_CURSOR_PORT", "0"}};
  int status = 1;
  {
    tovix_lib::testing::ProgramRun run(program, env);
    const auto window = run.line_containing(R"({"window":"main")", 20s);
    std::smatch url;
    if (!window ||
        !std::regex_search(*window, url,
                           std::regex(R"re(127\.0\.0\.1:(\d+)/index\.html\?label=main#token=([0-9a-f]+))re")) ||
        !run.line_containing("boot: setup complete", 20s)) {
      std::fprintf(stderr, "page_flood_bench: the program did not start\n");
    } else {
      const auto port = static_cast<std::uint16_t>(std::stoi(url[1]));
      const pid_t pid = run.pid();
      Page flood;
      Page other;
      if (flood.open(port, url[2], "main") && flood.ask(R"({"id":0,"cmd":"app_version","args":{}})")) {
        const double idle = status_mib(pid, "VmRSS:");
        const auto start = Clock::now();
        long sent = 0;
        beast::error_code ec;
        for (; sent < iterations && !ec; ++sent) {
          const std::string request = R"({"id":)" + std::to_string(sent + 1) + R"(,"cmd":"app_version","args":{}})";
          flood.ws.write(asio::buffer(request), ec);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double peak = status_mib(pid, "VmHWM:");
        const double after = status_mib(pid, "VmRSS:");
        // The main window's page is gone with its socket; the program's second page must still be answered.
        const bool served = other.open(port, url[2], "main") &&
                            other.ask(R"({"id":1,"cmd":"app_version","args":{}})").has_value();
        std::printf("page_flood_bench: %ld of %ld commands sent in %.2f s before %s\n", sent - (ec ? 1 : 0), iterations,
                    seconds, ec ? "the program closed the socket" : "the end, the socket still open");
        std::printf("program RSS: idle %.1f MiB, peak %.1f MiB, after %.1f MiB; a new page %s\n", idle, peak, after,
                    served ? "was answered" : "was NOT answered");
        status = served ? 0 : 1;
      } else {
        std::fprintf(stderr, "page_flood_bench: the page was not attached\n");
      }
    }
    run.stop(SIGTERM, 10s);
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return status;
}

// A key from the page's socket to its touch report in the engine's sink: a WebSocket client plays the mapping
// window's page against the shell with the program's command handler and routing, and the engine runs a Tap
// mapping. Prints medians and 99th percentiles of
//   key:            runtime_engine_key alone, sent on a quiet socket (the way every key goes while nothing else of
//                   the engine's waits on the loop);
//   key after load: runtime_engine_key sent right behind a runtime_engine_load of the same scene, from the key's
//                   send (the key now waits for the load, so it acts on the new scene).
//
//   engine_key_socket_bench [--iterations N]     (default 5000)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/dispatch.hpp"
#include "engine/bridge.hpp"
#include "engine_stamps.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/shell/shell.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace re = tovix_lib::runtime_engine;
using Clock = std::chrono::steady_clock;

using bench::QuietEvents;
using bench::StampingSink;

constexpr const char* kLoad =
    R"({"payload":{"config":{"scenes":[{"mappings":[{"mappingType":"Tap","position":{"x":50,"y":80},)"
    R"("shortcuts":[{"keyName":"KEYCODE_A"}]}]}]}}})";

void report(const char* what, std::vector<double> micros) {
  if (micros.empty()) {
    std::printf("%-16s no samples\n", what);
    return;
  }
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * double(micros.size())))]; };
  std::printf("%-16s median %8.1f us   p99 %8.1f us   max %8.1f us   (%zu)\n", what, at(0.5), at(0.99), micros.back(),
              micros.size());
}

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  int iterations = 5000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::max(1, std::atoi(argv[i + 1]));

  tovix::shell::AppContext context;
  tovix::shell::WindowSettings window;
  window.label = "mapping";
  context.windows.push_back(window);
  std::ostringstream urls;
  tovix::shell::ShellOptions options;
  options.host = tovix::shell::make_none_host(urls);
  auto created = tovix::shell::Shell::create(std::move(context), std::move(options));
  if (!created) {
    std::fprintf(stderr, "engine_key_socket_bench: %s\n", created.error().message.c_str());
    return 1;
  }
  tovix::shell::Shell& shell = **created;
  shell.on_command(tovix_lib::invoke_handler);
  tovix_lib::route_arrivals(shell);
  std::promise<void> set_up;
  shell.on_setup([&](tovix::shell::Shell&) { set_up.set_value(); });
  std::thread loop([&] { shell.run(); });
  set_up.get_future().wait();

  auto sink = std::make_shared<StampingSink>();
  auto& bridge = re::bridge::engine_bridge();
  if (!bridge.start([sink] {
        return re::engine::EngineIo{tovix::shared_system_clock(), std::make_unique<re::rt::EngineRng>(1), sink,
                                    std::make_shared<QuietEvents>()};
      }))
    return 1;

  asio::io_context io;
  websocket::stream<asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), shell.port()});
  ws.next_layer().set_option(asio::ip::tcp::no_delay(true));
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  ws.set_option(websocket::stream_base::decorator(
      [&](websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
  ws.handshake(host, "/ipc?label=mapping");
  ws.text(true);
  ws.write(asio::buffer(shell.token()));
  beast::flat_buffer buffer;
  int id = 0;
  auto send = [&](const char* cmd, const std::string& args) {
    ws.write(asio::buffer(R"({"id":)" + std::to_string(++id) + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}"));
  };
  auto read_replies = [&](int n) {
    for (int i = 0; i < n; ++i) {
      buffer.clear();
      ws.read(buffer);
    }
  };
  send("runtime_engine_load", kLoad);
  read_replies(1);

  // One key, timed from its send to its report (in microseconds; negative when none came within a second).
  auto press = [&](bool key_down, bool after_load) {
    const std::string args = std::string(R"({"keyName":"KEYCODE_A","source":"keyboard","down":)") +
                             (key_down ? "true" : "false") + "}";
    if (after_load) send("runtime_engine_load", kLoad);
    sink->arm();
    const auto t0 = Clock::now();
    send("runtime_engine_key", args);
    std::int64_t stamp = 0;
    const auto deadline = t0 + std::chrono::seconds(1);
    while ((stamp = sink->stamp_ns.load(std::memory_order_acquire)) == 0 && Clock::now() < deadline) {
    }
    read_replies(after_load ? 2 : 1);
    if (stamp == 0) return -1.0;
    return std::chrono::duration<double, std::micro>(Clock::duration(stamp) - t0.time_since_epoch()).count();
  };
  // Presses and releases in turn; before a load the finger is lifted (untimed), so that the load lifts nothing
  // and the first report after it is the press's.
  bool down = true;  // what the next key is
  auto next = [&](std::vector<double>* out, bool after_load) {
    if (after_load && !down) {
      press(false, false);
      down = true;
    }
    const double took = press(down, after_load);
    down = !down;
    if (out && took >= 0) out->push_back(took);
  };

  std::vector<double> alone, after_load;
  alone.reserve(std::size_t(iterations));
  after_load.reserve(std::size_t(iterations));
  for (int i = 0; i < std::min(iterations, 500); ++i) next(nullptr, false);  // warm-up
  for (int i = 0; i < iterations; ++i) next(&alone, false);
  for (int i = 0; i < iterations; ++i) next(&after_load, true);

  std::printf("engine_key_socket_bench: %d iterations each\n", iterations);
  report("key", std::move(alone));
  report("key after load", std::move(after_load));

  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
  bridge.stop();
  shell.request_exit(0);
  loop.join();
  return 0;
}

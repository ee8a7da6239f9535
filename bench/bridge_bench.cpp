// Bridge latency: a command round trip (page message -> shell -> handler on the event loop -> reply on the page)
// and event delivery (emit on a native thread -> page), measured by a WebSocket client that plays the page; then
// the round trip again while a second page floods commands with replies of 1 KiB that it never reads.
//
//   bridge_bench [--iterations N]     (default 10000)

#include <sys/socket.h>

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

#include "tovix/shell/shell.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using namespace tovix::shell;
using Clock = std::chrono::steady_clock;

namespace {

struct Figures {
  double median_us;
  double p99_us;
  double max_us;
};

Figures summarize(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * double(samples.size())))]; };
  return {at(0.5), at(0.99), samples.back()};
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

}  // namespace

// A bench run ends on an unexpected exception, with the runtime's report of it: nothing to recover.
// NOLINTNEXTLINE(bugprone-exception-escape)
int main(int argc, char** argv) {
  int iterations = 10000;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::max(1, std::atoi(argv[i + 1]));

  AppContext context;
  for (const char* label : {"main", "flood"}) {
    WindowSettings window;
    window.label = label;
    context.windows.push_back(window);
  }
  std::ostringstream urls;
  ShellOptions options;
  options.host = make_none_host(urls);
  auto created = Shell::create(std::move(context), std::move(options));
  if (!created) {
    std::fprintf(stderr, "bridge_bench: %s\n", created.error().message.c_str());
    return 1;
  }
  Shell& shell = **created;
  shell.on_command([](Invocation&& call) {
    call.reply.resolve(call.args_text);
    return true;
  });
  std::promise<void> set_up;
  shell.on_setup([&](Shell&) { set_up.set_value(); });
  std::thread loop([&] { shell.run(); });
  set_up.get_future().wait();  // the declared window exists from here on

  asio::io_context io;
  const std::string host = "127.0.0.1:" + std::to_string(shell.port());
  auto attach = [&](websocket::stream<asio::ip::tcp::socket>& page, const std::string& label) {
    page.next_layer().connect({asio::ip::make_address("127.0.0.1"), shell.port()});
    page.next_layer().set_option(asio::ip::tcp::no_delay(true));
    page.set_option(websocket::stream_base::decorator(
        [&](websocket::request_type& req) { req.set(beast::http::field::origin, "http://" + host); }));
    page.handshake(host, "/ipc?label=" + label);
    page.text(true);
    page.write(asio::buffer(shell.token()));
  };
  websocket::stream<asio::ip::tcp::socket> ws(io);
  attach(ws, "main");
  beast::flat_buffer buffer;

  const std::string args = R"({"keyName":"KeyW","source":"keyboard","down":true})";
  auto round_trip = [&](int id) {
    std::string request = R"({"id":)" + std::to_string(id) + R"(,"cmd":"runtime_engine_key","args":)" + args + "}";
    auto start = Clock::now();
    ws.write(asio::buffer(request));
    buffer.clear();
    ws.read(buffer);
    return Clock::now() - start;
  };
  for (int i = 0; i < std::min(iterations, 1000); ++i) round_trip(i);  // warm-up, and the socket is attached after it

  std::vector<double> invoke_us;
  invoke_us.reserve(std::size_t(iterations));
  for (int i = 0; i < iterations; ++i) invoke_us.push_back(micros(round_trip(i)));

  std::vector<double> event_us;
  event_us.reserve(std::size_t(iterations));
  const std::string payload = R"({"dx":3,"dy":-1,"samples":2,"timestampMs":1700000000000.25})";
  for (int i = 0; i < iterations; ++i) {
    auto start = Clock::now();
    if (!shell.emit_to("main", "tovix://mapping-native-motion", payload)) return 1;
    buffer.clear();
    ws.read(buffer);
    event_us.push_back(micros(Clock::now() - start));
  }

  // The flooder writes until the shell closes its socket or the measurement is over.
  websocket::stream<asio::ip::tcp::socket> flooder(io);
  attach(flooder, "flood");
  std::atomic<long> flooded{0};
  std::thread flood([&] {
    const std::string request = R"({"id":1,"cmd":"flood","args":")" + std::string(1024, 'r') + R"("})";
    beast::error_code ec;
    while (!ec) {
      flooder.write(asio::buffer(request), ec);
      ++flooded;
    }
  });
  while (flooded < 1000) std::this_thread::yield();  // under way
  std::vector<double> flooded_us;
  flooded_us.reserve(std::size_t(iterations));
  for (int i = 0; i < iterations; ++i) flooded_us.push_back(micros(round_trip(i)));
  ::shutdown(flooder.next_layer().native_handle(), SHUT_RDWR);  // ends a write the shell no longer reads
  flood.join();

  auto invoke = summarize(invoke_us);
  auto event = summarize(event_us);
  auto under_flood = summarize(flooded_us);
  std::printf("bridge_bench: %d iterations each\n", iterations);
  std::printf("invoke round trip   median %8.1f us   p99 %8.1f us   max %8.1f us\n", invoke.median_us, invoke.p99_us,
              invoke.max_us);
  std::printf("event to page       median %8.1f us   p99 %8.1f us   max %8.1f us\n", event.median_us, event.p99_us,
              event.max_us);
  std::printf("invoke under flood  median %8.1f us   p99 %8.1f us   max %8.1f us   (%ld commands flooded)\n",
              under_flood.median_us, under_flood.p99_us, under_flood.max_us, flooded.load());

  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
  shell.request_exit(0);
  loop.join();
  return 0;
}

#pragma once
// Test helpers: a shell running its loop on a thread of its own, and a Beast client that plays a page.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell_fixture_assets.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix::shell::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

class RunningShell {
 public:
  using Configure = std::function<void(Shell&)>;

  explicit RunningShell(const Configure& configure, const std::vector<std::string>& labels = {"main", "spare"},
                        std::chrono::milliseconds grace = std::chrono::milliseconds(100),
                        std::chrono::milliseconds token_deadline = std::chrono::milliseconds(300),
                        std::chrono::milliseconds unread_limit = std::chrono::seconds(10),
                        std::function<std::string()> page_head = {}) {
    AppContext context;
    context.identifier = "com.wexlo.tovix.test";
    context.page_head = std::move(page_head);
    for (auto& label : labels) {
      WindowSettings window;
      window.label = label;
      window.visible = false;
      context.windows.push_back(window);
    }
    context.assets = &tovix::shell_fixture::assets();
    ShellOptions options;
    options.host = make_none_host(host_output_);
    options.reconnect_grace = grace;
    options.token_deadline = token_deadline;
    options.unread_limit = unread_limit;
    shell_ = Shell::create(std::move(context), std::move(options)).value();
    configure(*shell_);
    std::promise<std::thread::id> started;
    auto loop_id = started.get_future();
    shell_->on_setup([&started](Shell&) { started.set_value(std::this_thread::get_id()); });
    loop_ = std::thread([this] { exit_code_ = shell_->run(); });
    loop_thread_ = loop_id.get();
  }

  ~RunningShell() { stop(); }

  int stop() {
    if (loop_.joinable()) {
      shell_->request_exit(0);
      loop_.join();
    }
    return exit_code_;
  }

  Shell& shell() { return *shell_; }
  std::thread::id loop_thread() const { return loop_thread_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(shell_->port()); }
  std::string origin() const { return "http://" + host(); }

 private:
  std::ostringstream host_output_;  // the none host's URL lines (declared first: it outlives the host)
  std::unique_ptr<Shell> shell_;
  std::thread loop_;
  std::thread::id loop_thread_;
  int exit_code_ = -1;
};

// A page's socket, driven synchronously. Reads give up after thirty seconds (timed_out), far past any answer's time
// on a busy machine in a sanitizer build, and within a test's own limit; the socket is of no further use then.
class PageClient {
 public:
  // Performs the opening handshake; nullopt and `error` set when the shell refuses it.
  // `protocols`, when not empty, is offered as Sec-WebSocket-Protocol (the page's: "tovix, tovix-token.TOKEN").
  static std::unique_ptr<PageClient> connect(std::uint16_t port, const std::string& target, const std::string& host,
                                             const std::string& origin, beast::error_code& error,
                                             const std::string& protocols = "") {
    auto client = std::unique_ptr<PageClient>(new PageClient());
    client->ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (error) return nullptr;
    client->ws_.set_option(websocket::stream_base::decorator([origin, protocols](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      if (!protocols.empty()) req.set(http::field::sec_websocket_protocol, protocols);
    }));
    websocket::response_type response;
    client->ws_.handshake(response, host, target, error);
    if (error) return nullptr;
    client->answered_protocol_ = std::string(response[http::field::sec_websocket_protocol]);
    return client;
  }

  // A page of `label` that proved the token in its upgrade request, as the program's pages do.
  static std::unique_ptr<PageClient> proven_page(RunningShell& running, beast::error_code& error,
                                                 const std::string& label = "main") {
    return connect(running.shell().port(), "/ipc?label=" + label, running.host(), running.origin(), error,
                   "tovix, tovix-token." + running.shell().token());
  }

  // The protocol the shell's answer to the upgrade named.
  const std::string& answered_protocol() const { return answered_protocol_; }

  // A page of `label` that has presented the right token.
  static std::unique_ptr<PageClient> page(RunningShell& running, const std::string& label = "main") {
    beast::error_code error;
    auto client = connect(running.shell().port(), "/ipc?label=" + label, running.host(), running.origin(), error);
    if (client) client->send(running.shell().token());
    return client;
  }

  // Ends the connection under a send or a read that another thread is blocked in.
  void cut() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(asio::buffer(text));
  }
  // The same, for a message the shell may refuse half-way.
  void send(const std::string& text, beast::error_code& error) {
    ws_.text(true);
    ws_.write(asio::buffer(text), error);
  }

  // The next message, or nullopt with `error` once the socket is closed or times out.
  std::optional<std::string> read(beast::error_code& error) {
    // A blocking read would wait for good (a receive time-out only makes Asio poll again): the read runs on the
    // client's own loop for a limited time instead.
    beast::flat_buffer buffer;
    bool done = false;
    ws_.async_read(buffer, [&](beast::error_code ec, std::size_t) {
      error = ec;
      done = true;
    });
    io_.restart();
    io_.run_for(std::chrono::seconds(30));
    if (!done) {
      beast::error_code ignored;
      ws_.next_layer().cancel(ignored);
      io_.restart();
      io_.run();
      error = asio::error::timed_out;
    }
    if (error) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }

  std::string read() {
    beast::error_code error;
    return read(error).value_or("<" + error.message() + ">");
  }

  void close() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  // The code of the shell's closing frame, once a read has failed with websocket::error::closed.
  websocket::close_code close_code() const { return websocket::close_code(ws_.reason().code); }

 private:
  PageClient() = default;
  std::string answered_protocol_;
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
};

// One plain HTTP GET with the given extra request headers; returns the whole response.
inline http::response<http::string_body> http_fetch(
    std::uint16_t port, const std::string& target, const std::string& host,
    const std::vector<std::pair<http::field, std::string>>& headers = {}) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, host);
  for (const auto& [field, value] : headers) request.set(field, value);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return response;
}

// One plain HTTP GET; returns the status and fills `body`/`type`.
inline int http_get(std::uint16_t port, const std::string& target, const std::string& host, std::string* body = nullptr,
                    std::string* type = nullptr) {
  auto response = http_fetch(port, target, host);
  if (body) *body = response.body();
  if (type) *type = std::string(response[http::field::content_type]);
  return response.result_int();
}

// The window events of a shell as "kind:label", in order, with a wait for the n-th one.
class WindowEventLog {
 public:
  void attach(Shell& shell) {
    shell.on_window_event([this](Shell&, const WindowEvent& event) {
      // A page's passing disconnect is no step in its window's life: a reload makes one.
      if (event.kind == WindowEventKind::disconnected) return;
      static const char* kinds[] = {"opened", "resized", "disconnected", "destroyed"};
      std::lock_guard lock(events_lock_);
      events_.push_back(std::string(kinds[int(event.kind)]) + ":" + event.label);
      changed_.notify_all();
    });
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(events_lock_);
    return changed_.wait_for(lock, limit, [&] { return events_.size() >= n; });
  }
  std::vector<std::string> events() {
    std::lock_guard lock(events_lock_);
    return events_;
  }

 private:
  std::mutex events_lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

// Waits until `until` has passed and then for one round trip through the shell's socket thread, where the grace
// timers run: for checks that something did not happen once a grace was over, which no event announces.
inline void after_deadline(RunningShell& running, std::chrono::steady_clock::time_point until) {
  tovix::system_clock().wait_until(until, {});
  beast::error_code refused;
  PageClient::connect(running.shell().port(), "/ipc?label=nobody", running.host(), running.origin(), refused);
}

}  // namespace tovix::shell::testing

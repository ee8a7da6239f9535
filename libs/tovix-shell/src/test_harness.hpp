#pragma once
// Test helpers: a shell running its loop on a thread of its own, and a Beast client that plays a page.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell_fixture_assets.hpp"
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

  explicit RunningShell(Configure configure, std::vector<std::string> labels = {"main", "spare"},
                        std::chrono::milliseconds grace = std::chrono::milliseconds(100),
                        std::chrono::milliseconds token_deadline = std::chrono::milliseconds(300)) {
    AppContext context;
    context.identifier = "com.wexlo.tovix.test";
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

  // Waits for the loop to end by itself (the last window was destroyed); false after `limit`.
  bool wait_for_exit(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!shell_->window_labels().size()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (shell_->window_labels().size()) return false;
    loop_.join();
    return true;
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

// A page's socket, driven synchronously. Reads give up after two seconds.
class PageClient {
 public:
  // Performs the opening handshake; nullopt and `error` set when the shell refuses it.
  static std::unique_ptr<PageClient> connect(std::uint16_t port, const std::string& target, const std::string& host,
                                             const std::string& origin, beast::error_code& error) {
    auto client = std::unique_ptr<PageClient>(new PageClient());
    client->ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), error);
    if (error) return nullptr;
    timeval tv{2, 0};
    ::setsockopt(client->ws_.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    client->ws_.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
    }));
    client->ws_.handshake(host, target, error);
    if (error) return nullptr;
    return client;
  }

  // A page of `label` that has presented the right token.
  static std::unique_ptr<PageClient> page(RunningShell& running, const std::string& label = "main") {
    beast::error_code error;
    auto client = connect(running.shell().port(), "/ipc?label=" + label, running.host(), running.origin(), error);
    if (client) client->send(running.shell().token());
    return client;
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
    beast::flat_buffer buffer;
    ws_.read(buffer, error);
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
  asio::io_context io_;
  websocket::stream<tcp::socket> ws_{io_};
};

// One plain HTTP GET; returns the status and fills `body`/`type`.
inline int http_get(std::uint16_t port, const std::string& target, const std::string& host, std::string* body = nullptr,
                    std::string* type = nullptr) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  http::request<http::empty_body> request(http::verb::get, target, 11);
  request.set(http::field::host, host);
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  if (body) *body = response.body();
  if (type) *type = std::string(response[http::field::content_type]);
  return response.result_int();
}

}  // namespace tovix::shell::testing

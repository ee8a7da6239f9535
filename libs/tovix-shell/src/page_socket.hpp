#pragma once
// One page's WebSocket: it must present the launch token first, then carries the page's messages to the shell and
// the shell's messages, in order, to the page. What waits to be sent is bounded in bytes: a page that stops reading
// is closed rather than let the queue grow. All its work runs on the I/O thread; send() and close() may be called
// from any thread.

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell_impl.hpp"

namespace tovix::shell {

class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  PageSocket(boost::asio::ip::tcp::socket socket, Shell::Impl& shell, std::string label);

  void accept(boost::beast::http::request<boost::beast::http::string_body> request);
  void send(std::shared_ptr<const std::string> message);
  // Sends what is queued, then closes.
  void close();
  // Closes a socket that has not shown the token: a closing frame, then the connection, soon, answered or not.
  // I/O thread only.
  void turn_away(boost::beast::websocket::close_code code);
  const std::string& label() const { return label_; }

 private:
  void on_accept(boost::beast::error_code ec);
  void read_next();
  void on_read(boost::beast::error_code ec);
  void check_token(std::string_view text);
  void write_next();
  void overflowed();
  void ended();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  Shell::Impl& shell_;
  std::string label_;
  boost::asio::steady_timer token_timer_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;  // a null entry means: close here
  std::size_t queued_bytes_ = 0;                          // of the messages in queue_
  bool authenticated_ = false;
  bool closing_ = false;
  bool ended_ = false;
};

}  // namespace tovix::shell

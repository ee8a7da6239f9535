#pragma once
// One page's WebSocket: it must present the launch token, in its upgrade request (a page) or as its first message
// (a tool), then carries the page's messages to the shell and
// the shell's messages, in order, to the page. What waits to be sent is bounded in bytes: a page that stops reading
// is closed rather than let the queue grow. What the page's commands hold is bounded too: while its unanswered
// commands and the messages waiting for it pass a bound, the socket is read no further (the page's own sends
// block), and a page held so that takes none of what waits for it is closed. All its work runs on the I/O thread;
// send(), send_reply() and close() may be called from any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "shell_impl.hpp"

namespace tovix::shell {

// One page's commands that wait for the event loop. The loop runs one of them per turn and queues the page's next
// turn behind whatever else waits there, so a page with thousands of commands waiting delays another page's
// command by one command, not by all of them.
struct PendingCommands {
  struct Call {
    Invocation call;
    bool holds_arrivals = false;
  };
  std::mutex calls_lock;
  std::deque<Call> calls;            // guarded by calls_lock, oldest first
  bool turn_queued = false;          // guarded by calls_lock: a turn of this page waits on the loop
  std::size_t holding_arrivals = 0;  // guarded by calls_lock: queued or running calls that hold arrivals back

  bool arrivals_held() {
    std::lock_guard lock(calls_lock);
    return holding_arrivals != 0;
  }
};

class PageSocket : public std::enable_shared_from_this<PageSocket> {
 public:
  // `ours`: our own user owns the client's socket (it is chosen last among the sockets waiting for their token).
  PageSocket(boost::asio::ip::tcp::socket socket, Shell::Impl& shell, std::string label, bool ours);

  // The upgrade of a socket that must show the token as its first message.
  void accept(const boost::beast::http::request<boost::beast::http::string_body>& request);
  // The upgrade of a socket whose request carried the token: attached as soon as the handshake is done, its answer
  // naming `protocol` (none when empty).
  void accept_proven(const boost::beast::http::request<boost::beast::http::string_body>& request,
                     const std::string& protocol);
  void send(std::shared_ptr<const std::string> message);
  // Sends what is queued, then closes.
  void close();
  // Closes a socket that has not shown the token: a closing frame, then the connection, soon, answered or not.
  // I/O thread only.
  void turn_away(boost::beast::websocket::close_code code);
  const std::string& label() const { return label_; }
  bool ours() const { return ours_; }

  // A command of this page that holds `cost` bytes until it is answered (I/O thread).
  void command_taken(std::size_t cost) { unanswered_bytes_ += cost; }
  // The answer to a command taken with `cost` (any thread).
  void send_reply(std::shared_ptr<const std::string> message, std::size_t cost);
  const std::shared_ptr<PendingCommands>& pending() const { return pending_; }

 private:
  void on_accept(boost::beast::error_code ec);
  void read_next();
  void on_read(boost::beast::error_code ec);
  void check_token(std::string_view text);
  void enqueue(std::shared_ptr<const std::string> message);
  void write_next();
  void overflowed();
  void ended();
  std::size_t held_bytes() const { return unanswered_bytes_ + queued_bytes_; }
  void hold_reading();
  void check_held();
  void resume_reading_if_due();
  void resume_reading();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  Shell::Impl& shell_;
  std::string label_;
  bool ours_;
  boost::asio::steady_timer token_timer_;
  tovix::net::ConnectionTable::Place token_wait_;  // until the token is shown
  boost::asio::steady_timer held_timer_;  // while reading is held: checks that the page still takes its messages
  boost::beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> queue_;  // a null entry means: close here
  std::size_t queued_bytes_ = 0;       // what the messages in queue_ hold, with what each holds beside its text
  std::size_t unanswered_bytes_ = 0;   // what this page's commands hold until they are answered
  std::uint64_t writes_done_ = 0;      // messages written to the page so far
  std::uint64_t writes_at_check_ = 0;  // writes_done_ when the held timer was last set
  std::uint64_t holds_ = 0;            // counts the held timer's waits
  bool read_paused_ = false;           // no read is pending: the page is held
  bool authenticated_ = false;
  bool closing_ = false;
  bool ended_ = false;
  std::shared_ptr<PendingCommands> pending_ = std::make_shared<PendingCommands>();
};

}  // namespace tovix::shell

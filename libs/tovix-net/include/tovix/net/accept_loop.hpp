#pragma once
// Accepting connections on a listening socket for as long as it is open. When the process is out of descriptors
// (or the system out of files, buffers or memory), accepting again at once would only fail again: the loop rests
// for a pause and tries once more, while the connection waits in the listen backlog. Any other failure ends the
// loop and is handed to the owner.
//
//   AcceptLoop loop(acceptor, {.pause = 100ms, .log_target = "app::server"},
//                   [](tcp::socket socket) { ... }, [](error_code ec) { ... });
//   loop.start();   // on the acceptor's executor; stops when the acceptor is closed

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

namespace tovix::net {

struct AcceptOptions {
  std::chrono::milliseconds pause{100};
  std::string log_target;  // where "accepting paused" and "accepting again" are logged
  // The executor each accepted socket is given; empty: the acceptor's own.
  std::function<boost::asio::any_io_executor()> socket_executor = {};
};

// Whether a failed accept means that descriptors, files, buffers or memory ran out, so that a pause may help.
bool out_of_resources(const boost::system::error_code& ec);

class AcceptLoop {
 public:
  using OnSocket = std::function<void(boost::asio::ip::tcp::socket)>;
  using OnFailure = std::function<void(const boost::system::error_code&)>;

  // `acceptor` must outlive the loop; every handler runs on the acceptor's executor. `failed` is called once when
  // accepting fails otherwise than by a lack of resources or by the acceptor's closing.
  AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, AcceptOptions options, OnSocket accepted, OnFailure failed = {});
  ~AcceptLoop();
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  void start();
  // Ends the pause; the owner closes the acceptor, which ends an accept under way.
  void stop();

 private:
  struct State;
  static void accept_next(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

}  // namespace tovix::net

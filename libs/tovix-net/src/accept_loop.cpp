#include "tovix/net/accept_loop.hpp"

#include <cerrno>
#include <utility>

#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"

namespace tovix::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

bool out_of_resources(const boost::system::error_code& ec) {
  // Compared as the system's codes, not as a portable condition: that comparison is a virtual call, and the
  // sanitizers' check of a virtual call needs a descriptor of its own, just what is missing here.
  return ec == asio::error::no_descriptors ||
         ec == boost::system::error_code(ENFILE, boost::system::system_category()) ||
         ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
}

struct AcceptLoop::State {
  tcp::acceptor& acceptor;
  AcceptOptions options;
  OnSocket accepted;
  OnFailure failed;
  asio::steady_timer pause;
  bool paused = false;   // the acceptor's executor only
  bool stopped = false;  // the acceptor's executor only

  State(tcp::acceptor& a, AcceptOptions o, OnSocket on_socket, OnFailure on_failure)
      : acceptor(a),
        options(std::move(o)),
        accepted(std::move(on_socket)),
        failed(std::move(on_failure)),
        pause(a.get_executor()) {}
};

AcceptLoop::AcceptLoop(tcp::acceptor& acceptor, AcceptOptions options, OnSocket accepted, OnFailure failed)
    : state_(std::make_shared<State>(acceptor, std::move(options), std::move(accepted), std::move(failed))) {}

// A waitable timer's cancel reports no error on any of asio's reactors, so stop() cannot throw here.
AcceptLoop::~AcceptLoop() { stop(); }  // NOLINT(bugprone-exception-escape)

void AcceptLoop::start() { accept_next(state_); }

void AcceptLoop::stop() {
  if (!state_) return;
  state_->stopped = true;
  state_->pause.cancel();
}

void AcceptLoop::accept_next(const std::shared_ptr<State>& shared) {
  auto on_accept = [state = shared](boost::system::error_code ec, tcp::socket socket) {
    if (state->stopped || ec == asio::error::operation_aborted || !state->acceptor.is_open()) return;
    if (out_of_resources(ec)) {
      // The connection stays queued in the backlog and is taken once a descriptor is free again.
      if (!std::exchange(state->paused, true))
        log::emit(state->options.log_target, log::Level::warn, "accepting paused",
                  nlohmann::ordered_json{{"error", ec.message()}});
      state->pause.expires_after(state->options.pause);
      state->pause.async_wait([state](boost::system::error_code wait_ec) {
        if (!wait_ec && !state->stopped) accept_next(state);
      });
      return;
    }
    if (ec) {
      if (state->failed) state->failed(ec);
      return;
    }
    if (std::exchange(state->paused, false))
      log::emit(state->options.log_target, log::Level::info, "accepting again", nlohmann::ordered_json::object());
    state->accepted(std::move(socket));
    if (!state->stopped) accept_next(state);
  };
  if (shared->options.socket_executor)
    shared->acceptor.async_accept(shared->options.socket_executor(), std::move(on_accept));
  else
    shared->acceptor.async_accept(std::move(on_accept));
}

}  // namespace tovix::net

/*
 * Runs the link's UDP socket from binding to shutdown. start_link binds, publishes the socket and
 * port in the shared state, then spawns a thread that receives, hands each datagram on and checks
 * the peer's silence in turn. The state's inner_lock guards the peer, socket and port, while the
 * stopping flag is atomic and ends the loop. A failed start is logged and still yields a state,
 * which stop_link accepts.
 */
#include "companion/socket_loop.hpp"

#include <array>

#include "command/app_info.hpp"
#include "command/app_paths.hpp"
#include "command/shell_link.hpp"
#include "companion/datagram_handler.hpp"
#include "companion/datagram_text.hpp"
#include "companion/session_log.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix_lib::cursor_link {

namespace {

constexpr const char* kSocketLoopLogTarget = "tovix_lib::cursor_link";
// The start-up's lines about the socket are the setup hook's, under its target.
constexpr const char* kSetupLogTarget = "tovix_lib";

void run_socket_loop(const std::shared_ptr<UdpSocket>& socket, const std::shared_ptr<CursorLinkState>& state) {
  std::array<std::uint8_t, kReceiveBufferBytes> buffer{};
  while (!state->stopping.load()) {
    const auto received = socket->receive(buffer);
    // stop_link wakes the receive, so the flag is read again here; otherwise a datagram arriving
    // during shutdown would still be handled.
    if (state->stopping.load()) break;
    switch (received.outcome) {
      case UdpSocket::Outcome::datagram: {
        // One datagram that trips anything (memory, a library's exception) costs that datagram, not the link.
        try {
          const std::string text = decode_datagram(std::span(buffer.data(), received.size));
          handle_datagram(text, received.from, *socket, *state);
        } catch (const std::exception& error) {
          tovix::log::emit(kSocketLoopLogTarget, tovix::log::Level::warn, "datagram dropped",
                           {{"from", received.from.text()}, {"error", error.what()}});
        }
        break;
      }
      case UdpSocket::Outcome::oversized:
        // Dropped whole, never parsed cut short; no pause, so a flood of them cannot stall the link.
        tovix::log::emit(kSocketLoopLogTarget, tovix::log::Level::debug, "dropped an oversized datagram",
                         {{"bytes", received.size}, {"from", received.from.text()}});
        break;
      case UdpSocket::Outcome::timed_out:
        break;
      case UdpSocket::Outcome::failed:
        // Without a pause, an error that returns at once and persists would spin this thread.
        state->services.clock->sleep_for(kErrorPause);
        break;
    }
    check_peer_silence(*state);
  }
}

tovix::Result<std::shared_ptr<UdpSocket>> bind_socket(std::uint16_t port) {
  auto socket = UdpSocket::bind_any(port);
  // Any failure of the first bind leads here, not just a taken port; if this fails too, its error
  // is the one reported.
  if (!socket) socket = UdpSocket::bind_any(0);
  if (!socket) return tovix::fail("bind", "bind cursor-link socket: " + socket.error().message);
  // The silence check runs only after receive returns, so without a time-out a peer that stops
  // sending would go unnoticed while no other datagram came.
  if (auto timeout = (*socket)->set_receive_timeout(kReceiveTimeout); !timeout)
    return tovix::fail("timeout", "set cursor-link read timeout: " + timeout.error().message);
  return socket;
}

}  // namespace

std::uint16_t port_from_variable(const std::optional<std::string>& value) {
  if (!value || !tovix::json::is_utf8(*value)) return kDefaultPort;
  // " 9000 \t" gives 9000 and "70000" overflows to the default, but "0" is a valid number and asks
  // the system for any free port.
  return parse_number<std::uint16_t>(trim_unicode(*value)).value_or(kDefaultPort);
}

void check_peer_silence(CursorLinkState& state) {
  {
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    // Exactly six seconds of silence is still allowed; at 6.001 the peer is dropped.
    if (!inner.peer || state.now() - inner.peer->last_seen <= kPeerSilenceLimit) return;
    inner.dropped = std::move(inner.peer);
    // Moving from an optional leaves it engaged, so without this reset the peer would still seem
    // present.
    inner.peer.reset();
    inner.cal.reset();
    inner.device.reset();
    inner.rotation.reset();
  }
  // The lock is released by now. This line must precede the closing, or it would miss the
  // session's file.
  session_log(state, "PC", "peer timeout \u2014 calibration aborted");
  close_session_log(state);
  state.ack_wake.wake_all();
  // Sent last, so whoever sees "offline" finds the peer cleared and the log ended.
  state.emit_status({"offline", std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

std::shared_ptr<CursorLinkState> start_link(LinkServices services, std::optional<std::uint16_t> upload_port,
                                            const std::optional<std::string>& port_variable) {
  auto state = std::make_shared<CursorLinkState>(std::move(services));
  if (upload_port) {
    std::lock_guard lock(state->inner_lock);
    state->inner.upload_port = upload_port;
  }
  const std::uint16_t requested = port_from_variable(port_variable);
  auto socket = bind_socket(requested);
  if (!socket) {
    tovix::log::emit(kSetupLogTarget, tovix::log::Level::warn,
                     "cursor-link socket failed to start: " + socket.error().message, nlohmann::ordered_json::object());
    return state;
  }
  // After a request for port 0 or a fallback, only the socket knows the real port.
  const std::uint16_t bound = (*socket)->local_port().value_or(requested);
  {
    std::lock_guard lock(state->inner_lock);
    state->inner.socket = *socket;
    state->inner.local_port = bound;
  }
  try {
    // The thread shares ownership of the socket and the state, so dropping the returned pointer
    // does not end the loop; stop_link does.
    state->receiver = tovix::spawn_named("tovix-cursor-link",
                                         [socket = *socket, state] { run_socket_loop(socket, state); });
  } catch (const std::system_error& error) {
    tovix::log::emit(kSetupLogTarget, tovix::log::Level::warn,
                     std::string("cursor-link socket failed to start: spawn cursor-link thread: ") + error.what(),
                     nlohmann::ordered_json::object());
    return state;
  }
  tovix::log::emit(kSetupLogTarget, tovix::log::Level::info,
                   "cursor-link socket listening on 0.0.0.0:" + std::to_string(bound),
                   nlohmann::ordered_json::object());
  return state;
}

void stop_link(CursorLinkState& state) {
  // Set before the wake: a loop woken first could see false and go back to waiting for up to a
  // second.
  state.stopping.store(true);
  std::shared_ptr<UdpSocket> socket;
  {
    std::lock_guard lock(state.inner_lock);
    socket = state.inner.socket;
  }
  if (socket) socket->wake();
  // A thread cannot join itself, and after a first stop the receiver is no longer joinable, so a
  // repeat passes through.
  if (state.receiver.joinable() && state.receiver.get_id() != std::this_thread::get_id()) state.receiver.join();
}

LinkServices program_services(tovix::shell::Shell& shell) {
  LinkServices services;
  services.emit = [link = shell_link_of(shell)](std::string_view event, std::string payload) {
    link->with([&](tovix::shell::Shell& s) { (void)s.emit(event, std::move(payload)); });
  };
  services.trust_store = program_trust_store_place();
  services.desktop_version = std::string(kAppVersion);
  services.clock = tovix::shared_system_clock();
  services.app_data_dir = services.trust_store.app_data_dir;
  return services;
}

void start(tovix::shell::Shell& shell, std::optional<std::uint16_t> upload_port) {
  auto state = start_link(program_services(shell), upload_port, process_env()("TOVIX_CURSOR_PORT"));
  (void)shell.manage<CursorLinkState>(std::move(state));
}

}  // namespace tovix_lib::cursor_link

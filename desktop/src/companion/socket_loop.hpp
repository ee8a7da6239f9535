#pragma once
// Starting and stopping the companion link: the UDP socket on TOVIX_CURSOR_PORT (default 8422; any free port when
// that one is taken), a 1-second receive time-out, and the thread "tovix-cursor-link" that receives every datagram,
// hands it to the datagram handler and drops the peer after 6 seconds of silence.
//
//   auto link = cursor_link::start_link(services, upload_port, env("TOVIX_CURSOR_PORT"));
//   ...
//   cursor_link::stop_link(*link);   // the thread ends within a moment; the state stays usable

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "companion/link_state.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib::cursor_link {

inline constexpr std::uint16_t kDefaultPort = 8422;
inline constexpr std::size_t kReceiveBufferBytes = 256;
inline constexpr std::chrono::milliseconds kReceiveTimeout{1000};
inline constexpr std::chrono::milliseconds kErrorPause{100};

// The variable's text trimmed and read as a decimal u16 (one leading "+" allowed); 8422 for anything else.
std::uint16_t port_from_variable(const std::optional<std::string>& value);

// A new state with the socket bound and the thread running. Never fails: a failure ("bind cursor-link socket: …",
// "set cursor-link read timeout: …", "spawn cursor-link thread: …") is logged and leaves a state without a socket.
std::shared_ptr<CursorLinkState> start_link(LinkServices services, std::optional<std::uint16_t> upload_port,
                                            const std::optional<std::string>& port_variable);

// Ends the receiving thread and waits for it. The socket stays in the state (unread). Safe to call twice.
void stop_link(CursorLinkState& state);

// The program's start: services from the shell (events to every window, the trust store of the user's data
// folder, the package version, the system clock), then the state is registered with the shell, started or not.
void start(tovix::shell::Shell& shell, std::optional<std::uint16_t> upload_port);

// The services a shell gives the link.
LinkServices program_services(tovix::shell::Shell& shell);

// The silence rule, run after every datagram and at least once a second.
void check_peer_silence(CursorLinkState& state);

}  // namespace tovix_lib::cursor_link

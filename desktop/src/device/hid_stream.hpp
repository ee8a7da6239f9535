#pragma once
// The HID session's loopback stream: a WebSocket endpoint on 127.0.0.1 through which the mapping window's page
// writes report frames into the running session. One writer at a time, admitted by the session's token: the page
// offers it among its subprotocols in the upgrade request ("tovix-hid", "tovix-token." + token; the answer names
// "tovix-hid"), a tool may send it as its first message instead. Touch moves are shed while the worker is behind.
// Connections whose request has not come, and tools' sockets that have not shown the token, are served side by
// side (a few of each at most), so silent ones cannot keep the page out. Runs on the thread "hid-stream".

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "device/hid_session_worker.hpp"
#include "device/hid_stream_frame.hpp"

namespace tovix_lib::hid_session {

inline constexpr std::uint64_t kStreamShedDepth = 16;  // touch moves are dropped from this queue depth on

// The phase of a touch report for this connection's contact mask (bit n for contact n), updating the mask.
TouchPhase touch_phase(std::span<const std::uint8_t> report, std::uint16_t& contact_mask);

struct StreamListener {
  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::uint16_t port = 0;
};

// A blocking listener on 127.0.0.1 at a port the system chooses. Errors, each with the system's text:
// "hid_stream_bind_failed", "hid_stream_config_failed", "hid_stream_addr_failed".
tovix::Result<StreamListener> bind_stream_listener();

struct StreamTimings {
  std::chrono::milliseconds poll{250};          // how often the server looks at the stop flag
  std::chrono::milliseconds handshake{1000};    // the whole opening handshake, from the accept
  std::chrono::milliseconds token{250};         // the token after the handshake
  std::size_t token_max_bytes = 256;            // a longer first message is refused unread
  std::size_t heads_max = 32;                   // connections before their upgrade request; a newcomer ends the oldest
  std::size_t unadmitted_max = 8;               // tools' sockets before their token; a newcomer ends the oldest
  std::chrono::milliseconds accept_pause{100};  // accepting rests this long while descriptors run out
};

// The HID ids a session registered on the phone, one bit each (1 << id). A report under any other id is never
// handed to the transport: the phone refuses it, and the worker takes a refused report as the session's end.
using RegisteredIds = std::uint32_t;
inline constexpr RegisteredIds kEveryHidId = ~RegisteredIds{0};
inline bool is_registered(RegisteredIds ids, std::uint16_t hid_id) { return hid_id < 32 && (ids >> hid_id & 1u) != 0; }

struct HidStreamContext {
  std::shared_ptr<HidSessionHost> host;
  HidWorkerSender queue;
  std::string url;
  std::string token;
  std::shared_ptr<std::atomic<bool>> stop;
  std::shared_ptr<HidQueueStats> stats;
  std::shared_ptr<const tovix::Clock> clock;
  StreamListener listener;
  StreamTimings timings{};
  RegisteredIds registered = kEveryHidId;  // frames of other ids are dropped, the connection goes on
};

// The body of the "hid-stream" thread; ends when the stop flag is seen, or once accepting has failed and the
// connections it had are over.
void stream_server_main(HidStreamContext context);

// Makes a blocked accept return: connects once to the host and port of a "ws://HOST:PORT/hid" url. Failures are
// ignored.
void wake_stream_server(std::string_view url);

}  // namespace tovix_lib::hid_session

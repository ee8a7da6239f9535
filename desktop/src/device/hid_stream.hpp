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
#include <functional>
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
  std::shared_ptr<boost::asio::io_context> io;  // the server's event loop, shared with its StreamStop
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor;
  std::uint16_t port = 0;
};

// A blocking listener on 127.0.0.1 at a port the system chooses. Errors, each with the system's text:
// "hid_stream_bind_failed", "hid_stream_config_failed", "hid_stream_addr_failed".
tovix::Result<StreamListener> bind_stream_listener();

// Ends the stream server from any thread: a writer gets a close frame, any other connection just ends, and no events
// are told of it. The stop is posted to the server's event loop, which takes it at once.
class StreamStop : public std::enable_shared_from_this<StreamStop> {
 public:
  explicit StreamStop(std::shared_ptr<boost::asio::io_context> io) : io_(std::move(io)) {}

  void request();
  bool requested() const { return requested_.load(); }
  // The server's side, on its own thread: what a request runs on the event loop (nothing once it is empty).
  void on_request(std::function<void()> handler) { handler_ = std::move(handler); }

 private:
  std::atomic<bool> requested_{false};
  std::shared_ptr<boost::asio::io_context> io_;
  std::function<void()> handler_;  // set and run on the server's thread only
};

struct StreamTimings {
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
  std::shared_ptr<StreamStop> stop;  // made on the listener's io
  std::shared_ptr<HidQueueStats> stats;
  std::shared_ptr<const tovix::Clock> clock;
  StreamListener listener;
  StreamTimings timings{};
  RegisteredIds registered = kEveryHidId;  // frames of other ids are dropped, the connection goes on
};

// The body of the "hid-stream" thread; ends once a stop is requested, or once accepting has failed and the
// connections it had are over.
void stream_server_main(HidStreamContext context);

}  // namespace tovix_lib::hid_session

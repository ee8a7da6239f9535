/*
 * Serves a local WebSocket whose writer sends HID report frames into the session's queue. The
 * server loop accepts one connection at a time, admits it by peer address and token, then reads
 * frames until an error or the stop flag ends it. Asynchronous operations run on the listener's io
 * context with a deadline, and whatever is still pending must be drained before the objects its
 * handler writes to go away. To end the server, the stop flag has to be set before
 * wake_stream_server connects, because the accept call blocks.
 */
#include "hid_stream.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "tovix/base/log.hpp"

namespace tovix_lib::hid_session {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<tcp::socket>;

constexpr const char* kTarget = "tovix_lib::hid_session";
// A close frame is sent on the way out, but a peer that does not answer it is not waited for long.
constexpr std::chrono::milliseconds kCloseWait{50};
constexpr std::size_t kDefaultMessageMax = 16 * 1024 * 1024;

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = tovix::log::target(kTarget);
  return l;
}

void warn(std::string_view message, nlohmann::ordered_json fields) {
  tovix::log::emit(kTarget, tovix::log::Level::warn, message, fields);
}

// Runs the io until `done` is set or `deadline` passes; false on the deadline (the operation is still pending).
bool run_until(asio::io_context& io, const bool& done, std::chrono::steady_clock::time_point deadline) {
  while (!done) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // A context that has run out of work stays stopped, and run_one_for would then return at once
    // without waiting. At most one handler runs per turn, so the flag is looked at again after
    // each.
    io.restart();
    io.run_one_for(deadline - now);
  }
  return true;
}

// Ends whatever is pending on the socket and lets its handlers finish.
void abandon(asio::io_context& io, Socket& ws) {
  beast::error_code ignored;
  ws.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
  ws.next_layer().close(ignored);
  // Closing the socket cancels its operations, but their handlers still have to run, as some write
  // to locals of the calling method. run() returns when none is left.
  io.restart();
  io.run();
}

// Sends a close frame; the result does not matter, but the operation never outlives this call.
void send_close(asio::io_context& io, Socket& ws, std::chrono::milliseconds limit) {
  if (!ws.is_open()) return;
  // Shared with the handler, which keeps the flag alive for as long as it needs it.
  auto done = std::make_shared<bool>(false);
  ws.async_close(websocket::close_code::normal, [done](beast::error_code) { *done = true; });
  if (!run_until(io, *done, std::chrono::steady_clock::now() + limit)) abandon(io, ws);
}

// Errors that end a connection without a warning in the log. The host is still told of the
// disconnect, unless the server is stopping.
bool quiet_read_error(const beast::error_code& e) {
  return e == websocket::error::closed || e == asio::error::eof || e == asio::error::connection_reset ||
         e == asio::error::not_connected || e == asio::error::broken_pipe ||
         e == websocket::condition::protocol_violation;
}

// One writer's connection, from handshake to close. When serve() returns, no operation is left
// pending on the socket, so the object can be destroyed.
class Connection {
 public:
  Connection(HidStreamContext& context, asio::io_context& io, tcp::socket socket)
      : c_(context), io_(io), ws_(std::move(socket)) {}

  void serve() {
    beast::error_code ec;
    const tcp::endpoint peer_endpoint = ws_.next_layer().remote_endpoint(ec);
    if (!ec) peer_ = fmt::format("{}:{}", peer_endpoint.address().to_string(), peer_endpoint.port());
    if (!handshake()) return;
    auto first = read_first();
    if (!first) return;
    // The whole first message has to equal the token. Its type is not looked at, so text and
    // binary both do.
    if (!constant_time_equal(*first, c_.token)) {
      warn("hid stream rejected bad token frame", peer_fields());
      send_close(io_, ws_, kCloseWait);
      abandon(io_, ws_);
      return;
    }
    ws_.read_message_max(kDefaultMessageMax);  // an admitted writer gets the WebSocket layer's own limit
    tovix::log::emit(kTarget, tovix::log::Level::info, "hid stream writer connected", peer_fields());
    message_loop();
    abandon(io_, ws_);
  }

 private:
  nlohmann::ordered_json peer_fields() const {
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    if (!peer_.empty()) f["peer"] = peer_;
    return f;
  }
  bool stopping() const { return c_.stop->load(); }

  bool handshake() {
    bool done = false;
    beast::error_code result;
    ws_.async_accept([&](beast::error_code e) {
      result = e;
      done = true;
    });
    if (!run_until(io_, done, std::chrono::steady_clock::now() + c_.timings.handshake)) {
      abandon(io_, ws_);
      // Set after abandon(), because the cancelled handler has just written its own error into the
      // result.
      result = asio::error::timed_out;
    }
    if (result) {
      if (!stopping()) warn("hid stream websocket accept failed", {{"e", result.message()}});
      abandon(io_, ws_);
      return false;
    }
    return true;
  }

  std::optional<std::string> read_first() {
    // Set before the read starts, so a first message over the limit fails the read instead of
    // filling the buffer.
    ws_.read_message_max(c_.timings.token_max_bytes);
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code result;
    ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
      result = e;
      done = true;
    });
    if (!run_until(io_, done, std::chrono::steady_clock::now() + c_.timings.token)) {
      abandon(io_, ws_);
      result = asio::error::timed_out;
    }
    if (result) {
      if (!stopping()) {
        auto f = peer_fields();
        f["e"] = result.message();
        warn("hid stream token read failed", f);
      }
      abandon(io_, ws_);
      return std::nullopt;
    }
    return beast::buffers_to_string(buffer.data());
  }

  // A read may still be pending when this returns; its handler only touches members, and serve() ends it.
  void message_loop() {
    beast::flat_buffer& buffer = buffer_;
    bool& done = done_;
    beast::error_code& result = result_;
    // Stays true when a poll runs out, so the next turn goes on waiting for the same read. A
    // WebSocket stream allows only one read at a time.
    bool pending = false;
    for (;;) {
      if (stopping()) {
        send_close(io_, ws_, kCloseWait);
        return;
      }
      if (!pending) {
        buffer.clear();
        done = false;
        pending = true;
        ws_.async_read(buffer, [&](beast::error_code e, std::size_t) {
          result = e;
          done = true;
        });
      }
      // The poll limit only brings the loop back to the stop check; the read itself has no
      // deadline.
      if (!run_until(io_, done, std::chrono::steady_clock::now() + c_.timings.poll)) continue;
      pending = false;
      if (result) {
        if (!quiet_read_error(result) && !stopping()) {
          auto f = peer_fields();
          f["e"] = result.message();
          warn("hid stream read failed", f);
        }
        end_of_connection();
        return;
      }
      if (ws_.got_text()) continue;
      // A flat buffer keeps its bytes in one piece, so a single span covers the message.
      const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
      if (!on_binary(std::span<const std::uint8_t>(data, buffer.size()))) return;
    }
  }

  // False when the connection is over.
  bool on_binary(std::span<const std::uint8_t> message) {
    const auto read_at = c_.clock->now();
    auto frame = decode_stream_frame(message);
    if (!frame) {
      // The host gets two events for a bad frame: this one, then the disconnect from
      // end_of_connection().
      emit_failure(*c_.host, "hid_stream_bad_frame", "Invalid HID stream frame");
      send_close(io_, ws_, kCloseWait);
      end_of_connection();
      return false;
    }
    // Only frames for id 3 are followed as touches. All others count as `other` and so are never
    // dropped for queue depth.
    const TouchPhase phase = frame->hid_id == 3 ? touch_phase(frame->report, contact_mask_) : TouchPhase::other;
    HidQueueStats& stats = *c_.stats;
    if (phase == TouchPhase::move) {
      // Read once, so the limit check, the drop figures and the trace all use the same depth.
      const std::uint64_t depth = stats.queue_depth.load();
      // Only moves are dropped: a later move brings a newer position, while a lost down or up
      // would leave the contact in the wrong state. A drop is not an error, and the connection
      // goes on.
      if (depth >= kStreamShedDepth) {
        stats.stream_drops.fetch_add(1);
        stats.drop_depth_sum.fetch_add(depth);
        raise_to(stats.drop_depth_max, depth);
        if (logger()->should_log(tovix::log::Level::trace)) {
          tovix::log::emit(kTarget, tovix::log::Level::trace, "hid stream dropped touch move under backpressure",
                           {{"depth", depth}});
        }
        return true;
      }
    }
    if (auto queued = enqueue(c_.queue, stats, *c_.clock, frame->hid_id, frame->report, phase); !queued) {
      if (!stopping()) emit_failure(*c_.host, "hid_stream_disconnected", "HID stream queue is closed");
      end_of_connection();
      return false;
    }
    if (logger()->should_log(tovix::log::Level::trace)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(c_.clock->now() - read_at).count();
      tovix::log::emit(kTarget, tovix::log::Level::trace, "hid stream enqueued report",
                       {{"accessory_id", frame->hid_id}, {"elapsed_us", elapsed}, {"depth", stats.queue_depth.load()}});
    }
    return true;
  }

  // An ending that comes from the stop flag is expected and is not reported as a failure.
  void end_of_connection() {
    if (!stopping()) emit_failure(*c_.host, "hid_stream_disconnected", "HID stream disconnected");
  }

  HidStreamContext& c_;
  asio::io_context& io_;
  Socket ws_;
  std::string peer_;
  // Bit n is set while contact n is down. It starts empty for each connection, so a contact's
  // first report here counts as a down.
  std::uint16_t contact_mask_ = 0;
  beast::flat_buffer buffer_;
  bool done_ = false;
  beast::error_code result_;
};

// Compares with the one standard loopback address of each family, so other addresses in the v4
// loopback block are refused too.
bool loopback_peer(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4() == asio::ip::address_v4::loopback();
  return address.to_v6() == asio::ip::address_v6::loopback();
}

void set_socket_options(tcp::socket& socket, std::chrono::milliseconds timeout) {
  const int fd = socket.native_handle();
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // Splits milliseconds into seconds and microseconds: 1250 ms becomes 1 s and 250000 us.
  timeval tv{static_cast<time_t>(timeout.count() / 1000), static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

// Tells down, move and up apart by remembering which contacts are down. The report needs at least
// two bytes. With an empty mask, a report starting 1, 2 sets the mask to 4 and is a down; the same
// start again is a move; 0, 2 clears the bit and is an up.
TouchPhase touch_phase(std::span<const std::uint8_t> report, std::uint16_t& mask) {
  const unsigned contact = report[1];
  // Leaves the mask untouched for contacts outside 0 to 9, which also keeps the shift below within
  // 16 bits.
  if (contact > 9) return TouchPhase::other;
  const std::uint16_t bit = static_cast<std::uint16_t>(1u << contact);
  if (report[0] == 0) {
    mask = static_cast<std::uint16_t>(mask & ~bit);
    return TouchPhase::up;
  }
  if ((mask & bit) == 0) {
    mask = static_cast<std::uint16_t>(mask | bit);
    return TouchPhase::down;
  }
  return TouchPhase::move;
}

// Goes through every byte even after a difference, so the time taken does not show how much of the
// token matched. Only a different length returns early.
bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::expected<StreamListener, std::string> bind_stream_listener() {
  StreamListener out;
  out.io = std::make_unique<asio::io_context>();
  out.acceptor = std::make_unique<tcp::acceptor>(*out.io);
  beast::error_code ec;
  tcp::resolver resolver(*out.io);
  // Port 0 lets the system pick a free port, which is read back from the bound socket below.
  const auto addresses = resolver.resolve("127.0.0.1", "0", tcp::resolver::numeric_host, ec);
  if (ec) return std::unexpected("hid_stream_bind_failed: " + ec.message());
  // Stands as the reported error if the resolver gives no addresses.
  beast::error_code last = asio::error::not_found;
  for (const auto& entry : addresses) {
    tcp::acceptor candidate(*out.io);
    candidate.open(entry.endpoint().protocol(), ec);
    // Each step runs only if the one before it succeeded, so ec keeps the first failure of this
    // candidate.
    if (!ec) candidate.bind(entry.endpoint(), ec);
    if (!ec) candidate.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = ec;
      continue;
    }
    *out.acceptor = std::move(candidate);
    break;
  }
  if (!out.acceptor->is_open()) return std::unexpected("hid_stream_bind_failed: " + last.message());
  // The server loop waits inside accept, so the acceptor has to block.
  out.acceptor->non_blocking(false, ec);
  if (ec) return std::unexpected("hid_stream_config_failed: " + ec.message());
  const auto local = out.acceptor->local_endpoint(ec);
  if (ec) return std::unexpected("hid_stream_addr_failed: " + ec.message());
  out.port = local.port();
  return out;
}

void stream_server_main(HidStreamContext context) {
  tovix::log::emit(kTarget, tovix::log::Level::info, "hid stream server listening", {{"url", context.url}});
  asio::io_context& io = *context.listener.io;
  tcp::acceptor& acceptor = *context.listener.acceptor;
  while (!context.stop->load()) {
    tcp::socket socket(io);
    tcp::endpoint peer;
    beast::error_code ec;
    acceptor.accept(socket, peer, ec);
    if (ec) {
      if (!context.stop->load()) warn("hid stream accept failed", {{"e", ec.message()}});
      break;
    }
    // The connection made only to wake the server ends here: stop is already set, and the socket
    // is dropped unserved.
    if (context.stop->load()) break;
    if (!loopback_peer(peer)) {
      warn("hid stream rejected non-local peer", {{"addr", fmt::format("{}:{}", peer.address().to_string(), peer.port())}});
      continue;
    }
    set_socket_options(socket, context.timings.poll);
    // Blocks until this writer is done; the next connection is accepted only after that.
    Connection(context, io, std::move(socket)).serve();
  }
  tovix::log::emit(kTarget, tovix::log::Level::info, "hid stream server exited", {});
}

void wake_stream_server(std::string_view url) {
  constexpr std::string_view scheme = "ws://";
  constexpr std::string_view path = "/hid";
  if (!url.starts_with(scheme) || url.size() <= 8 || !url.ends_with(path)) return;
  const std::string_view authority = url.substr(scheme.size(), url.size() - scheme.size() - path.size());
  const auto colon = authority.rfind(':');
  if (colon == std::string_view::npos) return;
  // A context of its own, since the listener's is being run by the server loop.
  asio::io_context io;
  beast::error_code ec;
  tcp::resolver resolver(io);
  const auto addresses = resolver.resolve(std::string(authority.substr(0, colon)),
                                          std::string(authority.substr(colon + 1)), ec);
  if (ec) return;
  for (const auto& entry : addresses) {
    tcp::socket socket(io);
    socket.connect(entry.endpoint(), ec);
    if (!ec) return;  // closed at once by the socket's end of life
  }
}

}  // namespace tovix_lib::hid_session

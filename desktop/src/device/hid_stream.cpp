#include "device/hid_stream.hpp"

#include <algorithm>
#include <deque>
#include <list>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/net/accept_loop.hpp"
#include "tovix/net/connection_table.hpp"
#include "tovix/net/loopback_peer.hpp"
#include "tovix/net/upgrade_proof.hpp"
#include "tovix/pal/hid/touch.hpp"
#include "tovix/base/secret.hpp"

namespace tovix_lib::hid_session {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Socket = websocket::stream<tcp::socket>;
using Table = tovix::net::ConnectionTable;

constexpr const char* kHidStreamLogTarget = "tovix_lib::hid_session";
// A close frame is sent on the way out, but a peer that does not answer it is not waited for long.
constexpr std::chrono::milliseconds kCloseWait{50};
constexpr std::size_t kDefaultMessageMax = 16 * 1024 * 1024;
// An upgrade request is a few hundred bytes; a longer head is refused unread.
constexpr std::size_t kHeadMaxBytes = 8 * 1024;

bool quiet_read_error(const beast::error_code& e) {
  return e == websocket::error::closed || e == asio::error::eof || e == asio::error::connection_reset ||
         e == asio::error::not_connected || e == asio::error::broken_pipe ||
         e == websocket::condition::protocol_violation;
}

bool loopback_peer(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4() == asio::ip::address_v4::loopback();
  return address.to_v6() == asio::ip::address_v6::loopback();
}

class Connection;
using ConnectionPtr = std::shared_ptr<Connection>;

// What the connections tell the server that owns them.
class ConnectionOwner {
 public:
  virtual void admitted(const ConnectionPtr& connection) = 0;
  virtual void over(const ConnectionPtr& connection) = 0;
  // A place among the upgrades that wait for their token as a first message (tools); at the bound the oldest goes.
  virtual Table::Place wait_for_token(const ConnectionPtr& connection) = 0;

 protected:
  ~ConnectionOwner() = default;
};

// One accepted socket from its opening handshake to its end. Every step is asynchronous on the server's io, so
// a connection that stalls only holds its own deadline. Handlers keep the connection alive and do nothing once
// it is over.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(HidStreamContext& context, ConnectionOwner& owner, tcp::socket socket)
      : c_(context), owner_(owner), ws_(std::move(socket)), deadline_(ws_.get_executor()) {
    beast::error_code ec;
    const tcp::endpoint peer_endpoint = ws_.next_layer().remote_endpoint(ec);
    if (!ec) {
      address_ = peer_endpoint.address().to_string();
      peer_ = fmt::format("{}:{}", address_, peer_endpoint.port());
      const tcp::endpoint our_endpoint = ws_.next_layer().local_endpoint(ec);
      ours_ = !ec && tovix::net::peer_is_our_user(our_endpoint, peer_endpoint);
    }
  }

  // Whether our own user owns the client's socket: every local user can reach the stream's port, and at a bound
  // another user's connection gives way first and never makes one of ours give way.
  bool ours() const { return ours_; }
  const std::string& address() const { return address_; }

  // The upgrade request, the opening handshake, then (for a tool) the token; `place` is its place among the
  // connections whose request has not come yet.
  void start(Table::Place place) {
    place_ = std::move(place);
    arm_deadline(c_.timings.handshake);
    head_.header_limit(kHeadMaxBytes);
    http::async_read(ws_.next_layer(), head_buffer_, head_,
                     [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_head(e); });
  }

  // Takes the writer's slot: from now on its frames are read and queued.
  void serve() {
    phase_ = Phase::writing;
    tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::info, "hid stream writer connected", peer_fields());
    contact_mask_ = 0;
    if (parked_read_) return;  // the read begun while parked carries on as the first frame's
    if (held_frame_) {
      held_frame_ = false;
      const auto* data = static_cast<const std::uint8_t*>(buffer_.data().data());
      if (!on_binary(std::span<const std::uint8_t>(data, buffer_.size()))) return;
    }
    read_frame();
  }

  // Waits for the writer's slot. Its first frame is read and held meanwhile, so a writer that leaves before its
  // turn ends here, with a log line and no event: only a served writer's end is told to the page.
  void park() {
    ws_.read_message_max(kDefaultMessageMax);  // an admitted writer gets the WebSocket layer's own limit
    parked_read_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_parked(e); });
  }

  // Ends a connection that has not shown its token, to make room for a newer one.
  void evict() {
    warn("hid stream dropped the oldest connection awaiting its token", peer_fields());
    finish();
  }

  // The server's stop: a writer gets a close frame, any other connection just ends; no events either way.
  void stop() {
    if (phase_ == Phase::over || closing_) return;
    if (phase_ == Phase::writing) return close_then([this] { finish(); });
    finish();
  }

 private:
  enum class Phase { handshake, token, waiting, writing, over };

  nlohmann::ordered_json peer_fields() const {
    nlohmann::ordered_json f = nlohmann::ordered_json::object();
    if (!peer_.empty()) f["peer"] = peer_;
    return f;
  }
  nlohmann::ordered_json failure_fields(const beast::error_code& e) const {
    auto f = peer_fields();
    f["e"] = e.message();
    return f;
  }
  bool stopping() const { return c_.stop->requested(); }
  // A warning about this connection: one about our own user's folds only with others about ours.
  void warn(std::string_view what, const nlohmann::ordered_json& fields) const {
    tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::warn, what, fields,
                     ours_ ? tovix::log::About::our_user : tovix::log::About::anyone);
  }

  // When the deadline passes, the socket is closed, which ends the pending operation with an error. A wait that
  // completes after the deadline was moved (a late handler) finds the expiry in the future and does nothing.
  void arm_deadline(std::chrono::milliseconds limit) {
    deadline_.expires_after(limit);
    deadline_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (e || self->phase_ == Phase::over) return;
      if (self->deadline_.expiry() > asio::steady_timer::clock_type::now()) return;  // the timer's own clock
      self->timed_out_ = true;
      self->close_socket();
    });
  }
  void disarm_deadline() { deadline_.expires_at(asio::steady_timer::time_point::max()); }
  // The error of a finished operation, a time-out when the deadline ended it.
  beast::error_code settle(beast::error_code e) {
    disarm_deadline();
    return timed_out_ ? beast::error_code(asio::error::timed_out) : e;
  }

  // A step that ended on an error finishes the connection, with a warning unless the stream is stopping.
  bool ended_on(const beast::error_code& e, std::string_view what, const nlohmann::ordered_json& fields) {
    if (!e) return false;
    if (!stopping()) warn(what, fields);
    finish();
    return true;
  }

  // The page proves itself in its upgrade request (the token among its subprotocols): it is admitted with the
  // handshake and never waits among the sockets without a token. A wrong token is refused before the upgrade. A
  // request without one is a tool's, which shows the token as its first message.
  void on_head(beast::error_code e) {
    if (phase_ == Phase::over) return;
    if (e) return on_handshake(e);
    const auto& request = head_.get();
    const auto proof = tovix::net::check_upgrade_proof(request[http::field::sec_websocket_protocol], c_.token);
    switch (proof.kind) {
      case tovix::net::UpgradeProof::Kind::refused:
        disarm_deadline();
        warn("hid stream rejected bad token frame", peer_fields());
        return refuse_upgrade();
      case tovix::net::UpgradeProof::Kind::proven:
        proven_ = true;
        place_.reset();
        if (!proof.answer_protocol.empty())
          ws_.set_option(
              websocket::stream_base::decorator([protocol = proof.answer_protocol](websocket::response_type& response) {
                response.set(http::field::sec_websocket_protocol, protocol);
              }));
        break;
      case tovix::net::UpgradeProof::Kind::none:
        place_ = owner_.wait_for_token(shared_from_this());
        break;
    }
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code e) { self->on_handshake(e); });
  }

  // 403 to an upgrade with a wrong token, then the end.
  void refuse_upgrade() {
    auto answer = std::make_shared<http::response<http::string_body>>(http::status::forbidden, head_.get().version());
    answer->keep_alive(false);
    answer->prepare_payload();
    arm_deadline(kCloseWait);
    http::async_write(ws_.next_layer(), *answer,
                      [self = shared_from_this(), answer](beast::error_code, std::size_t) { self->finish(); });
  }

  void on_handshake(beast::error_code e) {
    if (phase_ == Phase::over) return;
    e = settle(e);
    if (ended_on(e, "hid stream websocket accept failed", {{"e", e.message()}})) return;
    if (proven_) {
      phase_ = Phase::waiting;
      owner_.admitted(shared_from_this());
      return;
    }
    phase_ = Phase::token;
    ws_.read_message_max(c_.timings.token_max_bytes);
    arm_deadline(c_.timings.token);
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_token(e); });
  }

  void on_token(beast::error_code e) {
    if (phase_ == Phase::over) return;
    e = settle(e);
    if (ended_on(e, "hid stream token read failed", failure_fields(e))) return;
    const auto* data = static_cast<const char*>(buffer_.data().data());
    if (!tovix::same_secret(c_.token, std::string_view(data, buffer_.size()))) {
      warn("hid stream rejected bad token frame", peer_fields());
      return close_then([this] { finish(); });
    }
    buffer_.clear();
    phase_ = Phase::waiting;
    place_.reset();
    owner_.admitted(shared_from_this());
  }

  void on_parked(beast::error_code e) {
    parked_read_ = false;
    if (phase_ == Phase::over || closing_) return;
    if (phase_ == Phase::writing) return on_frame(e);  // served meanwhile
    if (e) {
      tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::info, "hid stream writer left before its turn",
                       failure_fields(e));
      return finish();
    }
    if (ws_.got_text()) {
      buffer_.clear();
      return park();
    }
    held_frame_ = true;  // read no further until served
  }

  void read_frame() {
    ws_.read_message_max(kDefaultMessageMax);
    buffer_.clear();
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code e, std::size_t) { self->on_frame(e); });
  }

  void on_frame(beast::error_code e) {
    if (phase_ == Phase::over || closing_) return;
    if (e) {
      if (!quiet_read_error(e) && !stopping()) warn("hid stream read failed", failure_fields(e));
      end_of_connection();
      return finish();
    }
    if (ws_.got_text()) return read_frame();
    const auto* data = static_cast<const std::uint8_t*>(buffer_.data().data());
    if (on_binary(std::span<const std::uint8_t>(data, buffer_.size()))) read_frame();
  }

  // False when the connection is over.
  bool on_binary(std::span<const std::uint8_t> message) {
    const auto read_at = c_.clock->now();
    auto frame = decode_stream_frame(message);
    if (!frame) {
      emit_failure(*c_.host, "hid_stream_bad_frame", "Invalid HID stream frame");
      close_then([this] {
        end_of_connection();
        finish();
      });
      return false;
    }
    if (!is_registered(c_.registered, frame->hid_id)) {
      // A setting changed during the run (the pen cursor, a channel turned on) asks for a device this session
      // never registered; the report is dropped rather than ending the run.
      if (!dropped_unregistered_) {
        tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::info,
                         "hid stream drops reports of a device the session did not register",
                         {{"accessory_id", frame->hid_id}});
        dropped_unregistered_ = true;
      }
      return true;
    }
    const TouchPhase phase = frame->hid_id == tovix::pal::hid::touch::kHidId ? touch_phase(frame->report, contact_mask_)
                                                                             : TouchPhase::other;
    HidQueueStats& stats = *c_.stats;
    if (phase == TouchPhase::move) {
      const std::uint64_t depth = stats.queue_depth.load();
      if (depth >= kStreamShedDepth) {
        stats.stream_drops.fetch_add(1);
        stats.drop_depth_sum.fetch_add(depth);
        raise_to(stats.drop_depth_max, depth);
        if (tovix::log::enabled(kHidStreamLogTarget, tovix::log::Level::trace)) {
          tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::trace,
                           "hid stream dropped touch move under backpressure", {{"depth", depth}});
        }
        return true;
      }
    }
    if (auto queued = enqueue(c_.queue, stats, *c_.clock, frame->hid_id, frame->report, phase); !queued) {
      if (!stopping()) emit_failure(*c_.host, "hid_stream_disconnected", "HID stream queue is closed");
      end_of_connection();
      finish();
      return false;
    }
    if (tovix::log::enabled(kHidStreamLogTarget, tovix::log::Level::trace)) {
      const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(c_.clock->now() - read_at).count();
      tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::trace, "hid stream enqueued report",
                       {{"accessory_id", frame->hid_id}, {"elapsed_us", elapsed}, {"depth", stats.queue_depth.load()}});
    }
    return true;
  }

  void end_of_connection() {
    if (!stopping()) emit_failure(*c_.host, "hid_stream_disconnected", "HID stream disconnected");
  }

  // Sends a close frame and then runs `next`; a peer that does not answer it is not waited for long. A read
  // still pending meanwhile ends quietly.
  template <class Next>
  void close_then(Next next) {
    closing_ = true;
    arm_deadline(kCloseWait);
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this(), next](beast::error_code) {
      self->disarm_deadline();
      if (self->phase_ != Phase::over) next();
    });
  }

  void close_socket() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    ws_.next_layer().close(ignored);
  }

  void finish() {
    if (phase_ == Phase::over) return;
    phase_ = Phase::over;
    disarm_deadline();
    close_socket();
    place_.reset();
    owner_.over(shared_from_this());
  }

  HidStreamContext& c_;
  ConnectionOwner& owner_;
  Socket ws_;
  Table::Place place_;  // until the upgrade request came, then for a tool until it showed the token
  asio::steady_timer deadline_;
  std::string address_;
  bool ours_ = false;
  std::string peer_;
  beast::flat_buffer head_buffer_;
  http::request_parser<http::empty_body> head_;
  bool proven_ = false;  // the upgrade request carried the token
  Phase phase_ = Phase::handshake;
  bool timed_out_ = false;
  bool closing_ = false;
  bool parked_read_ = false;  // a read begun while waiting for the slot is pending
  bool held_frame_ = false;   // buffer_ holds a frame read while waiting for the slot
  std::uint16_t contact_mask_ = 0;
  bool dropped_unregistered_ = false;
  beast::flat_buffer buffer_;
};

// Accepts while it serves: connections before their token run side by side, admitted ones take the writer's
// slot in the order they were admitted.
class Server final : public ConnectionOwner {
 public:
  explicit Server(HidStreamContext& context)
      : c_(context),
        acceptor_(*context.listener.acceptor),
        heads_(Table::make({.total = std::max<std::size_t>(context.timings.heads_max, 1),
                            .per_address = std::max<std::size_t>(context.timings.heads_max, 1)})),
        token_waits_(Table::make({.total = std::max<std::size_t>(context.timings.unadmitted_max, 1),
                                  .per_address = std::max<std::size_t>(context.timings.unadmitted_max, 1)})),
        accepting_(
            acceptor_, {.pause = context.timings.accept_pause, .log_target = kHidStreamLogTarget},
            [this](tcp::socket socket) { on_socket(std::move(socket)); },
            [this](const beast::error_code& ec) { on_accept_failed(ec); }) {}

  ~Server() { c_.stop->on_request(nullptr); }

  // Returns once the stop is taken and the connections have ended, or once accepting has failed and the last
  // connection it had is over: the loop then runs out of work.
  void run() {
    asio::io_context& io = *c_.listener.io;
    c_.stop->on_request([this] {
      if (!stopped_) stop_all();
    });
    if (c_.stop->requested()) return;
    accepting_.start();
    io.restart();
    io.run();
  }

  void admitted(const ConnectionPtr& connection) override {
    unadmitted_.remove(connection);
    if (writer_) {
      waiting_.push_back(connection);
      return connection->park();
    }
    writer_ = connection;
    writer_->serve();
  }

  Table::Place wait_for_token(const ConnectionPtr& connection) override {
    // At the bound the tool's socket that has waited longest for its token gives way, another user's first.
    return token_waits_->admit(connection->address(), connection->ours(),
                               [weak = std::weak_ptr<Connection>(connection)] {
                                 if (auto oldest = weak.lock()) oldest->evict();
                               });
  }

  void over(const ConnectionPtr& connection) override {
    unadmitted_.remove(connection);
    std::erase(waiting_, connection);
    if (writer_ != connection) return;
    writer_.reset();
    if (!waiting_.empty() && !stopped_) {
      writer_ = waiting_.front();
      waiting_.pop_front();
      writer_->serve();
    }
  }

 private:
  // Out of descriptors the accepting rests and tries again; any other failure ends it for good.
  void on_accept_failed(const beast::error_code& ec) {
    if (stopped_) return;
    if (c_.stop->requested()) return stop_all();
    // No retry; the connections already here are served to their end.
    tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::warn, "hid stream accept failed", {{"e", ec.message()}});
  }

  void on_socket(tcp::socket socket) {
    if (stopped_) return;
    if (c_.stop->requested()) return stop_all();  // the stop is on its way to the loop: serve no newcomer
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) return;
    if (!loopback_peer(peer)) {
      tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::warn, "hid stream rejected non-local peer",
                       {{"addr", fmt::format("{}:{}", peer.address().to_string(), peer.port())}});
      return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    auto connection = std::make_shared<Connection>(c_, *this, std::move(socket));
    // At the bound the connection that has waited longest for its upgrade request gives way, another user's
    // first: a page's request follows its connection within microseconds.
    auto place = heads_->admit(peer.address().to_string(), connection->ours(),
                               [weak = std::weak_ptr<Connection>(connection)] {
                                 if (auto oldest = weak.lock()) oldest->evict();
                               });
    unadmitted_.push_back(connection);
    connection->start(std::move(place));
  }

  void stop_all() {
    stopped_ = true;
    accepting_.stop();
    beast::error_code ignored;
    acceptor_.close(ignored);
    // Copies: stopping a connection takes it out of these lists.
    const std::vector<ConnectionPtr> all = everyone();
    for (const auto& connection : all) connection->stop();
  }

  std::vector<ConnectionPtr> everyone() const {
    std::vector<ConnectionPtr> all(unadmitted_.begin(), unadmitted_.end());
    all.insert(all.end(), waiting_.begin(), waiting_.end());
    if (writer_) all.push_back(writer_);
    return all;
  }

  HidStreamContext& c_;
  tcp::acceptor& acceptor_;
  std::shared_ptr<Table> heads_;        // bounds the connections before their upgrade request
  std::shared_ptr<Table> token_waits_;  // bounds the tools' upgrades before their token
  tovix::net::AcceptLoop accepting_;
  std::list<ConnectionPtr> unadmitted_;  // in accept order
  std::deque<ConnectionPtr> waiting_;    // admitted while another writer holds the slot
  ConnectionPtr writer_;
  bool stopped_ = false;
};

}  // namespace

void StreamStop::request() {
  if (requested_.exchange(true)) return;
  // Weak: a stop left queued on a loop that no longer runs must not keep the loop alive.
  asio::post(*io_, [weak = weak_from_this()] {
    if (auto self = weak.lock(); self && self->handler_) self->handler_();
  });
}

TouchPhase touch_phase(std::span<const std::uint8_t> report, std::uint16_t& mask) {
  const unsigned contact = report[1];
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

tovix::Result<StreamListener> bind_stream_listener() {
  StreamListener out;
  out.io = std::make_shared<asio::io_context>();
  out.acceptor = std::make_unique<tcp::acceptor>(*out.io);
  beast::error_code ec;
  tcp::resolver resolver(*out.io);
  const auto addresses = resolver.resolve("127.0.0.1", "0", tcp::resolver::numeric_host, ec);
  if (ec) return tovix::fail("hid_stream_bind_failed", ec.message());
  beast::error_code last = asio::error::not_found;
  for (const auto& entry : addresses) {
    tcp::acceptor candidate(*out.io);
    candidate.open(entry.endpoint().protocol(), ec);
    if (!ec) candidate.bind(entry.endpoint(), ec);
    if (!ec) candidate.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      last = ec;
      continue;
    }
    *out.acceptor = std::move(candidate);
    break;
  }
  if (!out.acceptor->is_open()) return tovix::fail("hid_stream_bind_failed", last.message());
  out.acceptor->non_blocking(false, ec);
  if (ec) return tovix::fail("hid_stream_config_failed", ec.message());
  const auto local = out.acceptor->local_endpoint(ec);
  if (ec) return tovix::fail("hid_stream_addr_failed", ec.message());
  out.port = local.port();
  return out;
}

void stream_server_main(HidStreamContext context) {
  // The page's own reports (passthrough keys, mouse) are read here on their way to the worker.
  const tovix::ThreadPriority priority = tovix::raise_current_thread_priority();
  tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::info, "hid stream server listening",
                   {{"url", context.url}, {"priority", tovix::priority_name(priority)}});
  Server(context).run();
  tovix::log::emit(kHidStreamLogTarget, tovix::log::Level::info, "hid stream server exited", {});
}

}  // namespace tovix_lib::hid_session

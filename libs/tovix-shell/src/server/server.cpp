// The loopback HTTP server: page files from the asset table, and the upgrade to a window's socket at /ipc.

#include <algorithm>
#include <charconv>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>
#include "asset_delivery.hpp"
#include "envelope.hpp"
#include "page_socket.hpp"
#include "page_target.hpp"
#include "reply_state.hpp"
#include "token.hpp"
#include "tovix/base/hop_stamps.hpp"
#include "tovix/base/json_value.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/secret.hpp"
#include "tovix/net/accept_loop.hpp"
#include "tovix/net/loopback_peer.hpp"
#include "tovix/net/upgrade_proof.hpp"

namespace tovix::shell {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// The largest message a page sends is a picture upload: a file of at most 8 MiB in Base64, about 11 MiB. A longer
// one is refused as soon as its frame header tells its size, so nobody can make the shell read and parse for
// seconds.
constexpr std::size_t kMaxMessageBytes = 16u << 20;
// Until it has shown the token, a socket may send nothing longer than the token.
constexpr std::size_t kMaxFirstMessageBytes = 64;
// What may wait to be sent to one page. A page that reads slower than the shell writes is closed past it, so its
// queue never grows without end; one message alone always goes, however long.
constexpr std::size_t kMaxQueuedBytes = 32u << 20;
// What a waiting message holds beyond its text: its shared block, the string's own allocation and its place in the
// queue. It counts with the text, or a flood of small replies would hold several times the bound.
constexpr std::size_t kQueuedMessageCost = 128;
// What a command holds beyond its text until it is answered: its invocation, its parsed arguments and its answer.
constexpr std::size_t kCommandCost = 1024;
// While a page's unanswered commands and the messages waiting for it hold more than this, its socket is read no
// further, so its next commands wait in the system's buffers and its own sends block; reading resumes once they
// hold half of it. One command alone always goes, however long.
constexpr std::size_t kMaxHeldBytes = 16u << 20;
constexpr std::size_t kResumeHeldBytes = kMaxHeldBytes / 2;
// At most this many sockets of tools (which show the token as their first message) wait for it at once; a newer one
// closes the oldest. The program's pages prove themselves in the upgrade request and never wait here, so no crowd
// of local sockets without the token can keep a page out.
constexpr std::size_t kMaxWaitingForToken = 16;
// Plain HTTP connections (asset loads, upgrade requests) kept open at once. Every local user can reach this port,
// so each connection is told apart by the user that owns its client's socket, as soon as it is accepted: at the
// bound a newcomer closes another user's connection before one of ours, and another user's newcomer never closes
// one of ours. Within each, the one that has gone longest without progress goes: one that has not yet shown a whole
// valid request before one that has (a page's requests are whole within microseconds; a byte or a head held back is
// no progress), then an idle one before one in the middle of a request. So no crowd of connections of another
// user, whatever it sends, can keep a page from loading.
constexpr std::size_t kMaxPlainConnections = 32;
// How long a connection may wait for its next request, and then how long that request may take to arrive.
constexpr std::chrono::seconds kRequestWait{30};
// The first read of a request takes what has come, up to this much; the parser reads the rest.
constexpr std::size_t kFirstReadBytes = 4096;
// When the process is out of descriptors (or the system out of files or buffers), accepting again at once only
// fails again: the acceptor waits this long before it tries once more.
constexpr std::chrono::milliseconds kAcceptPause{100};
// Pages are served only to this address, and their sockets accepted only from it: a connection from any other
// (127.0.0.2 and the like) is closed as soon as it is accepted.
const auto kPageAddress = asio::ip::address_v4::loopback();
constexpr std::string_view kLogTarget = "tovix_shell::server";

// `about` tells a line about a request of our own user, which another user's flood of the same warning never folds
// away. The log cuts each field (a request target of kilobytes) to its length.
void warn(std::string_view message, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object(),
          tovix::log::About about = tovix::log::About::anyone) {
  tovix::log::emit(kLogTarget, tovix::log::Level::warn, message, fields, about);
}
tovix::log::About about(bool ours) { return ours ? tovix::log::About::our_user : tovix::log::About::anyone; }
// A socket that is turned away gets this long to answer its closing frame.
constexpr std::chrono::milliseconds kCloseWait{100};

}  // namespace

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(tcp::socket socket, Shell::Impl& shell, bool ours)
      : stream_(std::move(socket)), shell_(shell), ours_(ours) {}

  void start(tovix::net::ConnectionTable::Place place) {
    place_ = std::move(place);
    read_next();
  }

  // Turned away to make room for a newer connection (I/O thread).
  void close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void read_next() {
    request_ = {};
    stream_.expires_after(kRequestWait);
    // Bytes of a pipelined request may be here already; otherwise the first bytes are awaited on their own, so
    // that until they come the connection counts as idle.
    if (buffer_.size() > 0) return read_request();
    place_.set_idle(true);
    stream_.async_read_some(buffer_.prepare(kFirstReadBytes),
                            [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                              if (ec) return self->on_read(ec);
                              self->buffer_.commit(n);
                              self->stream_.expires_after(kRequestWait);
                              self->read_request();
                            });
  }

  void read_request() {
    place_.set_idle(false);
    place_.progress();
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
  }

  void on_read(beast::error_code ec) {
    if (ec) {
      beast::error_code ignored;
      stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
      return;
    }
    place_.progress();
    // A foreign Host means a page of another origin reached us by DNS rebinding: refuse everything.
    if (request_[http::field::host] != shell_.host_header) return refuse(http::status::forbidden, "bad host");
    place_.showed_request();
    auto target = split_target(request_.target());
    if (websocket::is_upgrade(request_)) return upgrade(target);
    if (request_.method() != http::verb::get && request_.method() != http::verb::head)
      return refuse(http::status::method_not_allowed, "method not allowed");
    serve_asset(target.path);
  }

  void upgrade(const PageTarget& target) {
    beast::error_code ec;
    auto peer = stream_.socket().remote_endpoint(ec);
    if (ec || peer.address() != kPageAddress) return refuse(http::status::forbidden, "not 127.0.0.1");
    if (request_[http::field::origin] != shell_.origin) return refuse(http::status::forbidden, "bad origin");
    auto label = query_value(target.query, "label");
    if (target.path != "/ipc" || !label || !valid_label(*label) || !shell_.window_known(*label))
      return refuse(http::status::forbidden, "unknown window");
    // The page proves itself here, with the token among its subprotocols; a tool may still show it as its first
    // message instead. A wrong one is refused before the upgrade, so it never holds a place among the waiting.
    const auto proof = tovix::net::check_upgrade_proof(request_[http::field::sec_websocket_protocol], shell_.token);
    if (proof.kind == tovix::net::UpgradeProof::Kind::refused) return refuse(http::status::forbidden, "wrong token");
    stream_.expires_never();
    auto socket = std::make_shared<PageSocket>(stream_.release_socket(), shell_, std::string(*label), ours_);
    if (proof.kind == tovix::net::UpgradeProof::Kind::proven)
      socket->accept_proven(request_, proof.answer_protocol);
    else
      socket->accept(request_);
  }

  void serve_asset(std::string_view path) {
    if (path == kBlankPath) return respond(http::status::no_content, "text/plain; charset=utf-8", "");
    if (path == "/") path = "/index.html";
    const Asset* asset = shell_.context.assets ? shell_.context.assets->find(path) : nullptr;
    if (!asset) return respond(http::status::not_found, "text/plain; charset=utf-8", "not found");
    AssetDelivery delivery{.caching = asset_caching(asset->path), .vary_encoding = true};
    const bool with_head = asset->path == "/index.html" && shell_.context.page_head && ours_;
    // The table holds the Brotli bytes already: a client that takes them gets them as they are.
    if (!with_head && accepts_encoding(request_[http::field::accept_encoding], "br")) {
      delivery.encoding = "br";
      return respond(http::status::ok, asset->mime,
                     std::string(reinterpret_cast<const char*>(asset->compressed.data()), asset->compressed.size()),
                     false, delivery);
    }
    auto body = decompress(*asset);
    if (!body) {
      tovix::log::emit(kLogTarget, tovix::log::Level::err, "shell: an asset is corrupt",
                       {{"error", body.error().message}});
      return respond(http::status::internal_server_error, "text/plain; charset=utf-8", "asset corrupt");
    }
    if (with_head) *body = with_head_markup(std::move(*body), shell_.context.page_head());
    respond(http::status::ok, asset->mime, std::move(*body), false, delivery);
  }

  void refuse(http::status status, std::string_view why) {
    warn("shell: refused a request",
         {{"method", std::string(request_.method_string())}, {"target", std::string(request_.target())}, {"why", why}},
         about(ours_));
    respond(status, "text/plain; charset=utf-8", std::string(http::obsolete_reason(status)), true);
  }

  void respond(http::status status, std::string_view mime, std::string body, bool close = false,
               const AssetDelivery& delivery = {}) {
    auto response = std::make_shared<http::response<http::string_body>>(status, request_.version());
    response->set(http::field::content_type, mime);
    response->set(http::field::cache_control, delivery.caching);
    if (!delivery.encoding.empty()) response->set(http::field::content_encoding, delivery.encoding);
    if (delivery.vary_encoding) response->set(http::field::vary, "Accept-Encoding");
    response->set("X-Content-Type-Options", "nosniff");
    response->keep_alive(!close && request_.keep_alive());
    bool head = request_.method() == http::verb::head;
    response->body() = std::move(body);
    response->prepare_payload();
    if (head) response->body().clear();
    http::async_write(stream_, *response, [self = shared_from_this(), response](beast::error_code ec, std::size_t) {
      if (ec || !response->keep_alive()) {
        beast::error_code ignored;
        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        return;
      }
      self->place_.progress();
      self->read_next();
    });
    if (head) {
      // Beast writes no body for an empty string; the Content-Length header still names the real size.
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  Shell::Impl& shell_;
  // Whether our own user owns the client's socket. The page's head carries the user's settings: only such a client
  // gets it. Anyone else gets the plain page, which asks for them over its socket, behind the token.
  const bool ours_;
  tovix::net::ConnectionTable::Place place_;  // among the plain connections
};

namespace {

// Takes a new plain connection in, closing another to make room at the bound; when none may be closed, the
// newcomer is the one turned away (I/O thread only).
void admit_plain(Shell::Impl& shell, tcp::socket socket) {
  // Replies and events are small and latency-bound: never let Nagle hold one back for an ACK.
  boost::system::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const auto peer = socket.remote_endpoint(ec);
  if (ec) return;
  if (peer.address() != kPageAddress) {
    warn("shell: refused a connection of another host", {{"addr", peer.address().to_string()}});
    return;
  }
  const auto ours = socket.local_endpoint(ec);
  const bool our_user = !ec && tovix::net::peer_is_our_user(ours, peer);
  auto session = std::make_shared<HttpSession>(std::move(socket), shell, our_user);
  auto place = shell.plain_connections->admit(peer.address().to_string(), our_user,
                                              [weak = std::weak_ptr<HttpSession>(session)] {
                                                if (auto live = weak.lock()) live->close();
                                              });
  session->start(std::move(place));
}

std::optional<std::uint64_t> parse_id(std::string_view text) {
  std::uint64_t id = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

}  // namespace

// --- PageSocket ---

PageSocket::PageSocket(tcp::socket socket, Shell::Impl& shell, std::string label, bool ours)
    : ws_(std::move(socket)),
      shell_(shell),
      label_(std::move(label)),
      ours_(ours),
      token_timer_(ws_.get_executor()),
      held_timer_(ws_.get_executor()) {}

void PageSocket::accept(const http::request<http::string_body>& request) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws_.read_message_max(kMaxFirstMessageBytes);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->on_accept(ec); });
}

void PageSocket::accept_proven(const http::request<http::string_body>& request, const std::string& protocol) {
  ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  if (!protocol.empty())
    ws_.set_option(websocket::stream_base::decorator([protocol](websocket::response_type& response) {
      response.set(http::field::sec_websocket_protocol, protocol);
    }));
  ws_.read_message_max(kMaxMessageBytes);
  ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    self->authenticated_ = true;
    if (!self->shell_.attach(self->label_, self)) self->close();
    self->read_next();
  });
}

void PageSocket::on_accept(beast::error_code ec) {
  if (ec) return;
  token_wait_ = shell_.wait_for_token(shared_from_this(), ours_);
  token_timer_.expires_after(shell_.options.token_deadline);
  token_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (!ec && !self->authenticated_) {
      warn("shell: a socket sent no token in time", {{"window", self->label_}}, about(self->ours_));
      self->turn_away(websocket::close_code::policy_error);
    }
  });
  read_next();
}

void PageSocket::turn_away(websocket::close_code code) {
  if (closing_ || ended_) return;
  closing_ = true;
  ws_.async_close(code, [self = shared_from_this()](beast::error_code) {});
  // A socket without the token gets its closing frame, but its answer is not waited for long.
  token_timer_.expires_after(kCloseWait);
  token_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
    if (ec) return;
    beast::error_code ignored;
    beast::get_lowest_layer(self->ws_).socket().close(ignored);
  });
}

void PageSocket::read_next() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_read(ec); });
}

void PageSocket::on_read(beast::error_code ec) {
  if (ec) return ended();
  // The message is read where Beast put it: a flat buffer holds it in one piece.
  const std::string_view text(static_cast<const char*>(buffer_.data().data()), buffer_.size());
  if (closing_) {
    // Only the peer's closing frame is of interest now.
  } else if (!authenticated_) {
    check_token(text);
  } else {
    tovix::hop_stamps::stamp(tovix::hop_stamps::Hop::page_message);
    shell_.on_page_message(shared_from_this(), text);
  }
  buffer_.consume(buffer_.size());
  if (authenticated_ && !closing_ && held_bytes() > kMaxHeldBytes) return hold_reading();
  read_next();
}

void PageSocket::hold_reading() {
  read_paused_ = true;
  writes_at_check_ = writes_done_;
  held_timer_.expires_after(shell_.options.unread_limit);
  // A wait that had already ended when it was cancelled still runs: it must not judge a later hold early.
  held_timer_.async_wait([self = shared_from_this(), hold = ++holds_](beast::error_code ec) {
    if (!ec && hold == self->holds_) self->check_held();
  });
}

void PageSocket::check_held() {
  if (!read_paused_ || closing_ || ended_) return;
  // Held only while its commands run is no fault of the page; held with messages it takes none of, it does not read.
  if (queue_.empty() || writes_done_ != writes_at_check_) return hold_reading();
  warn("shell: a window has read nothing while bytes wait for it; closing it",
       {{"window", label_}, {"ms", shell_.options.unread_limit.count()}, {"bytes", held_bytes()}});
  closing_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  resume_reading();  // the read fails at once: the window learns that its page is gone
}

void PageSocket::resume_reading_if_due() {
  if (read_paused_ && held_bytes() <= kResumeHeldBytes) resume_reading();
}

void PageSocket::resume_reading() {
  read_paused_ = false;
  held_timer_.cancel();
  read_next();
}

void PageSocket::check_token(std::string_view text) {
  if (!ws_.got_text() || !tovix::same_secret(shell_.token, text)) {
    warn("shell: a socket offered a wrong token", {{"window", label_}}, about(ours_));
    return turn_away(websocket::close_code::policy_error);
  }
  authenticated_ = true;
  token_timer_.cancel();
  token_wait_.reset();
  ws_.read_message_max(kMaxMessageBytes);
  if (!shell_.attach(label_, shared_from_this())) close();
}

void PageSocket::ended() {
  if (ended_) return;
  ended_ = true;
  token_timer_.cancel();
  if (authenticated_)
    shell_.detach(label_, shared_from_this());
  else
    token_wait_.reset();
}

void PageSocket::send(std::shared_ptr<const std::string> message) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message)]() mutable {
    self->enqueue(std::move(message));
  });
}

void PageSocket::send_reply(std::shared_ptr<const std::string> message, std::size_t cost) {
  asio::post(ws_.get_executor(), [self = shared_from_this(), message = std::move(message), cost]() mutable {
    self->unanswered_bytes_ -= cost;
    self->enqueue(std::move(message));
    self->resume_reading_if_due();
  });
}

void PageSocket::enqueue(std::shared_ptr<const std::string> message) {
  if (closing_ || ended_) return;
  const std::size_t cost = message->size() + kQueuedMessageCost;
  if (!queue_.empty() && queued_bytes_ + cost > kMaxQueuedBytes) return overflowed();
  queued_bytes_ += cost;
  queue_.push_back(std::move(message));
  if (queue_.size() == 1) write_next();
}

void PageSocket::overflowed() {
  warn("shell: a window does not read its socket; closing it", {{"window", label_}, {"bytes", queued_bytes_}});
  closing_ = true;
  // The write in flight still uses the front message: the queue is let go when that write ends, cut short now.
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
  if (read_paused_) resume_reading();  // a held page is not read: the failing read tells its window it is gone
}

void PageSocket::close() {
  asio::post(ws_.get_executor(), [self = shared_from_this()] {
    if (self->closing_ || self->ended_) return;
    self->queue_.push_back(nullptr);
    if (self->queue_.size() == 1) self->write_next();
  });
}

void PageSocket::write_next() {
  if (!queue_.front()) {
    closing_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    ws_.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
    if (read_paused_) resume_reading();  // the page's closing frame is read like any message
    return;
  }
  ws_.text(true);
  ws_.async_write(asio::buffer(*queue_.front()), [self = shared_from_this()](beast::error_code ec, std::size_t) {
    if (ec) {
      self->queue_.clear();
      self->queued_bytes_ = 0;
      if (self->read_paused_) self->resume_reading();
      return;  // the read side notices the broken socket
    }
    self->queued_bytes_ -= self->queue_.front()->size() + kQueuedMessageCost;
    self->queue_.pop_front();
    ++self->writes_done_;
    if (!self->queue_.empty()) self->write_next();
    self->resume_reading_if_due();
  });
}

// --- Shell::Impl, server side ---

void Shell::Impl::start_accepting() {
  plain_connections = tovix::net::ConnectionTable::make(
      {.total = kMaxPlainConnections, .per_address = kMaxPlainConnections, .silent_first = true});
  token_waits = tovix::net::ConnectionTable::make({.total = kMaxWaitingForToken, .per_address = kMaxWaitingForToken});
  accepting = std::make_unique<tovix::net::AcceptLoop>(
      acceptor, tovix::net::AcceptOptions{.pause = kAcceptPause, .log_target = "tovix_shell::server"},
      [this](tcp::socket socket) { admit_plain(*this, std::move(socket)); },
      [](const boost::system::error_code& ec) {
        tovix::log::emit(kLogTarget, tovix::log::Level::err, "shell: accepting failed", {{"error", ec.message()}});
      });
  accepting->start();
}

tovix::net::ConnectionTable::Place Shell::Impl::wait_for_token(const std::shared_ptr<PageSocket>& socket, bool ours) {
  // Every socket comes from 127.0.0.1: the oldest waiting one makes room, another user's before ours, and never
  // ours for another user's. Only tools wait here; pages prove themselves in their upgrade request.
  return token_waits->admit(kPageAddress.to_string(), ours, [weak = std::weak_ptr<PageSocket>(socket)] {
    if (auto oldest = weak.lock()) {
      warn("shell: too many sockets wait for their token; closing the oldest", {{"window", oldest->label()}},
           about(oldest->ours()));
      oldest->turn_away(websocket::close_code::try_again_later);
    }
  });
}

bool Shell::Impl::window_known(std::string_view label) {
  std::lock_guard lock(windows_lock);
  return windows.find(label) != windows.end();
}

bool Shell::Impl::attach(const std::string& label, const std::shared_ptr<PageSocket>& socket) {
  std::shared_ptr<PageSocket> replaced;
  bool first = false;
  {
    std::lock_guard lock(windows_lock);
    auto it = windows.find(label);
    if (it == windows.end()) return false;
    replaced = std::exchange(it->second.socket, socket);
    ++it->second.generation;
    first = !std::exchange(it->second.opened, true);
  }
  if (replaced && replaced != socket) replaced->close();
  if (first) report_window_event(WindowEventKind::opened, label);
  return true;
}

void Shell::Impl::detach(const std::string& label, const std::shared_ptr<PageSocket>& socket) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(windows_lock);
    auto it = windows.find(label);
    if (it == windows.end() || it->second.socket != socket) return;
    it->second.socket.reset();
    generation = ++it->second.generation;
  }
  report_window_event(WindowEventKind::disconnected, label);
  auto timer = std::make_shared<asio::steady_timer>(io, options.reconnect_grace);
  timer->async_wait([this, timer, label, generation](beast::error_code ec) {
    if (ec) return;
    {
      std::lock_guard lock(windows_lock);
      auto it = windows.find(label);
      if (it == windows.end() || it->second.generation != generation) return;  // came back, or closed already
      windows.erase(it);
    }
    report_window_event(WindowEventKind::destroyed, label);
  });
}

namespace {

// The parsed "args" of a message whose nesting was checked, or nullptr when it has none.
json::Value* parsed_args(std::vector<Member>& members) {
  for (auto& m : members)
    if (m.parsed) return &*m.parsed;
  return nullptr;
}

}  // namespace

void Shell::Impl::on_page_message(const std::shared_ptr<PageSocket>& socket, std::string_view text) {
  // The arguments are parsed here once, while the message is checked; handlers read that one value.
  auto members = split_object(text, "args");
  if (!members) {
    warn("shell: a window sent an unreadable message",
         {{"window", socket->label()}, {"error", members.error().message}});
    return;
  }
  std::optional<std::uint64_t> id;
  if (auto id_text = member(*members, "id"); !id_text.empty()) id = parse_id(id_text);
  auto answer = [&](bool ok, std::string_view json) {
    if (id) socket->send(std::make_shared<const std::string>(reply_message(*id, ok, json)));
  };

  // Nesting past what the strict reader takes would only fail later, in a handler's reading or deep inside a
  // recursive walk over the value; it is answered here instead.
  if (std::any_of(members->begin(), members->end(), [](const Member& m) { return m.depth > json::max_depth; })) {
    warn("shell: a window sent a message nested too deep", {{"window", socket->label()}, {"limit", json::max_depth}});
    return answer(false, R"("invalid request: recursion limit exceeded")");
  }

  if (auto cmd = member(*members, "cmd"); !cmd.empty()) {
    auto name = nlohmann::json::parse(cmd);
    if (!id || !name.is_string()) return answer(false, R"("invalid request")");
    Invocation call;
    call.command = name.get<std::string>();
    auto args = member(*members, "args");
    call.args_text = args.empty() ? "{}" : std::string(args);
    if (json::Value* parsed = parsed_args(*members)) call.args = std::move(*parsed);  // else "{}"
    call.window_label = socket->label();
    call.shell = self;
    // The command counts against its page's bound until it is answered, wherever it runs.
    const std::size_t cost = text.size() + kCommandCost;
    socket->command_taken(cost);
    call.reply = Reply(std::make_shared<Reply::State>(
        call.command, [page = std::weak_ptr<PageSocket>(socket), id = *id, cost](bool ok, const std::string& json) {
          if (auto live = page.lock())
            live->send_reply(std::make_shared<const std::string>(reply_message(id, ok, json)), cost);
        }));
    // A hop to the loop thread costs a wake-up; input that may skip it is dispatched here, unless a command of its
    // page that it must follow still waits there: then it takes its turn behind, and holds back the input after it.
    // Only this thread adds to what holds arrivals back, so what it reads here cannot grow before the call is queued.
    const auto& pending = socket->pending();
    if (!running.load(std::memory_order_acquire)) return queue_command(pending, std::move(call), true);
    const bool arrives = on_arrival && on_arrival(call.command);
    if (arrives && !pending->arrivals_held()) return dispatch(std::move(call));
    const bool holds = arrives || (arrivals_wait_for && arrivals_wait_for(call.command));
    queue_command(pending, std::move(call), holds);
    return;
  }
  if (auto op = member(*members, "window"); !op.empty()) {
    auto name = nlohmann::json::parse(op);
    if (!name.is_string()) return answer(false, R"("invalid request")");
    return handle_window_op(socket, id, name.get<std::string>(), parsed_args(*members));
  }
  if (auto target = member(*members, "emitTo"); !target.empty()) {
    auto label = nlohmann::json::parse(target);
    auto event = nlohmann::json::parse(member(*members, "event").empty() ? "null" : member(*members, "event"));
    auto payload = member(*members, "payload");
    if (!label.is_string() || !event.is_string()) return answer(false, R"("invalid request")");
    auto sent = self->emit_to(label.get<std::string>(), event.get<std::string>(),
                              std::string(payload.empty() ? "null" : payload));
    if (sent) return answer(true, "null");
    return answer(false, nlohmann::json(sent.error().code).dump());
  }
  answer(false, R"("invalid request")");
}

}  // namespace tovix::shell

#include "basemaps/lan_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "basemaps/lan_phone_page.hpp"
#include "basemaps/lan_request.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/log.hpp"

#include <nlohmann/json.hpp>

namespace tovix_lib::lan_upload {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kLogTarget = "tovix_lib::lan_upload";
constexpr std::string_view kTokenInvalid = "lan_token_invalid";
constexpr std::chrono::seconds kLinger{2};

// What every connection shares; it outlives them all.
struct Shared {
  std::shared_ptr<LanUploadState> state;
  LanServerHooks hooks;
  LanServerLimits limits;
  asio::thread_pool uploads;
  std::atomic<std::size_t> connections{0};
  std::mutex slots_lock;  // guards slots_taken and slot_waiters
  std::size_t slots_taken = 0;
  std::deque<std::function<void()>> slot_waiters;

  Shared(std::shared_ptr<LanUploadState> s, LanServerHooks h, LanServerLimits l)
      : state(std::move(s)), hooks(std::move(h)), limits(l), uploads(l.upload_threads) {}

  // Runs `start` once a body slot is free; the slot is the caller's until it calls release_body_slot.
  void with_body_slot(std::function<void()> start) {
    {
      std::lock_guard lock(slots_lock);
      if (slots_taken >= limits.body_slots) {
        slot_waiters.push_back(std::move(start));
        return;
      }
      ++slots_taken;
    }
    start();
  }

  void release_body_slot() {
    std::function<void()> next;
    {
      std::lock_guard lock(slots_lock);
      if (slot_waiters.empty()) {
        --slots_taken;
        return;
      }
      next = std::move(slot_waiters.front());  // the slot passes on
      slot_waiters.pop_front();
    }
    next();
  }

  void emit(const LanUploadEvent& event) const {
    if (hooks.emit_event) hooks.emit_event(event_json(event));
  }
};

std::optional<std::string> read_apk(const Shared& shared) {
  const auto path = shared.hooks.apk_path ? shared.hooks.apk_path() : std::nullopt;
  if (!path) return std::nullopt;
  std::ifstream in(*path, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) return std::nullopt;
  return bytes;
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Shared> shared)
      : stream_(std::move(socket)), shared_(std::move(shared)) {}
  ~Connection() {
    if (holds_slot_) shared_->release_body_slot();
    shared_->connections.fetch_sub(1);
  }

  void start() { read_header(shared_->limits.header_timeout); }

 private:
  using Response = http::response<http::string_body>;

  void read_header(std::chrono::milliseconds timeout) {
    parser_.emplace();
    parser_->body_limit(boost::none);  // the upload's own limit applies after the head, once it is admitted
    parser_->header_limit(16 * 1024);
    stream_.expires_after(timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      // A malformed head gets 400; a time-out or a closed peer just ends the connection.
      if (ec.category() == http::make_error_code(http::error::bad_target).category()) answer(plain(http::status::bad_request, ""), false);
      return;
    }
    const auto& request = parser_->get();
    const Target target = split_target(std::string_view(request.target().data(), request.target().size()));
    const auto method = request.method();
    if (method == http::verb::get && target.path == "/") return answer(page(), true);
    if (method == http::verb::get && target.path == "/api/ping") return ping(target.query);
    if (method == http::verb::get && target.path == "/favicon.ico")
      return answer(plain(http::status::no_content, ""), true);
    if (method == http::verb::get && target.path == "/app/tovix.apk") return apk();
    if (method == http::verb::post && target.path == "/api/upload") return admit(target.query);
    answer(plain(http::status::not_found, ""), true);
  }

  void ping(std::string_view query) {
    const std::string token = query_param(query, "t").value_or("");
    if (!shared_->state->token_valid(token)) return answer(json(http::status::unauthorized, error_body(kTokenInvalid)), true);
    shared_->emit(LanUploadEvent{"connected", token});
    answer(json(http::status::ok, R"({"ok":true})"), true);
  }

  void apk() {
    // File work goes to the pool, off the I/O threads.
    asio::post(shared_->uploads, [self = shared_from_this()] {
      auto bytes = read_apk(*self->shared_);
      asio::post(self->stream_.get_executor(), [self, bytes = std::move(bytes)]() mutable {
        if (!bytes) return self->answer(self->json(http::status::not_found, error_body("apk_unavailable")), true);
        Response res = self->plain(http::status::ok, std::move(*bytes));
        res.set(http::field::content_type, "application/vnd.android.package-archive");
        res.set(http::field::content_disposition,
                std::string("attachment; filename=\"tovix-") + std::string(kAppVersion) + ".apk\"");
        self->answer(std::move(res), true);
      });
    });
  }

  void admit(std::string_view query) {
    const std::string token = query_param(query, "t").value_or("");
    upload_.file_name = query_param(query, "name").value_or("screenshot.jpg");
    const auto language = parser_->get().find(http::field::accept_language);
    upload_.language = upload_language(language == parser_->get().end()
                                           ? std::string_view{}
                                           : std::string_view(language->value().data(), language->value().size()));
    if (shared_->state->token_valid(token)) {
      upload_.source = "mobile_qr";
      event_token_ = token;
      return begin_upload();
    }
    const std::string secret = query_param(query, "s").value_or("");
    if (secret.empty()) return refuse();
    // The trust store is a file (and perhaps the keyring): read it on the pool.
    asio::post(shared_->uploads, [self = shared_from_this(), secret] {
      const auto trusted = self->shared_->hooks.trusted_secret ? self->shared_->hooks.trusted_secret() : std::nullopt;
      const bool admitted = trusted && constant_time_equal(*trusted, secret);
      asio::post(self->stream_.get_executor(), [self, admitted] {
        if (!admitted) return self->refuse();
        self->upload_.source = "mobile_app";
        self->event_token_.clear();
        self->begin_upload();
      });
    });
  }

  void refuse() { answer(json(http::status::unauthorized, error_body(kTokenInvalid)), false); }

  void begin_upload() {
    shared_->emit(LanUploadEvent{"uploading", event_token_, upload_.file_name});
    if (const auto length = parser_->content_length(); length && *length > kMaxUploadBytes)
      return fail("basemap_too_large");  // announced too large: the body is never read
    shared_->with_body_slot([self = shared_from_this()] {
      asio::post(self->stream_.get_executor(), [self] {
        self->holds_slot_ = true;
        self->continue_upload();
      });
    });
  }

  void continue_upload() {
    const auto& request = parser_->get();
    const auto expect = request.find(http::field::expect);
    if (expect != request.end() && tovix::ascii::iequals(std::string_view(expect->value().data(), expect->value().size()), "100-continue")) {
      auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, request.version());
      stream_.expires_after(shared_->limits.write_timeout);
      http::async_write(stream_, *interim, [self = shared_from_this(), interim](beast::error_code ec, std::size_t) {
        if (ec) return;
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    parser_->body_limit(kMaxUploadBytes);
    stream_.expires_after(shared_->limits.body_timeout);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->fail("basemap_too_large");
      if (ec) return self->fail("lan_read_failed");
      self->upload_.bytes = std::move(self->parser_->get().body());
      self->run_upload();
    });
  }

  void run_upload() {
    asio::post(shared_->uploads, [self = shared_from_this()] {
      tovix::Result<UploadedBaseMap> outcome = tovix::fail("internal_error", "no base-map upload");
      try {
        const PhoneUpload& meta = self->upload_;
        if (self->shared_->hooks.upload)
          outcome = self->shared_->hooks.upload({std::move(self->upload_.bytes), meta.file_name, meta.source, meta.language});
      } catch (const std::exception& e) {
        outcome = tovix::fail("internal_error", e.what());
      }
      if (!outcome && self->shared_->hooks.notify_if_replaced) self->shared_->hooks.notify_if_replaced(outcome.error().code);
      asio::post(self->stream_.get_executor(), [self, outcome = std::move(outcome)]() mutable {
        if (!outcome) return self->fail(outcome.error().code);
        self->release_slot();
        self->shared_->emit(
            LanUploadEvent{"done", self->event_token_, self->upload_.file_name, std::move(outcome->detail_json)});
        self->answer(self->json(http::status::ok, R"({"ok":true,"id":)" + json_string(outcome->id) + "}"), true);
      });
    });
  }

  void release_slot() {
    if (!holds_slot_) return;
    holds_slot_ = false;
    shared_->release_body_slot();
  }

  // An admitted upload that failed: the "error" event, then 400 with the code. The connection is not reused, as
  // the rest of its body may be unread.
  void fail(const std::string& code) {
    release_slot();
    shared_->emit(LanUploadEvent{"error", event_token_, std::nullopt, std::nullopt, code});
    answer(json(http::status::bad_request, error_body(code)), false);
  }

  Response plain(http::status status, std::string body) const {
    Response res(status, parser_ ? parser_->get().version() : 11);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
  }

  Response json(http::status status, std::string body) const {
    Response res = plain(status, std::move(body));
    res.set(http::field::content_type, "application/json");
    return res;
  }

  Response page() const {
    Response res = plain(http::status::ok, std::string(phone_page()));
    res.set(http::field::content_type, "text/html; charset=utf-8");
    return res;
  }

  // Writes the answer; the connection serves its next request only when this one was read whole.
  void answer(Response res, bool reusable) {
    const bool keep = reusable && parser_ && parser_->is_done() && parser_->get().keep_alive();
    res.keep_alive(keep);
    auto held = std::make_shared<Response>(std::move(res));
    stream_.expires_after(shared_->limits.write_timeout);
    http::async_write(stream_, *held, [self = shared_from_this(), held, keep](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (keep) return self->read_header(self->shared_->limits.idle_timeout);
      beast::error_code ignored;
      self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
      self->stream_.expires_after(kLinger);
      self->drain();
    });
  }

  // Reads what the peer still sends (an unread body) until it closes or the linger ends, so that closing does not
  // reset the connection before the peer has read the answer.
  void drain() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<Shared> shared_;
  std::optional<http::request_parser<http::string_body>> parser_;
  PhoneUpload upload_;
  std::string event_token_;
  bool holds_slot_ = false;
  std::array<char, 16 * 1024> discard_{};
};

}  // namespace

struct LanUploadServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{asio::make_strand(io)};
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;
  std::uint16_t port = 0;

  void accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (!ec) {
        if (shared->connections.fetch_add(1) < shared->limits.max_connections) {
          std::make_shared<Connection>(std::move(socket), shared)->start();
        } else {
          shared->connections.fetch_sub(1);
          beast::error_code ignored;
          socket.close(ignored);  // at the bound: refused rather than queued behind slow clients
        }
      }
      accept();
    });
  }
};

LanUploadServer::LanUploadServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LanUploadServer::~LanUploadServer() { stop(); }

tovix::Result<std::unique_ptr<LanUploadServer>> LanUploadServer::start(std::shared_ptr<LanUploadState> state,
                                                                       LanServerHooks hooks,
                                                                       const std::string& address, std::uint16_t port,
                                                                       LanServerLimits limits) {
  auto impl = std::make_unique<Impl>();
  beast::error_code ec;
  const auto ip = asio::ip::make_address(address, ec);
  if (ec) return tovix::fail("lan_bind_failed", ec.message());
  auto bind = [&](std::uint16_t wanted) {
    beast::error_code bind_ec;
    if (impl->acceptor.is_open()) impl->acceptor.close(bind_ec);
    impl->acceptor.open(ip.is_v4() ? tcp::v4() : tcp::v6(), bind_ec);
    if (!bind_ec) impl->acceptor.set_option(asio::socket_base::reuse_address(true), bind_ec);
    if (!bind_ec) impl->acceptor.bind(tcp::endpoint(ip, wanted), bind_ec);
    if (!bind_ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, bind_ec);
    return bind_ec;
  };
  ec = bind(port);
  if (ec && port != 0) ec = bind(0);
  if (ec) return tovix::fail("lan_bind_failed", ec.message());
  impl->port = impl->acceptor.local_endpoint().port();
  state->set_port(impl->port);
  impl->shared = std::make_shared<Shared>(std::move(state), std::move(hooks), limits);
  impl->accept();
  for (std::size_t i = 0; i < std::max<std::size_t>(1, limits.io_threads); ++i) {
    impl->threads.emplace_back([io = &impl->io] {
      while (true) {
        try {
          io->run();
          return;
        } catch (const std::exception& e) {
          tovix::log::emit(kLogTarget, tovix::log::Level::err, "lan-upload handler failed", nlohmann::ordered_json{{"error", e.what()}});
        }
      }
    });
  }
  return std::unique_ptr<LanUploadServer>(new LanUploadServer(std::move(impl)));
}

void LanUploadServer::stop() {
  if (!impl_ || impl_->threads.empty()) return;
  impl_->io.stop();
  for (auto& thread : impl_->threads) thread.join();
  impl_->threads.clear();
  // A listener left open would still take phones' connections into its backlog, unanswered.
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  impl_->shared->uploads.join();
}

std::uint16_t LanUploadServer::port() const { return impl_->port; }

}  // namespace tovix_lib::lan_upload

#include "basemaps/lan_server.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "basemaps/apk_download.hpp"
#include "basemaps/lan_fair_share.hpp"
#include "basemaps/lan_phone_page.hpp"
#include "basemaps/lan_request.hpp"
#include "basemaps/lan_routes.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/log.hpp"
#include "tovix/net/accept_loop.hpp"
#include "tovix/net/connection_table.hpp"
#include "tovix/net/state_deadline.hpp"

namespace tovix_lib::lan_upload {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr std::string_view kLogTarget = "tovix_lib::lan_upload";
constexpr std::string_view kTokenInvalid = "lan_token_invalid";
constexpr std::chrono::seconds kLinger{2};
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kApkChunk = 64 * 1024;
constexpr std::string_view kThreadName = "tovix-lan-upload";
// How often a running download looks whether it must give way.
constexpr std::chrono::milliseconds kDownloadCheck{500};

void log_failure(std::string_view what, std::string_view why) {
  tovix::log::emit(kLogTarget, tovix::log::Level::err, std::string(what), nlohmann::ordered_json{{"error", why}});
}

// Runs `job` on the upload threads; nothing it throws ends one of them.
void on_pool(asio::io_context& pool, std::function<void()> job) {
  asio::post(pool, [job = std::move(job)] {
    try {
      job();
    } catch (const std::exception& e) {
      log_failure("lan-upload pool job failed", e.what());
    } catch (...) {
      log_failure("lan-upload pool job failed", "unknown exception");
    }
  });
}

class Connection;

// Addresses that showed a live upload token, each with the token it showed: a phone is known by its address for
// as long as its token lives, so its next connections are closed last even before their heads are read. Only a
// token holder adds to it, and it keeps the latest few.
class TrustedAddresses {
 public:
  void remember(const std::string& address, const std::string& token) {
    std::lock_guard lock(lock_);
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == address; });
    entries_.emplace_back(address, token);
    if (entries_.size() > kMaxAddresses) entries_.pop_front();
  }
  bool trusted(const std::string& address, LanUploadState& state) {
    std::optional<std::string> token;
    {
      std::lock_guard lock(lock_);
      for (const auto& entry : entries_)
        if (entry.first == address) token = entry.second;
    }
    return token && state.token_valid(*token);
  }

 private:
  static constexpr std::size_t kMaxAddresses = 64;
  std::mutex lock_;                                          // guards entries_
  std::deque<std::pair<std::string, std::string>> entries_;  // oldest first
};

// What every connection shares; it outlives them all.
struct Shared {
  std::shared_ptr<LanUploadState> state;
  LanServerHooks hooks;
  LanServerLimits limits;
  asio::io_context uploads;  // run by the upload threads
  asio::executor_work_guard<asio::io_context::executor_type> uploads_work = asio::make_work_guard(uploads);
  std::shared_ptr<tovix::net::ConnectionTable> connections;
  std::shared_ptr<FairShare> bodies;
  std::shared_ptr<FairShare> downloads;
  TrustedAddresses trusted;

  Shared(std::shared_ptr<LanUploadState> s, LanServerHooks h, LanServerLimits l)
      : state(std::move(s)),
        hooks(std::move(h)),
        limits(l),
        connections(
            tovix::net::ConnectionTable::make({.total = l.max_connections, .per_address = l.connections_per_address})),
        bodies(FairShare::make(l.body_bytes, l.body_bytes_per_address, hooks.clock)),
        downloads(FairShare::make(l.downloads, l.downloads_per_address, hooks.clock)) {}

  void emit(const LanUploadEvent& event) const {
    if (hooks.emit_event) hooks.emit_event(event_json(event));
  }
};

// An answer being written, kept whole until its last byte is out.
template <class Body>
struct Outgoing {
  http::response<Body> response;
  http::serializer<false, Body> serializer{response};
  explicit Outgoing(http::response<Body>&& r) : response(std::move(r)) {}
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::shared_ptr<Shared> shared, std::string peer)
      : stream_(std::move(socket)),
        shared_(std::move(shared)),
        peer_(std::move(peer)),
        turn_deadline_(stream_.get_executor(), [this] { turn_expired(); }),
        download_check_(stream_.get_executor()),
        download_pace_(shared_->limits.download_floor_window, shared_->limits.download_floor_bytes_per_second) {}

  void start(tovix::net::ConnectionTable::Place place) {
    place_ = std::move(place);
    read_header(shared_->limits.header_timeout);
  }

  // Ends the connection from another strand: it was chosen to make room (its place is given back already).
  void close_for_room() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->end_turn_wait(); });
  }

 private:
  using Response = http::response<http::string_body>;

  const http::request_header<>& head() const { return body_ ? body_->get().base() : head_->get().base(); }
  bool read_whole() const { return body_ ? body_->is_done() : head_ && head_->is_done(); }
  bool keep_alive() const { return body_ ? body_->keep_alive() : head_->keep_alive(); }

  void read_header(std::chrono::milliseconds timeout) {
    body_.reset();
    head_.emplace();
    head_->body_limit(boost::none);  // no body is read into this parser; an upload's own limit applies later
    head_->header_limit(kHeaderLimit);
    stream_.expires_after(timeout);
    http::async_read_header(stream_, buffer_, *head_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      // A malformed head gets 400; a time-out or a closed peer just ends the connection.
      if (ec.category() == http::make_error_code(http::error::bad_target).category())
        answer(plain(http::status::bad_request, ""), false);
      return;
    }
    place_.set_idle(false);
    place_.progress();
    const auto& request = head_->get();
    const std::string_view query =
        split_target(std::string_view(request.target().data(), request.target().size())).query;
    switch (choose_route(request)) {
      case Route::phone_page:
        // The page's answer does not depend on its token; a live one only tells the phone apart.
        if (const Admission shown = admission_of(query, *shared_->state); shown.by == Admission::By::upload_token)
          trust(shown.token);
        return answer(page(), true);
      case Route::ping:
        return ping(query);
      case Route::favicon:
        return answer(plain(http::status::no_content, ""), true);
      case Route::apk:
        return apk();
      case Route::upload:
        return admit(query);
      case Route::not_found:
        return answer(plain(http::status::not_found, ""), true);
      case Route::bad_request:
        return answer(plain(http::status::bad_request, ""), false);
    }
  }

  void ping(std::string_view query) {
    const Admission admitted = admission_of(query, *shared_->state);
    if (admitted.by != Admission::By::upload_token)
      return answer(json(http::status::unauthorized, error_body(kTokenInvalid)), true);
    trust(admitted.token);
    shared_->emit(LanUploadEvent{"connected", admitted.token});
    answer(json(http::status::ok, R"({"ok":true})"), true);
  }

  // The APK streams from the file in chunks, so a download costs a chunk of memory however large the file is and
  // however slowly it is read.
  void apk() {
    wait_turn(*shared_->downloads, 1, [](Connection& self, FairShare::Grant grant) {
      self.download_ = std::move(grant);
      self.send_apk();
    });
  }

  // Waits for a share (a download's turn, an upload body's bytes), at most the turn limit: a connection waiting
  // forever would hold its place for good. `then` runs on the connection's strand.
  template <class Then>
  void wait_turn(FairShare& share, std::size_t amount, Then then) {
    turn_share_ = &share;
    turn_deadline_.enter({.total = shared_->limits.turn_timeout});
    const bool phone = place_.trusted();
    turn_ = share.acquire(
        peer_, amount,
        [self = shared_from_this(), then](FairShare::Grant grant) {
          asio::post(self->stream_.get_executor(), [self, then, grant = std::move(grant)]() mutable {
            if (!self->turn_share_) return;  // it gave up meanwhile; the grant goes back
            self->turn_share_ = nullptr;
            self->turn_ = 0;
            self->turn_deadline_.clear();
            then(*self, std::move(grant));
          });
        },
        phone);
  }

  // Runs `job` on the upload pool. The wait for a free upload thread is a state like the others: it has the turn
  // limit, and a connection closed meanwhile (at that limit, or to make room) is not served when its turn comes.
  // The job's answer, back on the strand, calls left_pool().
  template <class Job>
  void on_pool_turn(Job job) {
    auto waiting = std::make_shared<std::atomic<bool>>(true);
    pool_turn_ = waiting;
    turn_deadline_.enter({.total = shared_->limits.turn_timeout});
    on_pool(shared_->uploads, [self = shared_from_this(), waiting, job = std::move(job)]() mutable {
      if (!waiting->exchange(false)) {
        // Given up meanwhile: the connection ends, on its strand like everything else of it.
        auto strand = self->stream_.get_executor();
        asio::post(strand, [self = std::move(self)] {});
        return;
      }
      job(*self);
    });
  }

  void left_pool() {
    pool_turn_.reset();
    turn_deadline_.clear();
  }

  // The turn limit passed; a pool job that has just begun is left to its own limits. The job and this limit race
  // for the pool turn, so it is taken in one step: a job never begins for a connection that gave up.
  void turn_expired() {
    if (pool_turn_ && !pool_turn_->exchange(false)) return;
    end_turn_wait();
  }

  // The connection ends here: closed to make room, or its turn did not come in time. A wait for a share or for the
  // pool is given up before the socket closes, so that no job begins for a connection its peer already saw closed;
  // this lets go of the connection if nothing else holds it.
  void end_turn_wait() {
    const auto self = shared_from_this();
    if (auto waiting = std::exchange(pool_turn_, nullptr)) waiting->store(false);
    if (auto* share = std::exchange(turn_share_, nullptr)) share->cancel(std::exchange(turn_, 0));
    turn_deadline_.clear();
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  // A request with a live upload token was answered: this connection and, while the token lives, its address are
  // the phone's.
  void trust(const std::string& token) {
    place_.trust();
    shared_->trusted.remember(peer_, token);
  }

  void send_apk() {
    const auto path = shared_->hooks.apk_path ? shared_->hooks.apk_path() : std::nullopt;
    auto opened = path ? ApkFile::open(*path, kApkChunk) : std::nullopt;
    if (!opened) {
      download_.reset();
      return answer(json(http::status::not_found, error_body("apk_unavailable")), true);
    }
    auto file = std::make_shared<ApkFile>(std::move(*opened));
    if (shared_->limits.download_send_buffer > 0) {
      beast::error_code ignored;
      stream_.socket().set_option(asio::socket_base::send_buffer_size(shared_->limits.download_send_buffer), ignored);
    }
    http::response<http::empty_body> res(http::status::ok, head().version());
    res.set(http::field::content_type, "application/vnd.android.package-archive");
    res.set(http::field::content_disposition,
            std::string("attachment; filename=\"tovix-") + std::string(kAppVersion) + ".apk\"");
    res.content_length(file->size());
    const bool keep = read_whole() && keep_alive();
    res.keep_alive(keep);
    auto out = std::make_shared<Outgoing<http::empty_body>>(std::move(res));
    download_pace_ = DownloadPace(shared_->limits.download_floor_window,
                                  shared_->limits.download_floor_bytes_per_second);
    watch_download();
    write_some(out, [self = shared_from_this(), file, keep] { self->send_apk_chunk(file, keep); });
  }

  // While the download runs: a stranger's gives its turn back to one that waits when the turns' sharing says so
  // (FairShare::must_give_way: to a phone that showed a live token, to a host that holds fewer turns, or in turn
  // with hosts beyond the turns), or when it took less than the floor over the last window.
  void watch_download() {
    download_check_.expires_after(kDownloadCheck);
    download_check_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || !self->download_ || !self->stream_.socket().is_open()) return;
      const auto now = self->shared_->hooks.clock->now();
      self->download_pace_.sample(now);
      if (self->must_give_way(now)) {
        // Strangers decide how often this happens: a debug line, so that they cannot fill the log with it.
        tovix::log::emit(kLogTarget, tovix::log::Level::debug, "lan-upload download gave its turn to a waiting one",
                         {{"addr", self->peer_}});
        self->download_.reset();
        return self->end_turn_wait();
      }
      self->watch_download();
    });
  }

  bool must_give_way(tovix::Clock::time_point now) const {
    if (place_.trusted()) return false;
    FairShare& downloads = *shared_->downloads;
    if (downloads.must_give_way(download_, shared_->limits.download_slice)) return true;
    return download_pace_.below_floor(now) && downloads.someone_waits(false);
  }

  // NOLINTNEXTLINE(performance-unnecessary-value-param): each chunk's write holds its own share of the file
  void send_apk_chunk(std::shared_ptr<ApkFile> file, bool keep) {
    if (file->left() == 0) {
      download_.reset();
      return after_answer(keep);
    }
    const std::span<const char> chunk = file->next_chunk();
    if (chunk.empty()) return;  // the file shrank or cannot be read: the answer cannot be finished, the connection ends
    stream_.expires_after(shared_->limits.write_idle_timeout);
    asio::async_write(stream_, asio::buffer(chunk.data(), chunk.size()),
                      [self = shared_from_this(), file, keep](beast::error_code ec, std::size_t written) {
                        self->download_pace_.sent(written);
                        if (ec) {
                          // Over: the turn goes back now, and the watch ends with it.
                          self->download_.reset();
                          self->download_check_.cancel();
                          return;
                        }
                        self->place_.progress();
                        self->send_apk_chunk(file, keep);
                      });
  }

  void admit(std::string_view query) {
    Admission admitted = admission_of(query, *shared_->state);
    UploadNaming naming = upload_naming(head_->get(), query);
    upload_.file_name = std::move(naming.file_name);
    upload_.language = std::move(naming.language);
    if (admitted.by == Admission::By::upload_token) {
      upload_.source = "mobile_qr";
      event_token_ = std::move(admitted.token);
      return begin_upload();
    }
    if (admitted.by == Admission::By::nobody) return refuse();
    // The trust store is a file (and perhaps the keyring): read it on the pool.
    on_pool_turn([secret = std::move(admitted.secret)](Connection& connection) {
      const auto self = connection.shared_from_this();
      bool matches = false;
      try {
        matches = trusted_secret_matches(
            self->shared_->hooks.trusted_secret ? self->shared_->hooks.trusted_secret() : std::nullopt, secret);
      } catch (const std::exception& e) {
        log_failure("trusted phone unreadable", e.what());
      }
      asio::post(self->stream_.get_executor(), [self, matches] {
        self->left_pool();
        if (!matches) return self->refuse();
        self->upload_.source = "mobile_app";
        self->event_token_.clear();
        self->begin_upload();
      });
    });
  }

  void refuse() { answer(json(http::status::unauthorized, error_body(kTokenInvalid)), false); }

  void begin_upload() {
    shared_->emit(LanUploadEvent{"uploading", event_token_, upload_.file_name});
    const auto length = head_->content_length();
    if (length && *length > kMaxUploadBytes) return fail("basemap_too_large");  // announced too large: never read
    // A head that says nothing follows it (a length of 0, or none and no chunks) ends the request: the body is
    // empty, and the upload routine answers for an empty file.
    const bool empty = head_->is_done();
    // The body parser takes over the head; the body's bytes count against the shares before one is read.
    body_.emplace(std::move(*head_));
    head_.reset();
    body_->body_limit(kMaxUploadBytes);
    const std::size_t held = empty ? 0 : length ? static_cast<std::size_t>(*length) : kMaxUploadBytes + 1;
    if (!length && !empty) body_->get().body().reserve(held);  // grown in chunks, the text would double past its share
    wait_turn(*shared_->bodies, held, [](Connection& self, FairShare::Grant grant) {
      self.body_share_ = std::move(grant);
      self.continue_upload();
    });
  }

  void continue_upload() {
    const auto& request = body_->get();
    const auto expect = request.find(http::field::expect);
    if (expect != request.end() &&
        tovix::ascii::iequals(std::string_view(expect->value().data(), expect->value().size()), "100-continue")) {
      auto interim = std::make_shared<Outgoing<http::empty_body>>(
          http::response<http::empty_body>(http::status::continue_, request.version()));
      return write_some(interim, [self = shared_from_this()] { self->read_body(); });
    }
    read_body();
  }

  // Each read must bring bytes within the idle limit: a body share is held only while the body arrives.
  void read_body() {
    if (body_->is_done()) return take_body();  // nothing to read: a parser that is done reads no further
    stream_.expires_after(shared_->limits.body_idle_timeout);
    http::async_read_some(stream_, buffer_, *body_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec == http::error::body_limit) return self->fail("basemap_too_large");
      if (ec) return self->fail("lan_read_failed");
      self->place_.progress();
      self->read_body();
    });
  }

  void take_body() {
    upload_.bytes = std::move(body_->get().body());
    run_upload();
  }

  void run_upload() {
    on_pool_turn([](Connection& connection) {
      const auto self = connection.shared_from_this();
      tovix::Result<UploadedBaseMap> outcome = tovix::fail("internal_error", "no base-map upload");
      try {
        const PhoneUpload& meta = self->upload_;
        if (self->shared_->hooks.upload)
          outcome = self->shared_->hooks.upload(
              {std::move(self->upload_.bytes), meta.file_name, meta.source, meta.language});
      } catch (const std::exception& e) {
        outcome = tovix::fail("internal_error", e.what());
      }
      if (!outcome && self->shared_->hooks.notify_if_replaced)
        self->shared_->hooks.notify_if_replaced(outcome.error().code);
      asio::post(self->stream_.get_executor(), [self, outcome = std::move(outcome)]() mutable {
        self->left_pool();
        if (!outcome) return self->fail(outcome.error().code);
        self->body_share_.reset();
        // A finished upload proves its phone; one admitted whose body never comes proves nothing. The paired
        // phone's address is not remembered: its secret lives in a file.
        if (self->upload_.source == "mobile_qr")
          self->trust(self->event_token_);
        else
          self->place_.trust();
        self->shared_->emit(
            LanUploadEvent{"done", self->event_token_, self->upload_.file_name, std::move(outcome->detail_json)});
        self->answer(self->json(http::status::ok, R"({"ok":true,"id":)" + json_string(outcome->id) + "}"), true);
      });
    });
  }

  // An admitted upload that failed: the "error" event, then 400 with the code. The connection is reused only when
  // its body was read whole.
  void fail(const std::string& code) {
    body_share_.reset();
    upload_.bytes = {};
    shared_->emit(LanUploadEvent{"error", event_token_, std::nullopt, std::nullopt, code});
    answer(json(http::status::bad_request, error_body(code)), true);
  }

  Response plain(http::status status, std::string body) const {
    Response res(status, head_ || body_ ? head().version() : 11);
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
    const bool keep = reusable && (head_ || body_) && read_whole() && keep_alive();
    res.keep_alive(keep);
    write_some(std::make_shared<Outgoing<http::string_body>>(std::move(res)),
               [self = shared_from_this(), keep] { self->after_answer(keep); });
  }

  // Writes piece by piece, each piece within the idle limit, so a slow but steady reader gets the whole answer.
  template <class Body>
  void write_some(std::shared_ptr<Outgoing<Body>> out, std::function<void()> then) {
    stream_.expires_after(shared_->limits.write_idle_timeout);
    http::async_write_some(
        stream_, out->serializer,
        [self = shared_from_this(), out, then = std::move(then)](beast::error_code ec, std::size_t) mutable {
          if (ec) return;
          self->place_.progress();
          if (!out->serializer.is_done()) return self->write_some(std::move(out), std::move(then));
          then();
        });
  }

  // Answered: no request is under way until the next head is read, so at a bound this connection goes before
  // one in the middle of a request (a lingering one holds its place until its peer's close is read).
  void after_answer(bool keep) {
    place_.set_idle(true);
    if (keep) return read_header(shared_->limits.idle_timeout);
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLinger);
    drain();
  }

  // Reads what the peer still sends (an unread body) until it closes or the linger ends, so that closing does not
  // reset the connection before the peer has read the answer.
  void drain() {
    stream_.async_read_some(asio::buffer(discard_), [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (!ec) self->drain();
    });
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeaderLimit + 4096};
  std::shared_ptr<Shared> shared_;
  std::string peer_;
  tovix::net::ConnectionTable::Place place_;  // among the address's and the server's connections
  FairShare* turn_share_ = nullptr;           // the share whose turn the connection waits for, if any
  FairShare::Ticket turn_ = 0;
  std::shared_ptr<std::atomic<bool>> pool_turn_;  // while a pool job is queued or running: true until it begins
  tovix::net::StateDeadline turn_deadline_;
  FairShare::Grant body_share_;  // the upload body's bytes, from before its reading to the end of its upload
  FairShare::Grant download_;    // an APK download in progress
  asio::steady_timer download_check_;
  DownloadPace download_pace_;  // of the APK's body
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> body_;
  PhoneUpload upload_;
  std::string event_token_;
  std::array<char, 16 * 1024> discard_{};
};

// Starts `count` threads that run `io` until it stops; nothing a handler throws ends one of them. False, with the
// system's text, when the system refuses a thread; those started stay in `threads` for the caller to stop.
tovix::Result<void> run_on_threads(asio::io_context& io, std::size_t count, const tovix::ThreadStarter& spawn,
                                   std::vector<std::thread>& threads) {
  for (std::size_t i = 0; i < count; ++i) {
    auto thread = tovix::start_thread(spawn, std::string(kThreadName), [&io] {
      while (true) {
        try {
          io.run();
          return;
        } catch (const std::exception& e) {
          log_failure("lan-upload handler failed", e.what());
        }
      }
    });
    if (!thread) return tovix::fail("lan_spawn_failed", thread.error().message);
    threads.push_back(std::move(*thread));
  }
  return {};
}

}  // namespace

struct LanUploadServer::Impl {
  asio::io_context io;
  asio::strand<asio::io_context::executor_type> accept_strand = asio::make_strand(io);
  tcp::acceptor acceptor{accept_strand};
  std::unique_ptr<tovix::net::AcceptLoop> accepting;  // on the accept strand
  std::shared_ptr<Shared> shared;
  std::vector<std::thread> threads;         // the I/O threads
  std::vector<std::thread> upload_threads;  // run shared->uploads
  std::uint16_t port = 0;

  // Ends both thread sets: the I/O threads at once, the upload threads once the uploads under way are done.
  void end_threads() {
    io.stop();
    for (auto& thread : threads) thread.join();
    threads.clear();
    shared->uploads_work.reset();
    for (auto& thread : upload_threads) thread.join();
    upload_threads.clear();
  }

  // At a bound the connection that has gone longest without progress makes room, a stranger's before the
  // phone's, and never the phone's for a stranger; when there is none the newcomer is closed at once rather than
  // queued behind slow clients.
  void admit(tcp::socket socket) {
    beast::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;
    std::string address = peer.address().to_string();
    const bool trusted = shared->trusted.trusted(address, *shared->state);
    auto connection = std::make_shared<Connection>(std::move(socket), shared, address);
    auto place = shared->connections->admit(address, trusted, [weak = std::weak_ptr<Connection>(connection)] {
      if (auto live = weak.lock()) live->close_for_room();
    });
    if (place) connection->start(std::move(place));
  }
};

LanUploadServer::LanUploadServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LanUploadServer::~LanUploadServer() { stop(); }

tovix::Result<std::unique_ptr<LanUploadServer>> LanUploadServer::start(std::shared_ptr<LanUploadState> state,
                                                                       LanServerHooks hooks, const std::string& address,
                                                                       std::uint16_t port, LanServerLimits limits) {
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
  const tovix::ThreadStarter spawn = tovix::or_spawn_named(hooks.spawn);
  impl->shared = std::make_shared<Shared>(std::move(state), std::move(hooks), limits);
  impl->accepting = std::make_unique<tovix::net::AcceptLoop>(
      impl->acceptor,
      tovix::net::AcceptOptions{
          .pause = limits.accept_pause,
          .log_target = std::string(kLogTarget),
          .socket_executor = [raw = impl.get()] { return asio::any_io_executor(asio::make_strand(raw->io)); }},
      [raw = impl.get()](tcp::socket socket) { raw->admit(std::move(socket)); },
      [](const beast::error_code& ec) { log_failure("lan-upload accepting failed", ec.message()); });
  asio::post(impl->accept_strand, [raw = impl.get()] { raw->accepting->start(); });
  // Reserved first, so that a started thread is never dropped unjoined by a vector that fails to grow.
  const std::size_t io_threads = std::max<std::size_t>(1, limits.io_threads);
  const std::size_t upload_threads = std::max<std::size_t>(1, limits.upload_threads);
  impl->threads.reserve(io_threads);
  impl->upload_threads.reserve(upload_threads);
  auto started = run_on_threads(impl->shared->uploads, upload_threads, spawn, impl->upload_threads);
  if (started) started = run_on_threads(impl->io, io_threads, spawn, impl->threads);
  if (!started) {
    impl->end_threads();
    impl->acceptor.close(ec);
    return std::unexpected(started.error());
  }
  // Recorded only now: a port in the state means a server that answers.
  impl->shared->state->set_port(impl->port);
  return std::unique_ptr<LanUploadServer>(new LanUploadServer(std::move(impl)));
}

void LanUploadServer::stop() {
  if (!impl_ || impl_->threads.empty()) return;
  impl_->end_threads();
  // A listener left open would still take phones' connections into its backlog, unanswered.
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
  for (const auto& share : {impl_->shared->bodies, impl_->shared->downloads}) share->drop_waiters();
}

std::uint16_t LanUploadServer::port() const { return impl_->port; }

}  // namespace tovix_lib::lan_upload

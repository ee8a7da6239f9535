// The LAN upload server over real loopback connections: every route, the tokens' lifetime, the trusted phone's
// secret, the body limit, Expect: 100-continue, the events in order, and slow clients that must not stop it; then
// the program's own uploader, taking a phone's picture into the fake cloud service's base maps.

#include "basemaps/lan_server.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "basemaps/lan_phone_page.hpp"
#include "basemaps/lan_upload.hpp"
#include "testing/app_fixture.hpp"
#include "testing/basemap_desktop.hpp"
#include "testing/pictures.hpp"
#include "tovix/base/testing/eventually.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/named_thread.hpp"

namespace tovix_lib::lan_upload {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// One response as the tests compare it. A status of 0 means that no whole response could be read,
// and the body then holds the error's text, so a failed expectation on the body shows what went
// wrong.
struct Answer {
  unsigned status = 0;
  std::string body;
  std::string content_type;
  std::string disposition;
};

// A plain client: writes the raw request (in a thread of its own, as the server may answer before the body is
// sent), then reads one response. Reads give up after five seconds.
Answer exchange(std::uint16_t port, std::string raw) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  timeval tv{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The writer borrows the socket, so it is declared after it: at the end of the function the
  // thread is joined before the socket goes away. Its error is dropped because a server that has
  // already refused the upload may close while the rest is still being sent; what counts is the
  // answer read below.
  std::jthread writer([&socket, raw = std::move(raw)] {
    beast::error_code ignored;
    asio::write(socket, asio::buffer(raw), ignored);
  });
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Beast stops reading a response body at 8 MiB unless told otherwise; the higher bound keeps
  // this client's own limit from being taken for a failure of the server.
  parser.body_limit(64 * 1024 * 1024);
  beast::error_code ec;
  http::read(socket, buffer, parser, ec);
  // No HTTP response has status 0, so a failed read cannot pass for an answer in a test that
  // checks the status.
  if (ec) return {0, ec.message(), "", ""};
  auto& res = parser.get();
  return {res.result_int(), res.body(), std::string(res[http::field::content_type]),
          std::string(res[http::field::content_disposition])};
}

// Builds a whole HTTP/1.1 request as text. Each header in `extra` must bring its own line end,
// since it is pasted in before the blank line. A POST with the body "img" gets "Content-Length:
// 3", while a GET without a body gets no length at all.
std::string request(std::string_view method, std::string_view target, std::string_view extra = "",
                    std::string_view body = "") {
  std::string raw = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  raw += std::string(extra);
  // A POST states its length even when it is 0, so an upload without a body is still framed
  // explicitly.
  if (!body.empty() || method == "POST") raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  raw += "Connection: close\r\n\r\n";
  raw += body;
  return raw;
}

// A server on a free loopback port, with hooks that write down what it asks of the program. The
// hooks run on the server's threads, hence the lock around the recorded lists. The tests change
// the secret, the APK path and the upload error between requests, never while one is being served.
class LanServer : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_ = std::make_shared<tovix::FakeClock>();
    state_ = std::make_shared<LanUploadState>(clock_);
    // The token's lifetime counts from here on the fake clock, which moves when a test advances
    // it; real time spent in a test does not age the token.
    state_->issue("live-token");
    LanServerHooks hooks{
        .emit_event =
            [this](std::string payload) {
              std::lock_guard lock(lock_);
              events_.push_back(std::move(payload));
            },
        .notify_if_replaced =
            [this](std::string_view code) {
              std::lock_guard lock(lock_);
              events_.push_back("notify " + std::string(code));
            },
        .trusted_secret = [this] { return secret_; },
        .apk_path = [this] { return apk_; },
        .upload = [this](const PhoneUpload& upload) -> tovix::Result<UploadedBaseMap> {
          // Stands in for the base maps. With an error set it fails before recording, so
          // `uploads_` holds successes alone. The id comes from the count after the push: the
          // first upload is "bm-1", the second "bm-2".
          std::lock_guard lock(lock_);
          if (!upload_error_.empty()) return tovix::fail(upload_error_);
          uploads_.push_back(upload);
          const std::string id = "bm-" + std::to_string(uploads_.size());
          return UploadedBaseMap{id, R"({"id":")" + id + R"(","name":"x"})"};
        },
    };
    // Port 0 lets the system choose a free port, so test runs side by side do not collide; the
    // tests then ask the server for the number it got.
    server_ = LanUploadServer::start(state_, std::move(hooks), "127.0.0.1", 0).value();
  }

  // Hands out a copy made under the lock, so a test can look through it while a server thread adds
  // more.
  std::vector<std::string> events() {
    std::lock_guard lock(lock_);
    return events_;
  }
  std::vector<PhoneUpload> uploads() {
    std::lock_guard lock(lock_);
    return uploads_;
  }
  Answer send(std::string raw) { return exchange(server_->port(), std::move(raw)); }

  std::shared_ptr<tovix::FakeClock> clock_;
  std::shared_ptr<LanUploadState> state_;
  std::mutex lock_;
  std::vector<std::string> events_;
  std::vector<PhoneUpload> uploads_;
  std::optional<std::string> secret_;
  std::optional<std::filesystem::path> apk_;
  std::string upload_error_;
  // Declared last and so destroyed first: the hooks hold `this` and use the members above, which
  // must outlive the server that calls them.
  std::unique_ptr<LanUploadServer> server_;
};

// The port asked for was 0, so equality here means that the state holds the number really bound
// and not the one requested.
TEST_F(LanServer, RecordsTheBoundPortInTheState) { EXPECT_EQ(state_->port(), server_->port()); }

TEST_F(LanServer, RoutesByMethodAndExactPath) {
  struct Case {
    std::string method, target;
    unsigned status;
    std::string body;
  };
  const std::string denied = R"({"ok":false,"code":"lan_token_invalid"})";
  // The near misses matter most: a doubled slash, another case in the path, the parameter or the
  // token, and HEAD where GET would be served are all refused. In "?t&t=live-token" the bare "t"
  // does not count as an empty token; the later one with a value admits the request.
  const std::vector<Case> cases{
      {"GET", "/?t=abc", 200, std::string(phone_page())},
      {"GET", "/index.html", 404, ""},
      {"GET", "//", 404, ""},
      {"HEAD", "/", 404, ""},
      {"PUT", "/api/upload", 404, ""},
      {"GET", "/api/upload", 404, ""},
      {"POST", "/api/ping?t=live-token", 404, ""},
      {"GET", "/API/PING?t=live-token", 404, ""},
      {"GET", "/favicon.ico", 204, ""},
      {"GET", "/api/ping", 401, denied},
      {"GET", "/api/ping?t=", 401, denied},
      {"GET", "/api/ping?t=LIVE-TOKEN", 401, denied},
      {"GET", "/api/ping?T=live-token", 401, denied},
      {"GET", "/api/ping?t&t=live-token", 200, R"({"ok":true})"},
      {"POST", "/api/upload", 401, denied},
      {"POST", "/api/upload?t=nope&s=", 401, denied},
      {"GET", "/app/tovix.apk", 404, R"({"ok":false,"code":"apk_unavailable"})"},
  };
  for (const Case& c : cases) {
    const Answer answer = send(request(c.method, c.target));
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.target;
    EXPECT_EQ(answer.body, c.body) << c.method << " " << c.target;
    // The page is told apart by its query: "/?t=abc" is the one target here that starts with "/?".
    // Other answers, such as the plain 404s, have their status and body checked but not their
    // content type.
    const bool page = c.status == 200 && c.target.starts_with("/?");
    const bool json = c.status == 401 || (c.status == 200 && c.target.starts_with("/api"));
    if (page) {
      EXPECT_EQ(answer.content_type, "text/html; charset=utf-8");
    } else if (json) {
      EXPECT_EQ(answer.content_type, "application/json");
    }
  }
  // Seventeen requests leave a single event, from the one ping that was admitted. Refused pings
  // and uploads, and the page itself, tell the desktop nothing.
  EXPECT_EQ(events(), std::vector<std::string>{R"({"phase":"connected","token":"live-token"})"});
}

// The lifetime is 900 seconds with its end excluded: at 899 the ping is admitted, one second later
// it is not. The ping at 899 does not renew the token either, or the next one would still pass.
TEST_F(LanServer, ATokenAdmitsUntilItsLifetimeEnds) {
  clock_->advance(std::chrono::seconds(899));
  EXPECT_EQ(send(request("GET", "/api/ping?t=live-token")).status, 200u);
  clock_->advance(std::chrono::seconds(1));
  EXPECT_EQ(send(request("GET", "/api/ping?t=live-token")).status, 401u);
  EXPECT_EQ(send(request("POST", "/api/upload?t=live-token", "", "img")).status, 401u);
  // The one event is the first ping's "connected"; the two requests after the expiry add none.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(LanServer, AnUploadByTokenGoesToTheBaseMapsWithItsEventsInOrder) {
  // The name is given in both spellings of a space, "%20" and "+", and both must decode:
  // "My%20Shot+1.PNG" becomes "My Shot 1.PNG", the extension's case kept. The language is not
  // simply the first or the heaviest: zh-CN comes last with 0.8, behind en-US, and is still the
  // one passed on.
  const Answer answer = send(request("POST", "/api/upload?t=live-token&name=My%20Shot+1.PNG",
                                     "Accept-Language: en-US,en;q=0.9,zh-CN;q=0.8\r\n", "picture"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, R"({"ok":true,"id":"bm-1"})");
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].bytes, "picture");
  EXPECT_EQ(uploads()[0].file_name, "My Shot 1.PNG");
  EXPECT_EQ(uploads()[0].source, "mobile_qr");
  EXPECT_EQ(uploads()[0].language, "zh-CN");
  EXPECT_EQ(
      events(),
      (std::vector<std::string>{
          R"({"phase":"uploading","token":"live-token","filename":"My Shot 1.PNG"})",
          R"({"phase":"done","token":"live-token","filename":"My Shot 1.PNG","basemap":{"id":"bm-1","name":"x"}})"}));

  // Neither a name nor an Accept-Language header: the upload goes on with the defaults,
  // "screenshot.jpg" and "en-US".
  send(request("POST", "/api/upload?t=live-token", "", "b"));
  EXPECT_EQ(uploads().at(1).file_name, "screenshot.jpg");
  EXPECT_EQ(uploads().at(1).language, "en-US");
}

// A secret admits when a trusted phone is known and the two match exactly. Before one is known
// even the right text gets 401; afterwards a last letter in the other case, or an empty "s", gets
// the same.
TEST_F(LanServer, TheTrustedPhonesExactSecretAdmitsWithAnEmptyEventToken) {
  const std::string secret = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(send(request("POST", "/api/upload?s=" + secret, "", "x")).status, 401u) << "no trusted phone";
  secret_ = secret;
  EXPECT_EQ(send(request("POST", "/api/upload?s=0123456789abcdef0123456789abcdeF", "", "x")).status, 401u);
  EXPECT_EQ(send(request("POST", "/api/upload?t=bad&s=", "", "x")).status, 401u);
  EXPECT_TRUE(events().empty());
  // The wrong "t" does no harm beside a right secret, and it is not echoed: the event's token is
  // empty instead of "bad". An empty "name=" counts as given and stays empty, unlike a missing
  // one, which would become "screenshot.jpg".
  EXPECT_EQ(send(request("POST", "/api/upload?t=bad&s=" + secret + "&name=", "", "x")).status, 200u);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].source, "mobile_app");
  EXPECT_EQ(uploads()[0].file_name, "");
  EXPECT_EQ(events().at(0), R"({"phase":"uploading","token":"","filename":""})");
}

TEST_F(LanServer, TheBodyLimitIsThirtyMebibytes) {
  // The limit itself is still allowed: a body of exactly kMaxUploadBytes passes and one byte more
  // is refused.
  const std::string at_limit(kMaxUploadBytes, 'a');
  EXPECT_EQ(send(request("POST", "/api/upload?t=live-token", "", at_limit)).status, 200u);
  ASSERT_EQ(uploads().size(), 1u);
  EXPECT_EQ(uploads()[0].bytes.size(), kMaxUploadBytes);

  const Answer over = send(request("POST", "/api/upload?t=live-token", "", at_limit + "b"));
  EXPECT_EQ(over.status, 400u);
  EXPECT_EQ(over.body, R"({"ok":false,"code":"basemap_too_large"})");
  // Sent in chunks, the size is known only while reading.
  std::string chunked = "POST /api/upload?t=live-token HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Each chunk is just over half the limit, so the first fits and the second takes the sum past
  // it. No single chunk is too large; the server has to keep a running total to notice.
  for (int i = 0; i < 2; ++i)
    chunked += fmt::format("{:x}\r\n{}\r\n", kMaxUploadBytes / 2 + 1, std::string(kMaxUploadBytes / 2 + 1, 'c'));
  chunked += "0\r\n\r\n";
  EXPECT_EQ(send(chunked).body, R"({"ok":false,"code":"basemap_too_large"})");
  EXPECT_EQ(uploads().size(), 1u);
  const auto seen = events();
  // Two events for each of the three uploads: uploading and done for the one at the limit, then
  // uploading and error for each of the two beyond it. Entries 2 and 3 show that a body announced
  // as too large still gets its "uploading" before the error.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[2], R"({"phase":"uploading","token":"live-token","filename":"screenshot.jpg"})");
  EXPECT_EQ(seen[3], R"({"phase":"error","token":"live-token","code":"basemap_too_large"})");
}

TEST_F(LanServer, ExpectContinueIsAnsweredOnlyAfterAdmission) {
  // A bad token: 401 straight away, no interim answer (the first response read is the final one).
  auto refused = send(
      "POST /api/upload?t=bad HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  // The five announced bytes are never sent, so the refusal has to come from the head alone; a
  // server that waited for the body first would not answer.
  EXPECT_EQ(refused.status, 401u);
  EXPECT_TRUE(events().empty());

  // A live token: 100 first, then the body is read.
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  timeval tv{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  asio::write(
      socket,
      asio::buffer(std::string(
          "POST /api/upload?t=live-token HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n")));
  // One buffer serves both reads: whatever the first takes from the socket beyond the interim
  // answer stays in it for the second.
  beast::flat_buffer buffer;
  http::response<http::empty_body> interim;
  http::read(socket, buffer, interim);
  EXPECT_EQ(interim.result(), http::status::continue_);
  // The body leaves here once the 100 has been read, so a server that held its interim answer back
  // until the body came would leave both sides waiting.
  asio::write(socket, asio::buffer(std::string("hello")));
  http::response<http::string_body> final_answer;
  http::read(socket, buffer, final_answer);
  EXPECT_EQ(final_answer.result_int(), 200u);
  EXPECT_EQ(uploads().at(0).bytes, "hello");
}

// The notice comes between the two events: the hook receives the failure's code before the page
// hears of the error. All three are recorded by the time the phone has its answer, so the test can
// compare them without waiting.
TEST_F(LanServer, AFailedUploadTellsTheSessionNoticeThenAnswersItsCode) {
  upload_error_ = "desktop_session_replaced";
  const Answer answer = send(request("POST", "/api/upload?t=live-token&name=a.png", "", "x"));
  EXPECT_EQ(answer.status, 400u);
  EXPECT_EQ(answer.body, R"({"ok":false,"code":"desktop_session_replaced"})");
  EXPECT_EQ(events(),
            (std::vector<std::string>{R"({"phase":"uploading","token":"live-token","filename":"a.png"})",
                                      "notify desktop_session_replaced",
                                      R"({"phase":"error","token":"live-token","code":"desktop_session_replaced"})"}));
}

TEST_F(LanServer, TheApkDownloadHasItsFixedName) {
  testing::TempDir dir;
  apk_ = dir.path() / "whatever-name.apk";
  // The stream is a temporary, closed at the end of this statement, so the whole file is on disk
  // before the server is asked for it.
  std::ofstream(*apk_, std::ios::binary) << std::string("PK\x03\x04rest", 8);
  const Answer answer = send(request("GET", "/app/tovix.apk"));
  EXPECT_EQ(answer.status, 200u);
  EXPECT_EQ(answer.body, std::string("PK\x03\x04rest", 8));
  EXPECT_EQ(answer.content_type, "application/vnd.android.package-archive");
  // The name offered to the phone does not come from the file on disk, which is called
  // "whatever-name.apk" here.
  EXPECT_EQ(answer.disposition, R"(attachment; filename="tovix-0.1.0.apk")");
}

TEST(LanServerLimits, AHeadThatDoesNotArriveInTimeEndsTheConnection) {
  auto state = std::make_shared<LanUploadState>();
  auto server = LanUploadServer::start(state, {}, "127.0.0.1", 0, {.header_timeout = std::chrono::milliseconds(200)});
  ASSERT_TRUE(server);
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), (*server)->port()));
  timeval tv{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The head breaks off inside a header's name and nothing follows, so the 200 ms for the head
  // must run out. The hooks are left empty, as this connection never gets as far as needing one.
  asio::write(socket, asio::buffer(std::string("GET / HTTP/1.1\r\nHost")));
  std::array<char, 64> buffer{};
  beast::error_code ec;
  // The end of stream, not the receive time-out above: the server ended the connection.
  socket.read_some(asio::buffer(buffer), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST(LanServerLimits, ANewcomerBeyondTheBoundClosesTheStalestAndServingGoesOn) {
  auto state = std::make_shared<LanUploadState>();
  auto server = LanUploadServer::start(state, {}, "127.0.0.1", 0, {.max_connections = 4});
  ASSERT_TRUE(server);
  const auto port = (*server)->port();
  asio::io_context io;
  std::vector<tcp::socket> held;
  // The sockets connect one after another, which makes the front one the stalest. None sends a
  // byte, so no request of theirs is under way when the bound of 4 is reached.
  for (int i = 0; i < 4; ++i) held.emplace_back(io).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The fifth is served: the stalest of the four, silent since it came, makes room for it.
  EXPECT_EQ(exchange(port, request("GET", "/favicon.ico")).status, 204u);
  char byte = 0;
  beast::error_code ec;
  held.front().read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof) << "the stalest was closed";
  held.clear();
  // The server learns of the closed sockets in its own time, so the request is repeated until it
  // is served instead of being judged on one try.
  EXPECT_TRUE(tovix::eventually([&] { return exchange(port, request("GET", "/favicon.ico")).status == 204u; }));
}

// This process's threads that carry the server's name, as far as the system keeps it.
int lan_threads() {
  int named = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    // A thread may end between the listing and this open. The read then fails, the name stays
    // empty and the thread is not counted.
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // Linux keeps 15 characters of a thread's name, so the 16 of "tovix-lan-upload" lose their
    // last letter here.
    named += name == "tovix-lan-uploa";
  }
  return named;
}

TEST(LanServerThreads, ARefusedThreadStopsThoseStartedAndLeavesNoPortRecorded) {
  // Four and eight make twelve threads, and the loop refuses each of them in turn. With `refused`
  // at 5, four threads have really started by the time the fifth throws, and those four must be
  // ended again.
  const LanServerLimits limits{.io_threads = 4, .upload_threads = 8};
  for (int refused = 1; refused <= 12; ++refused) {
    SCOPED_TRACE(refused);
    auto state = std::make_shared<LanUploadState>();
    int asked = 0;
    LanServerHooks hooks;
    hooks.spawn = [&](std::string name, std::function<void()> body) {
      EXPECT_EQ(name, "tovix-lan-upload");
      if (++asked == refused) throw std::system_error(EAGAIN, std::generic_category(), "thread refused");
      return tovix::spawn_named(std::move(name), std::move(body));
    };
    auto server = LanUploadServer::start(state, std::move(hooks), "127.0.0.1", 0, limits);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error().code, "lan_spawn_failed");
    EXPECT_NE(server.error().message.find("thread refused"), std::string::npos) << server.error().message;
    EXPECT_EQ(state->port(), std::nullopt) << "no port, so the commands say lan_server_unavailable";
    // Counted once, without waiting: a failed start has to have ended and joined its threads
    // before it returns.
    EXPECT_EQ(lan_threads(), 0);
  }
  // Given every thread it asks for, it serves, each of its threads named.
  auto state = std::make_shared<LanUploadState>();
  auto server = LanUploadServer::start(state, {}, "127.0.0.1", 0, limits).value();
  EXPECT_EQ(state->port(), server->port());
  EXPECT_TRUE(tovix::eventually([] { return lan_threads() == 12; }))
      << lan_threads();  // each names itself as it starts
  EXPECT_EQ(exchange(server->port(), request("GET", "/favicon.ico")).status, 204u);
  // The stop joins its threads before it returns, so the count right after it is 0 with no
  // waiting.
  server->stop();
  EXPECT_EQ(lan_threads(), 0);
}

TEST_F(LanServer, IdleAndSlowClientsDoNotStopItServing) {
  // Clients that connect and send half a head, and hold on (fewer than one address may keep open; beyond that,
  // see the attack tests).
  asio::io_context io;
  std::vector<tcp::socket> slow;
  // Thirty connections that each send the 11 bytes "GET /api/pi" and then stay silent. The vector
  // keeps them open until the test ends, so the request below is served beside them, not after
  // them.
  for (int i = 0; i < 30; ++i) {
    slow.emplace_back(io).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    asio::write(slow.back(), asio::buffer(std::string("GET /api/pi")));
  }
  EXPECT_EQ(send(request("GET", "/favicon.ico")).status, 204u);
}

// The server with the program's uploader and its cloud client, signed in anonymously to the fake cloud service.
class LanCloudUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The uploader works through this client, so its session has to exist before a phone's first
    // upload arrives.
    ASSERT_TRUE(desktop_.api->create_anonymous_session("en-US"));
    state_->issue("live-token");
    LanServerHooks hooks{.emit_event =
                             [this](const std::string& payload) {
                               std::lock_guard lock(lock_);
                               // Parsed on arrival, so the tests compare events by content and the
                               // order of their keys does not matter.
                               events_.push_back(nlohmann::json::parse(payload));
                             },
                         .notify_if_replaced = {},
                         .trusted_secret = {},
                         .apk_path = {},
                         .upload = cloud_uploader(desktop_.api)};
    server_ = LanUploadServer::start(state_, std::move(hooks), "127.0.0.1", 0).value();
  }

  // The name goes into the query as it stands; one with spaces or "&" would have to be
  // percent-encoded by the caller.
  Answer post(std::string_view name, std::string_view body) {
    return exchange(server_->port(), request("POST", fmt::format("/api/upload?t=live-token&name={}", name), "", body));
  }
  nlohmann::json events() {
    std::lock_guard lock(lock_);
    return events_;
  }
  // Asks the fake service itself, past the desktop's client, so the tests see what was really
  // stored and not what the client believes.
  nlohmann::json maps() { return cloud_.control("GET", "/_control/basemaps", nullptr).at("maps"); }

  tovix::testing::FakeCloud cloud_;
  testing::TempDir dir_;
  // Built from the cloud and the folder, so it must stay below them; the server comes last, so
  // that it goes before everything its hooks use.
  testing::BaseMapDesktop desktop_{cloud_, dir_.path()};
  std::shared_ptr<LanUploadState> state_ = std::make_shared<LanUploadState>();
  std::mutex lock_;
  nlohmann::json events_ = nlohmann::json::array();
  std::unique_ptr<LanUploadServer> server_;
};

TEST_F(LanCloudUpload, APhonesPngBecomesABaseMapInTheCloud) {
  const Answer answer = post("shot.png", testing::encode_png(testing::photo_like(80, 60, false)));
  ASSERT_EQ(answer.status, 200u) << answer.body;
  const std::string id = nlohmann::json::parse(answer.body).at("id");
  // An ordered object keeps "ok" before "id", as the server writes them. The plain json type sorts
  // its keys and would put "id" first, and the texts would differ.
  EXPECT_EQ(answer.body, nlohmann::ordered_json({{"ok", true}, {"id", id}}).dump());

  const auto stored = maps();
  ASSERT_EQ(stored.size(), 1u) << stored.dump();
  EXPECT_EQ(stored[0].at("id"), id);
  EXPECT_EQ(stored[0].at("source"), "mobile_qr");
  // The phone sent "shot.png", yet the map is stored under a .jpg name: the uploader changes the
  // extension.
  EXPECT_EQ(stored[0].at("originalFilename"), "shot.jpg");
  for (const auto& request : cloud_.log()) EXPECT_TRUE(request.at("problems").empty()) << request.dump();

  // The "done" event carries the created map's whole detail record.
  const auto done = events().back();
  EXPECT_EQ(done.at("phase"), "done");
  const auto& basemap = done.at("basemap");
  EXPECT_EQ(basemap.at("id"), id);
  EXPECT_EQ(basemap.at("width"), 80);
  EXPECT_EQ(basemap.at("height"), 60);
  EXPECT_TRUE(basemap.at("downloadUrl").is_string()) << basemap.dump();
}

// A 0-byte file chosen on the phone, in each way a body can say it is empty, on one kept-alive connection: each is
// answered with the routine's own code, and the connection serves the next request.
TEST_F(LanCloudUpload, AnEmptyBodyIsRefusedAsAnEmptyFileWhateverItsFraming) {
  asio::io_context io;
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
  timeval tv{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // Shared by all rounds, like the socket: bytes read ahead of one answer belong to the next.
  beast::flat_buffer buffer;
  const std::string head = "POST /api/upload?t=live-token&name=e.png HTTP/1.1\r\nHost: pc\r\n";
  const std::vector<std::pair<std::string, std::string>> framings{
      {"announced as 0", head + "Content-Length: 0\r\n\r\n"},
      {"no length at all", head + "\r\n"},
      {"a zero chunk first", head + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"0 after 100 Continue", head + "Content-Length: 0\r\nExpect: 100-continue\r\n\r\n"},
  };
  const std::string refused = R"({"ok":false,"code":"basemap_empty_file"})";
  for (const auto& [what, raw] : framings) {
    beast::error_code ec;
    asio::write(socket, asio::buffer(raw), ec);
    ASSERT_FALSE(ec) << what << ": " << ec.message();
    http::response<http::string_body> answer;
    http::read(socket, buffer, answer, ec);
    // The server may send 100 first or refuse at once, and both are accepted. The second read gets
    // a fresh message, because reading into the old one would add the final answer's fields to
    // those of the interim.
    if (!ec && answer.result() == http::status::continue_) http::read(socket, buffer, answer = {}, ec);
    ASSERT_FALSE(ec) << what << ": " << ec.message();
    EXPECT_EQ(answer.result_int(), 400u) << what;
    EXPECT_EQ(answer.body(), refused) << what;
    const auto seen = events();
    ASSERT_GE(seen.size(), 2u) << what;
    EXPECT_EQ(seen[seen.size() - 2],
              (nlohmann::json{{"phase", "uploading"}, {"token", "live-token"}, {"filename", "e.png"}}))
        << what;
    EXPECT_EQ(seen.back(), (nlohmann::json{{"phase", "error"}, {"token", "live-token"}, {"code", "basemap_empty_file"}}))
        << what;
  }
  // Exactly two events for each framing, eight in all: no round reported anything twice, and none
  // left something behind for the next.
  EXPECT_EQ(events().size(), 2 * framings.size());
  EXPECT_EQ(maps(), nlohmann::json::array());
}

TEST_F(LanCloudUpload, AFailuresCodeReachesThePhoneUnchanged) {
  const std::string png = testing::encode_png(testing::photo_like(16, 16, false));
  struct Case {
    std::string what;
    nlohmann::json script;  // null: no scripted answer
    std::string body;
    std::string code;
  };
  // One failure comes from the cloud service and one from the picture itself. The phone gets
  // status 400 for both, even where the service said 403; what tells them apart is the code,
  // passed on as it came.
  const std::vector<Case> cases{
      {"the service refuses the session",
       {{"method", "POST"},
        {"path", "/basemaps/upload-sessions"},
        {"status", 403},
        {"bodyJson", {{"error", {{"code", "basemap_quota_exceeded"}, {"message", "full"}}}}}},
       png,
       "basemap_quota_exceeded"},
      {"the body is no picture", nullptr, "not a picture", "basemap_unreadable_image"},
  };
  for (const auto& c : cases) {
    if (!c.script.is_null()) cloud_.script(c.script);
    const Answer answer = post("shot.png", c.body);
    EXPECT_EQ(answer.status, 400u) << c.what;
    EXPECT_EQ(answer.body, nlohmann::ordered_json({{"ok", false}, {"code", c.code}}).dump()) << c.what;
    EXPECT_EQ(events().back(), (nlohmann::json{{"phase", "error"}, {"token", "live-token"}, {"code", c.code}}))
        << c.what;
  }
  // Neither failure leaves a half-made map behind in the cloud.
  EXPECT_EQ(maps(), nlohmann::json::array());
}

}  // namespace
}  // namespace tovix_lib::lan_upload

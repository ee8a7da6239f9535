// The installer download against a raw loopback server that plays each answer byte by byte: progress, the size
// and digest checks, a body cut short, a stalled line, a slow one, and a redirect to another origin.

#include "tovix/core/api/app_update_download.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tovix/core/testing/loopback_listener.hpp"

#include "tovix/core/api/session.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api::app_update {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One scripted answer: pieces of raw bytes, each followed by a pause; then the connection closes, or is held
// open without another byte until the server ends (a stalled line).
struct Answer {
  std::vector<std::pair<std::string, std::chrono::milliseconds>> pieces;
  bool hold = false;
};

// Answers each connection with the script stored for its path and records the request head, so a
// test can check afterwards what was sent. A path without a script gets a 404.
class RawServer {
 public:
  ~RawServer() { stopping_ = true; }
  std::string url(std::string_view path) const { return server_.url(path); }
  void on(std::string path, Answer answer) {
    std::lock_guard lock(lock_);
    answers_[std::move(path)] = std::move(answer);
  }
  // Returns a copy made under the lock, because the answering side may add a head at the same
  // time.
  std::vector<std::string> heads() {
    std::lock_guard lock(lock_);
    return heads_;
  }
  // Ends the connection being answered, a held one too.
  void cut() { ::shutdown(answering_.load(), SHUT_RDWR); }

 private:
  void answer(int fd) {
    // Published before the request is read, so cut() can reach the connection at every later
    // stage.
    answering_ = fd;
    std::string head;
    (void)testing::read_head(fd, head);
    // Takes the text between the first two spaces: in "GET /setup.exe HTTP/1.1" they stand at 3
    // and 14, which gives the 10 characters from position 4.
    const auto path = head.substr(head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
    Answer answer{{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", 0ms}}};
    {
      // The script is copied out under the lock, and the lock ends before the pauses, so on() and
      // heads() do not wait for a slow answer.
      std::lock_guard lock(lock_);
      heads_.push_back(head);
      if (auto found = answers_.find(path); found != answers_.end()) answer = found->second;
    }
    for (const auto& [bytes, pause] : answer.pieces) {
      (void)::write(fd, bytes.data(), bytes.size());
      std::this_thread::sleep_for(pause);  // the line's own pace, not a wait for an effect
    }
    char chunk[1024];
    // Blocks in read until the client closes its end or cut() shuts the connection down; bytes
    // that still arrive are dropped.
    while (answer.hold && !stopping_ && ::read(fd, chunk, sizeof chunk) > 0) {
    }
    // Cleared before the close, so a later cut() does not shut down a descriptor number the system
    // has given out again.
    answering_ = -1;
    ::close(fd);
  }

  std::atomic<int> answering_{-1};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;  // guards answers_ and heads_
  std::map<std::string, Answer> answers_;
  std::vector<std::string> heads_;
  testing::LoopbackServer server_{[this](int fd) { answer(fd); }};  // last: it ends before what it uses
};

// Without a content length, only the closing of the connection marks the end of the body.
std::string ok_head(std::optional<std::string> content_length) {
  return content_length
             ? fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", *content_length)
             : std::string("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
}
Answer body_answer(const std::string& body, std::optional<std::string> content_length) {
  return {{{ok_head(std::move(content_length)) + body, 0ms}}};
}

std::string payload(std::size_t size) {
  std::string bytes(size, '\0');
  // The pattern begins 0, 131, 11 and repeats every 251 bytes. That period does not divide 65,536,
  // so a full-size piece lost or swapped would change the content.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) % 251);
  return bytes;
}
std::string md5_of(const std::string& bytes);  // below, through a second path: the system's md5sum

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Records each progress call as received and total. The callback holds a pointer to this object,
// which must therefore outlive the download.
struct Progress {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  ProgressFn fn() {
    return [this](std::uint64_t received, std::uint64_t total) { calls.emplace_back(received, total); };
  }
};

// Gives each test its own temporary root, a scripted server and a progress record. The folder
// "private" is only named here, not made, because the download must create it itself.
class Download : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovix-download-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    dest = root / "private" / "Tovix-1.0-setup.exe";
  }
  void TearDown() override { fs::remove_all(root); }

  // The tests hand whole URLs to the download, so the API address given here only serves to build
  // the client. The request time-out can be shortened to show that it does not limit a download.
  std::shared_ptr<ApiClient> client(std::chrono::milliseconds request_timeout = 15s) {
    return ApiClient::build(
               "http://127.0.0.1:9/api/v1", {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
               std::make_unique<KeyringSessionStore>("s", std::make_shared<platform::FakeCredentialStore>()),
               HttpSettings{.user_agent = "Tovix-test", .request_timeout = request_timeout})
        .value();
  }
  ApiResult<void> fetch(const std::string& url, std::uint64_t size, std::string_view md5,
                        std::chrono::milliseconds stall = kDefaultStallTimeout) {
    // The temporary client lives until the end of this full expression, and so through the whole
    // download.
    return download_installer(*client(), url, dest, size, md5, progress.fn(), stall);
  }

  fs::path root;
  fs::path dest;
  RawServer server;
  Progress progress;
};

std::string md5_of(const std::string& bytes) {
  char pattern[] = "/tmp/tovix-md5-XXXXXX";
  const int fd = ::mkstemp(pattern);
  (void)::write(fd, bytes.data(), bytes.size());
  ::close(fd);
  // An MD5 digest is 16 bytes, printed as 32 lowercase hex digits at the start of the tool's
  // output; the file name after them is not read.
  std::string out(32, '\0');
  FILE* pipe = ::popen(fmt::format("md5sum {}", pattern).c_str(), "r");
  EXPECT_EQ(std::fread(out.data(), 1, 32, pipe), 32u);
  ::pclose(pipe);
  ::unlink(pattern);
  return out;
}

TEST_F(Download, StreamsIntoAPrivateFolderWithProgressAfterEveryPieceAndSendsNoApiHeader) {
  const std::string body = payload(200'000);
  server.on("/setup.exe", body_answer(body, std::to_string(body.size())));
  std::string md5 = md5_of(body);
  // The digest is given in upper case to show that the comparison ignores case.
  for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  ASSERT_TRUE(fetch(server.url("/setup.exe"), body.size(), md5));
  EXPECT_EQ(read_file(dest), body);
  struct stat info {};
  ASSERT_EQ(::stat(dest.parent_path().c_str(), &info), 0);
  // The folder must have exactly owner access, while for the file below it is enough that group
  // and others have none.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(dest.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0077, 0u);

  // 200,000 bytes need at least four pieces of 65,536, and the call with 0 before the first piece
  // makes five.
  ASSERT_GE(progress.calls.size(), 5u);  // at most 65,536 bytes a piece
  EXPECT_EQ(progress.calls.front(), (std::pair<std::uint64_t, std::uint64_t>{0, body.size()}));
  EXPECT_EQ(progress.calls.back().first, body.size());
  for (std::size_t i = 1; i < progress.calls.size(); ++i) {
    // Strictly rising counts show that no piece is empty or reported twice.
    EXPECT_GT(progress.calls[i].first, progress.calls[i - 1].first);
    EXPECT_LE(progress.calls[i].first - progress.calls[i - 1].first, 65'536u);
    EXPECT_EQ(progress.calls[i].second, body.size());
  }
  const auto head = server.heads().at(0);
  // The installer may lie on a foreign host, so neither the session nor the app's own headers may
  // go along.
  for (const char* header : {"Authorization", "X-Tovix", "Accept-Language"})
    EXPECT_EQ(head.find(header), std::string::npos) << head;
}

// Runs each failure through the same path and checks its code, its status and what is left on
// disk. Only the body cut short keeps its file; the mismatches delete it and the 404 never makes
// one.
TEST_F(Download, FailuresGiveTheirCodeAndAMismatchLeavesNoFile) {
  const std::string body = payload(1024);
  const std::string md5 = md5_of(body);
  struct Case {
    const char* name;
    Answer answer;
    std::uint64_t expected_size;
    std::string expected_md5;
    const char* code;
    std::optional<std::uint16_t> status;
    bool file_stays;
  };
  // In the first case 4096 bytes are announced and 1024 arrive before the close, so the transfer
  // itself fails. The extra byte comes without a content length, so the transfer ends normally
  // with 1025 bytes and the size check has to catch it.
  const std::vector<Case> cases{
      {"cut short", {{{ok_head("4096") + body, 0ms}}}, 4096, md5, "update_download_failed", std::nullopt, true},
      {"wrong digest", body_answer(body, "1024"), 1024, std::string(32, '0'), "update_md5_mismatch", std::nullopt,
       false},
      {"empty digest", body_answer(body, "1024"), 1024, "", "update_md5_mismatch", std::nullopt, false},
      {"one byte too many", body_answer(body + "x", std::nullopt), 1024, md5, "update_size_mismatch", std::nullopt,
       false},
      {"not found",
       {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 3\r\n\r\nno!", 0ms}}},
       1024,
       md5,
       "update_download_failed",
       404,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The download refuses a folder that already exists, so what an earlier case left must go
    // first.
    fs::remove_all(dest.parent_path());
    server.on("/setup.exe", c.answer);
    auto done = fetch(server.url("/setup.exe"), c.expected_size, c.expected_md5);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, c.code);
    EXPECT_EQ(done.error().status, c.status);
    EXPECT_EQ(fs::exists(dest), c.file_stays);
    if (!c.file_stays) {
      EXPECT_FALSE(fs::exists(dest.parent_path()));
    }
  }
}

TEST_F(Download, TheMismatchMessagesNameBothSides) {
  const std::string body = payload(10);
  server.on("/setup.exe", body_answer(body, "10"));
  // Ten bytes arrive where 11 are expected, and the size is compared before the digest, so the
  // correct digest plays no part.
  auto sized = fetch(server.url("/setup.exe"), 11, md5_of(body));
  ASSERT_FALSE(sized);
  EXPECT_EQ(sized.error().message, "expected 11, got 10");
  fs::remove_all(dest.parent_path());
  // Size 0 skips the size check and lets the digest check speak; its message repeats the expected
  // text as given.
  auto digested = fetch(server.url("/setup.exe"), 0, "ABC");
  ASSERT_FALSE(digested);
  EXPECT_EQ(digested.error().message, "expected ABC, got " + md5_of(body));
}

// An existing folder could have other access rights or contents, so creation fails and the file is
// never opened.
TEST_F(Download, AFolderThatAlreadyExistsIsNotWrittenInto) {
  fs::create_directories(dest.parent_path());
  server.on("/setup.exe", body_answer("abc", "3"));
  auto done = fetch(server.url("/setup.exe"), 3, md5_of("abc"));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "update_write_failed");
  EXPECT_FALSE(fs::exists(dest));
}

TEST_F(Download, TheTotalComesFromContentLengthElseFromTheExpectedSize) {
  const std::string body = payload(1024);
  struct Case {
    std::optional<std::string> content_length;
    std::uint64_t expected_size;
    std::uint64_t total;
  };
  // The first row shows the header winning over an unknown size, the second the expected size
  // filling in for a missing header, the third a total of 0 when neither is known.
  for (const auto& c : std::vector<Case>{{"+1024", 0, 1024}, {std::nullopt, 1024, 1024}, {std::nullopt, 0, 0}}) {
    SCOPED_TRACE(c.content_length.value_or("none"));
    fs::remove_all(dest.parent_path());
    progress.calls.clear();
    server.on("/setup.exe", body_answer(body, c.content_length));
    ASSERT_TRUE(fetch(server.url("/setup.exe"), c.expected_size, md5_of(body)));
    for (const auto& call : progress.calls) EXPECT_EQ(call.second, c.total);
  }
}

TEST(ContentLength, DigitsWithOnePlusElseNone) {
  // The largest 64-bit value, 18446744073709551615, is still read; one more overflows and gives
  // none. A leading space is refused as well.
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases{
      {"1024", 1024},
      {"+1024", 1024},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"12a", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"18446744073709551616", std::nullopt},
      {" 1", std::nullopt},
      {std::nullopt, std::nullopt}};
  for (const auto& [text, value] : cases) EXPECT_EQ(parse_content_length(text), value) << text.value_or("none");
}

TEST_F(Download, AStalledLineFailsAfterTheStallTimeOut) {
  // Announces 4096 bytes, sends ten and then holds the line, so only the stall time-out can end
  // the transfer. The empty digest is never compared.
  server.on("/setup.exe", {{{ok_head("4096") + "0123456789", 0ms}}, true});
  auto fetching = std::async(std::launch::async, [&] { return fetch(server.url("/setup.exe"), 4096, "", 300ms); });
  // The 20 seconds are a wide margin over the 300 ms stall time, so a slow machine does not fail
  // the test.
  const bool given_up = fetching.wait_for(20s) == std::future_status::ready;
  if (!given_up) server.cut();  // lets the test end all the same
  // Must come after the cut: on a line still held, get() would wait without end.
  auto done = fetching.get();
  EXPECT_TRUE(given_up) << "the stalled line was waited for beyond its stall time-out";
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "update_download_failed");
  EXPECT_EQ(done.error().message, "no data for 300 ms");
  EXPECT_TRUE(fs::exists(dest));  // cut short: it stays, and nothing starts it
}

TEST_F(Download, ASlowLineFinishesPastTheWholeRequestDeadline) {
  const std::string body = payload(5 * 1000);
  Answer slow;
  slow.pieces.push_back({ok_head(std::to_string(body.size())), 0ms});
  // Five pieces 400 ms apart put the last one about 1.6 s after the head: past the 1 s request
  // time-out, while each gap stays below the 3 s stall time-out.
  for (int i = 0; i < 5; ++i) slow.pieces.push_back({body.substr(static_cast<std::size_t>(i) * 1000, 1000), 400ms});
  server.on("/setup.exe", slow);
  auto done = download_installer(*client(1s), server.url("/setup.exe"), dest, body.size(), md5_of(body), progress.fn(),
                                 3s);
  ASSERT_TRUE(done) << done.error().code << " " << done.error().message.value_or("");
  EXPECT_EQ(read_file(dest), body);
}

TEST_F(Download, ARedirectToAnotherOriginIsFollowedAndTheBodyThereIsChecked) {
  RawServer storage;
  const std::string body = payload(3000);
  storage.on("/blob", body_answer(body, "3000"));
  server.on(
      "/setup.exe",
      {{{fmt::format("HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 5\r\n\r\nmoved", storage.url("/blob")),
         0ms}}});
  ASSERT_TRUE(fetch(server.url("/setup.exe"), 3000, md5_of(body)));
  EXPECT_EQ(read_file(dest), body);
  // The other server was asked exactly once, so the redirect was followed without a second
  // request.
  EXPECT_EQ(storage.heads().size(), 1u);
  // The first progress call already has the total 3000 and not the 5 of the redirect's own body,
  // so the redirect's head never reached the callback.
  EXPECT_EQ(progress.calls.front(), (std::pair<std::uint64_t, std::uint64_t>{0, 3000}));

  // The redirect leads to a body whose digest is wrong: nothing stays.
  fs::remove_all(dest.parent_path());
  // The first server still redirects here. With expected size 0 the four bytes pass the size step,
  // and the digest has to refuse them.
  storage.on("/blob", body_answer("evil", "4"));
  auto done = fetch(server.url("/setup.exe"), 0, md5_of(body));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "update_md5_mismatch");
  EXPECT_FALSE(fs::exists(dest.parent_path()));
}

TEST_F(Download, PlainHttpToAnotherHostIsRefusedBeforeAnythingIsSent) {
  auto done = fetch("http://192.0.2.1/setup.exe", 0, "");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, "update_download_failed");
  // No folder exists because the refusal comes before the head callback, the only place that
  // creates one.
  EXPECT_FALSE(fs::exists(dest.parent_path()));
}

}  // namespace
}  // namespace tovix::api::app_update

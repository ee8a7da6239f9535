// The window socket's gate and the asset server, against a real shell on 127.0.0.1.

#include <atomic>
#include <filesystem>

#include <gtest/gtest.h>

#include "tovix/shell/testing/harness.hpp"

namespace tovix::shell {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// One attempt to reach the handler. The handshake and the token are judged apart: target, host and
// origin decide whether the upgrade succeeds, and the token counts only on a socket that is
// already open, so a wrong token still has handshake_ok true.
struct Gate {
  const char* name;
  std::string target;  // "" for the right one
  std::string host;
  std::string origin;
  bool right_token;
  bool handshake_ok;
};

TEST(ShellTransport, OnlyTheRightHostOriginLabelAndTokenReachAHandler) {
  std::atomic<int> handled{0};
  RunningShell running([&](Shell& shell) {
    shell.on_command([&](Invocation&& call) {
      ++handled;
      call.reply.resolve("true");
      return true;
    });
  });
  const std::string host = running.host(), origin = running.origin();
  // Differs from the shell's own host in the port alone, so the rows using it show that the port
  // is compared too, not just the address.
  const std::string other_port_host = "127.0.0.1:" + std::to_string(running.shell().port() + 1);
  // Each row after the first spoils exactly one thing, so a failing row names the check that let
  // it through. Keep new rows to a single change.
  const std::vector<Gate> gates{
      {"right", "", host, origin, true, true},
      {"wrong token", "", host, origin, false, true},
      {"foreign origin", "", host, "http://evil.example", true, false},
      {"origin of another port", "", host, "http://" + other_port_host, true, false},
      {"no origin", "", host, "", true, false},
      {"host by name", "", "localhost:" + std::to_string(running.shell().port()), origin, true, false},
      {"host of another port", "", other_port_host, origin, true, false},
      {"unknown label", "/ipc?label=nobody", host, origin, true, false},
      {"no label", "/ipc", host, origin, true, false},
      {"label twice", "/ipc?label=main&label=spare", host, origin, true, false},
      {"other path", "/socket?label=main", host, origin, true, false},
  };
  for (const auto& gate : gates) {
    SCOPED_TRACE(gate.name);
    // One shell serves all the rows and the counter is never reset, so each row compares against
    // the count it started with.
    int before = handled.load();
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), gate.target.empty() ? "/ipc?label=main" : gate.target,
                                    gate.host, gate.origin, error);
    ASSERT_EQ(page != nullptr, gate.handshake_ok) << error.message();
    if (!page) continue;
    std::string token = running.shell().token();
    // Swaps the last digit for another valid one and keeps the length: a token ending in 0 now
    // ends in 1, any other ends in 0. The refusal is then for the value, not for the size or the
    // alphabet.
    if (!gate.right_token) token.back() = token.back() == '0' ? '1' : '0';
    page->send(token);
    // Sent without waiting for the token to be judged. After a wrong token this command is already
    // on its way, and it still must not reach the handler.
    page->send(R"({"id":1,"cmd":"anything","args":{}})");
    beast::error_code read_error;
    auto reply = page->read(read_error);
    if (gate.right_token) {
      EXPECT_EQ(reply.value_or(""), R"({"id":1,"ok":true,"result":true})");
      EXPECT_EQ(handled.load(), before + 1);
    } else {
      EXPECT_FALSE(reply) << *reply;
      EXPECT_EQ(read_error, websocket::error::closed);
      EXPECT_EQ(handled.load(), before);
    }
    page->close();
  }
}

TEST(ShellTransport, APageThatSendsNoTokenIsClosedAfterTheDeadline) {
  std::atomic<int> handled{0};
  // The comma counts the call before declining it, so even a command nobody answers would show in
  // the final count.
  RunningShell running([&](Shell& shell) { shell.on_command([&](Invocation&&) { return ++handled, false; }); });
  beast::error_code error;
  auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
  ASSERT_TRUE(page) << error.message();
  beast::error_code read_error;
  // The client sends nothing, so this read can end only when the shell closes the socket or the
  // connection fails; the next check tells the two apart.
  EXPECT_FALSE(page->read(read_error));
  EXPECT_EQ(read_error, websocket::error::closed);
  // The token's deadline closes with the policy's code; the socket's other limits with codes of their own.
  EXPECT_EQ(page->close_code(), websocket::close_code::policy_error);
  EXPECT_EQ(handled.load(), 0);
}

// The program lays markup of its own (the pages' settings) into the page's head each time it is served, to a client
// that takes Brotli too: the page then needs no round trip for it. Other files are served as they are.
TEST(ShellTransport, LaysThePageHeadIntoIndexHtmlAsItIsServed) {
  std::atomic<int> asked = 0;
  RunningShell running([](Shell&) {}, {"main"}, 100ms, 300ms, 10s,
                       [&] { return "<script>window.seen=" + std::to_string(++asked) + ";</script>"; });
  // The markup carries the number of times it was asked for, so the second load must show 2. A
  // page put together once and reused would still show 1.
  for (const int round : {1, 2}) {
    auto answer = http_fetch(running.shell().port(), "/index.html", running.host(),
                             {{http::field::accept_encoding, "gzip, br"}});
    const std::string& page = answer.body();
    const auto markup = page.find("<script>window.seen=" + std::to_string(round) + ";</script>");
    ASSERT_NE(markup, std::string::npos) << page;
    EXPECT_LT(markup, page.find("</head>"));
    // The stored Brotli bytes don't contain the markup, so the page goes out plain although the
    // client offers br. An absent field reads as empty here.
    EXPECT_EQ(answer[http::field::content_encoding], "");
    EXPECT_EQ(answer[http::field::cache_control], "no-store");
  }
  std::string body;
  EXPECT_EQ(http_get(running.shell().port(), "/bridge.js", running.host(), &body), 200);
  EXPECT_EQ(body.find("window.seen"), std::string::npos);
  // Still 2 after three requests: the script's load did not ask for the markup at all.
  EXPECT_EQ(asked.load(), 2);
}

TEST(ShellTransport, ServesEmbeddedAssetsDecompressedAndNothingElse) {
  RunningShell running([](Shell&) {});
  std::string body, type;
  EXPECT_EQ(http_get(running.shell().port(), "/index.html?label=main", running.host(), &body, &type), 200);
  EXPECT_NE(body.find("<script src=\"/bridge.js\">"), std::string::npos);
  EXPECT_EQ(type, "text/html; charset=utf-8");
  EXPECT_EQ(http_get(running.shell().port(), "/bridge.js", running.host(), &body, &type), 200);
  EXPECT_EQ(type, "text/javascript; charset=utf-8");
  EXPECT_NE(body.find("tovixBridge"), std::string::npos);
  // A path must match an asset's name exactly. Dot segments, doubled or trailing slashes and other
  // letter case are not tidied into a match; the query after index.html above is the one part left
  // out of the lookup.
  for (const char* missing : {"/nothing.js", "/../index.html", "/index.html/", "//index.html", "/INDEX.HTML"})
    EXPECT_EQ(http_get(running.shell().port(), missing, running.host()), 404) << missing;
  EXPECT_EQ(http_get(running.shell().port(), "/index.html", "evil.example"), 403);
}

TEST(ShellTransport, AFirstMessageLongerThanATokenIsRefusedUnread) {
  RunningShell running([](Shell&) {}, {"main"}, 100ms, 10s);
  beast::error_code error;
  auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
  ASSERT_TRUE(page) << error.message();
  // The right token with one digit too many, 65 characters in place of 64, so a check of the
  // leading part alone would wrongly let it in.
  page->send(running.shell().token() + "0");
  beast::error_code read_error;
  EXPECT_FALSE(page->read(read_error));
  ASSERT_EQ(read_error, websocket::error::closed);
  // This code shows that the length ended the socket; the token's deadline would have given
  // policy_error.
  EXPECT_EQ(page->close_code(), websocket::close_code::too_big);
}

TEST(ShellTransport, ANewSocketWaitingForItsTokenClosesTheOldestPastSixteen) {
  std::atomic<int> handled{0};
  RunningShell running(
      [&](Shell& shell) {
        shell.on_command([&](Invocation&& call) {
          ++handled;
          return call.reply.resolve("true");
        });
      },
      {"main"}, 100ms, 10s);
  // Opens a socket and leaves it waiting for its token. The check is an EXPECT because an ASSERT
  // cannot return from a lambda that yields a value.
  auto silent = [&] {
    beast::error_code error;
    auto page = PageClient::connect(running.shell().port(), "/ipc?label=main", running.host(), running.origin(), error);
    EXPECT_TRUE(page) << error.message();
    return page;
  };
  std::vector<std::unique_ptr<PageClient>> waiting;
  // Opened one after another, so the index is the order of age. The seventeenth is one past the
  // limit and costs waiting[0] its place.
  for (int i = 0; i < 17; ++i) waiting.push_back(silent());
  // Reads until the socket ends and accepts only try_again_later, so a socket closed by its
  // deadline doesn't pass for one that was pushed out.
  const auto turned_away = [](PageClient& page) {
    beast::error_code error;
    return !page.read(error) && error == websocket::error::closed &&
           page.close_code() == websocket::close_code::try_again_later;
  };
  EXPECT_TRUE(turned_away(*waiting[0]));
  // A real page still gets in; on its way it turns the next oldest away.
  auto page = PageClient::page(running);
  ASSERT_TRUE(page);
  page->send(R"({"id":1,"cmd":"anything"})");
  EXPECT_EQ(page->read(), R"({"id":1,"ok":true,"result":true})");
  // With waiting[0] gone, sixteen were left. The real page made seventeen until its token was
  // taken, so waiting[1] had to go.
  EXPECT_TRUE(turned_away(*waiting[1]));
  EXPECT_EQ(handled.load(), 1);
}

TEST(ShellTransport, SendsTheStoredBrotliBytesToClientsThatTakeThemAndLetsHashedFilesBeKept) {
  RunningShell running([](Shell&) {});
  const auto port = running.shell().port();
  const Asset* page = tovix::shell_fixture::assets().find("/index.html");
  const Asset* style = tovix::shell_fixture::assets().find("/assets/fixture-3f9a1c2b.css");
  ASSERT_TRUE(page && style);
  // Built with an explicit length, since compressed data may hold zero bytes that would end a C
  // string early.
  const std::string stored(reinterpret_cast<const char*>(style->compressed.data()), style->compressed.size());
  struct Case {
    const char* accept;  // nullptr: no Accept-Encoding
    bool brotli;
  };
  // A positive weight, the wildcard and other letter case all accept Brotli. A weight of zero
  // refuses it, even beside a wildcard that would allow it, and "brotli" is a different name, so
  // searching the header for "br" would be wrong.
  const Case cases[] = {{"gzip, deflate, br", true},
                        {"br;q=0.5", true},
                        {"*", true},
                        {"BR", true},
                        {nullptr, false},
                        {"gzip", false},
                        {"br;q=0", false},
                        {"*, br;q=0", false},
                        {"brotli", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept ? c.accept : "(none)");
    std::vector<std::pair<http::field, std::string>> headers;
    if (c.accept) headers.emplace_back(http::field::accept_encoding, c.accept);
    auto response = http_fetch(port, "/assets/fixture-3f9a1c2b.css", running.host(), headers);
    EXPECT_EQ(response.result_int(), 200);
    EXPECT_EQ(response[http::field::content_type], "text/css; charset=utf-8");
    // Expected for the plain answer as well as the compressed one, so that a cache between keeps
    // the two forms apart.
    EXPECT_EQ(response[http::field::vary], "Accept-Encoding");
    // A year in seconds. The file can be kept that long because its name carries a hash: changed
    // content comes under another name.
    EXPECT_EQ(response[http::field::cache_control], "public, max-age=31536000, immutable");
    if (c.brotli) {
      EXPECT_EQ(response[http::field::content_encoding], "br");
      EXPECT_EQ(response.body(), stored);
    } else {
      // Counts the field, because reading it by name gives an empty string both when it is absent
      // and when it is empty.
      EXPECT_EQ(response.count(http::field::content_encoding), 0u);
      EXPECT_EQ(response.body(), "body { font-family: sans-serif; }\n");
    }
  }
  // The page itself names the current files, so it is never kept.
  for (const char* accept : {"br", "identity"}) {
    auto response = http_fetch(port, "/index.html", running.host(), {{http::field::accept_encoding, accept}});
    EXPECT_EQ(response[http::field::cache_control], "no-store") << accept;
  }
  // No page markup is given to this shell, so the page too can go out as its stored bytes, and the
  // body's size matches the compressed asset's.
  auto response = http_fetch(port, "/index.html", running.host(), {{http::field::accept_encoding, "br"}});
  EXPECT_EQ(response.body().size(), page->compressed.size());
}

}  // namespace
}  // namespace tovix::shell

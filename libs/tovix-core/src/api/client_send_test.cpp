// The request pipeline against the fake cloud service on a loopback port: headers, signatures, error mapping,
// deadlines, redirects and the refusals of unsafe requests.

#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/log.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/testing/cloud_client.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api {
namespace {

using tovix::testing::FakeCloud;
using tovix::testing::header_of;

// Helpers around the inherited client and cloud: a test sends through the client, then reads what
// the fake received from its log.
class Pipeline : public testing::OnFakeCloud {
 protected:
  // Needs at least one logged request, because back() on an empty JSON array is undefined.
  nlohmann::json last_request() { return cloud.log().back(); }
  // The fake lists what it finds wrong with a request under "problems"; a failure prints the whole
  // request.
  void expect_clean(const nlohmann::json& request) { EXPECT_TRUE(request.at("problems").empty()) << request.dump(); }
  // Passes false for the forced signature, so whether a request is signed depends on its path and
  // credentials alone.
  ApiResult<std::string> get(std::string_view path, const Credentials& credentials = Credentials::none()) {
    return client->send("GET", path, "", credentials, false, "en-US");
  }
};

// The steps build on each other: the session created first supplies the secret for the refresh and
// the credentials picked further down.
TEST_F(Pipeline, RowsOfTheCatalogueAreSignedOrNotAsTheirCredentialsAndPathsSay) {
  // Create: no credentials, never signed.
  ASSERT_TRUE(client->create_anonymous_session("en-US"));
  auto create = last_request();
  expect_clean(create);
  // Starts as true, so the expectations below hold only if header_of() reports the header as
  // missing.
  bool present = true;
  header_of(create, "Authorization", &present);
  EXPECT_FALSE(present);
  header_of(create, "X-Tovix-Signature", &present);
  EXPECT_FALSE(present);

  // Refresh: forced, signed with the anonymous secret although the path is in no list.
  ASSERT_TRUE(client->refresh_anonymous_session("zh-CN"));
  auto refresh = last_request();
  expect_clean(refresh);
  EXPECT_TRUE(header_of(refresh, "Authorization").starts_with("Anonymous "));
  EXPECT_FALSE(header_of(refresh, "X-Tovix-Signature").empty());
  EXPECT_EQ(header_of(refresh, "Accept-Language"), "zh-CN");

  // Bootstrap: never carries the session.
  ASSERT_TRUE(client->fetch_bootstrap("en-US"));
  auto bootstrap = last_request();
  header_of(bootstrap, "Authorization", &present);
  EXPECT_FALSE(present);

  // A listed path with credentials is signed, query included in the signed target; the fake rebuilds the
  // signature from the raw target and the body it received (and answers that it has no package yet).
  const std::string body = R"({"dossier":{"a":"ü"}})";
  // The query, the escaped space and the non-ASCII letter would show a difference between the
  // bytes that were signed and those that were sent.
  auto lookup = client->send("POST", "/driver-packages/lookup?x=1&y=%20", body, client->pick_credentials(), false,
                             "en-US");
  ASSERT_TRUE(lookup) << lookup.error().code;
  auto signed_request = last_request();
  expect_clean(signed_request);
  EXPECT_EQ(signed_request.at("target"), "/api/v1/driver-packages/lookup?x=1&y=%20");
  EXPECT_EQ(header_of(signed_request, "Content-Type"), "application/json");

  // A GET without body: no Content-Type, the digest of empty input; an unlisted path with credentials: unsigned.
  (void)get("/basemaps/m1/download-url", client->pick_credentials());
  // The answer is dropped above because only the request's headers matter here.
  auto get_signed = last_request();
  expect_clean(get_signed);
  header_of(get_signed, "Content-Type", &present);
  EXPECT_FALSE(present);
  EXPECT_EQ(header_of(get_signed, "X-Tovix-Body-SHA256"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(get("/auth/me", client->pick_credentials()));
  header_of(last_request(), "X-Tovix-Signature", &present);
  EXPECT_FALSE(present);

  // A listed path without credentials goes out unsigned and without Authorization.
  (void)get("/feedback/logs");
  header_of(last_request(), "X-Tovix-Signature", &present);
  EXPECT_FALSE(present);
}

TEST_F(Pipeline, AForcedSignatureWithoutCredentialsSendsNothing) {
  // The true argument forces a signature, but Credentials::none() holds no secret to sign with, so
  // the call fails before the network is used. The error has no message at all, which differs from
  // an empty one.
  auto result = client->send("POST", "/auth/anonymous", "{}", Credentials::none(), true, "en-US");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "missing_signing_secret");
  EXPECT_FALSE(result.error().message);
  EXPECT_TRUE(cloud.log().empty());
}

// Set from the real time rather than a fixed date, so the clock is one hour off whenever the test
// runs.
std::shared_ptr<const Clock> an_hour_behind() {
  auto clock = std::make_shared<FakeClock>();
  clock->set_wall(std::chrono::system_clock::now() - std::chrono::hours(1));
  return clock;
}

TEST_F(Pipeline, ASignatureWithAStaleClockIsRejectedByTheService) {
  // Built by hand because this client needs its own clock. Its credential store is new and empty,
  // so no stored session is picked up.
  auto stale = ApiClient::build(
                   cloud.base_url(), {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
                   std::make_unique<KeyringSessionStore>("s", std::make_shared<platform::FakeCredentialStore>()),
                   HttpSettings{}, an_hour_behind())
                   .value();
  // Works despite the wrong clock, because creating a session is not signed.
  ASSERT_TRUE(stale->create_anonymous_session("en-US"));
  auto refresh = stale->refresh_anonymous_session("en-US");
  // Refused as an invalid session: the client starts a new anonymous identity instead.
  ASSERT_TRUE(refresh);
  // Entry 0 is the creation and entry 1 the signed refresh. The caller sees a success, so the
  // refusal shows only in the log.
  EXPECT_EQ(cloud.log().at(1).at("status"), 401);
}

TEST_F(Pipeline, ErrorAnswersMapToTheCloudCodes) {
  // What the fake answers and the error expected from it. An empty message means the answer had no
  // text to give; an empty status means that a success answer could not be read, so no HTTP error
  // is reported.
  struct Case {
    nlohmann::json script;
    std::string code;
    std::optional<std::string> message;
    std::optional<std::uint16_t> status;
  };
  const std::string long_chinese = [] {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "错";  // 3 bytes each
    return text;
  }();
  // The long text is 100 characters of 3 bytes, 300 in all. What remains is 66 whole characters,
  // 198 bytes, plus the ellipsis; a 67th would make 201. The cut therefore falls between
  // characters and the message stays valid UTF-8.
  std::string cut_chinese;
  for (int i = 0; i < 66; ++i) cut_chinese += "错";
  cut_chinese += "\u2026";
  // A readable envelope decides the code, as with 418 and 400. Otherwise the status does: 401,
  // 403, 404, 409 and 429 have codes of their own, while 402 and 499 give bad_request, and 500 and
  // 503 give server_error. The body text then becomes the message.
  const Case cases[] = {
      {{{"status", 418}, {"bodyJson", {{"error", {{"code", "teapot"}}}}}}, "teapot", "", 418},
      {{{"status", 401}, {"body", ""}}, "not_authenticated", "", 401},
      {{{"status", 403}, {"body", "no"}}, "permission_denied", "no", 403},
      {{{"status", 404}, {"body", "<html>gone</html>"}}, "not_found", "<html>gone</html>", 404},
      {{{"status", 409}, {"body", "[]"}}, "version_conflict", "[]", 409},
      {{{"status", 429}, {"body", "slow down"}}, "rate_limited", "slow down", 429},
      {{{"status", 402}, {"body", ""}}, "bad_request", "", 402},
      {{{"status", 499}, {"body", ""}}, "bad_request", "", 499},
      {{{"status", 500}, {"body", long_chinese}}, "server_error", cut_chinese, 500},
      {{{"status", 503}, {"body", ""}}, "server_error", "", 503},
      // An error body whose message is not a string is not an envelope.
      {{{"status", 409}, {"body", R"({"error":{"code":"x","message":null}})"}},
       "version_conflict",
       R"({"error":{"code":"x","message":null}})",
       409},
      // The array form of the envelope.
      {{{"status", 400}, {"body", R"([["arr_code","told"]])"}}, "arr_code", "told", 400},
      // An error body that is not UTF-8 counts as empty.
      {{{"status", 500}, {"bodyBase64", "//4="}}, "server_error", "", 500},
      // A success body that is not UTF-8, or longer than 10 MiB, cannot be read.
      {{{"status", 200}, {"bodyBase64", "//4="}},
       "invalid_response",
       "read body: stream did not contain valid UTF-8",
       std::nullopt},
  };
  for (const Case& c : cases) {
    // Copied because the case is const and the method and path are the same for the whole table.
    nlohmann::json script = c.script;
    script["method"] = "GET";
    script["path"] = "/app-update";
    cloud.script(script);
    auto result = get("/app-update");
    ASSERT_FALSE(result) << script.dump();
    EXPECT_EQ(result.error().code, c.code) << script.dump();
    EXPECT_EQ(result.error().message, c.message) << script.dump();
    EXPECT_EQ(result.error().status, c.status) << script.dump();
  }

  // One byte over the limit. The answer has status 200, so the failure comes from reading the
  // body, not from the status.
  cloud.script({{"method", "GET"}, {"path", "/app-update"}, {"status", 200}, {"bodyFill", kMaxAnswerBytes + 1}});
  auto big = get("/app-update");
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().code, "invalid_response");
  EXPECT_TRUE(big.error().message->starts_with("read body: ")) << *big.error().message;

  // Exactly the limit is still accepted, so the bound is inclusive.
  cloud.script({{"method", "GET"}, {"path", "/app-update"}, {"status", 200}, {"bodyFill", kMaxAnswerBytes}});
  EXPECT_EQ(get("/app-update").value().size(), kMaxAnswerBytes);
}

TEST_F(Pipeline, TheServerErrorEnvelopePassesThroughWhole) {
  cloud.script({{"method", "GET"},
                {"path", "/app-update"},
                {"status", 422},
                {"bodyJson",
                 {{"error",
                   {{"code", "invalid_code"},
                    {"message", "wrong"},
                    {"traceId", "t-9"},
                    {"details", {{"field", "code"}}},
                    {"extra", 1}}}}}});
  // The code, details and traceId keep their names, message comes out as developerMessage, and
  // status is the HTTP one, 422. The unknown member "extra" is dropped.
  auto result = get("/app-update");
  ASSERT_FALSE(result);
  EXPECT_EQ(
      std::move(result.error()).to_json().dump(),
      R"({"code":"invalid_code","details":{"field":"code"},"developerMessage":"wrong","status":422,"traceId":"t-9"})");
}

TEST_F(Pipeline, DeadlinesEndStalledExchanges) {
  // A deadline of 400 ms against delays of 1500 ms leaves 1100 ms of room, so a slow test machine
  // should not change the result.
  auto hasty = testing::client_at(cloud.base_url(), std::chrono::milliseconds(400));
  cloud.script({{"method", "GET"}, {"path", "/app-update"}, {"delayMs", 1500}, {"body", "{}"}});
  auto stalled = hasty->send("GET", "/app-update", "", Credentials::none(), false, "en-US");
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().code, "network_error");
  // No status line arrived in time, so there is no status to report.
  EXPECT_FALSE(stalled.error().status);

  // Headers in time, body too late: the body cannot be read.
  cloud.script({{"method", "GET"}, {"path", "/app-update"}, {"bodyDelayMs", 1500}, {"body", R"({"update":null})"}});
  auto cut = hasty->send("GET", "/app-update", "", Credentials::none(), false, "en-US");
  ASSERT_FALSE(cut);
  // Not network_error as above: the headers had arrived, and only reading the body failed.
  EXPECT_EQ(cut.error().code, "invalid_response");

  // Relies on nothing listening on port 1 of the loopback address, so that the connection fails at
  // once.
  auto refused =
      testing::client_at("http://127.0.0.1:1/api/v1")->send("GET", "/app-update", "", Credentials::none(), false, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "network_error");
  // The wording is left open, as it may differ between systems; it only has to say something.
  EXPECT_FALSE(refused.error().message->empty());
}

TEST_F(Pipeline, RedirectsAreFollowedFourTimesAndOnlyToHttpOrHttps) {
  // With 4 hops, requests one to four get a 302 and the fifth gets the normal answer. With 5, the
  // fifth request is redirected too, and following it would be one redirect too many.
  for (int hops : {4, 5}) {
    cloud.script({{"method", "GET"},
                  {"path", "/app-update"},
                  {"status", 302},
                  {"times", hops},
                  {"headers", {{"Location", cloud.base_url() + "/app-update"}}}});
    auto result = get("/app-update");
    EXPECT_EQ(result.has_value(), hops == 4) << hops;
    if (!result) {
      EXPECT_EQ(result.error().code, "network_error");
    }
    cloud.reset();
  }
  // Sent without credentials and so unsigned, which leaves the file scheme of the target as the
  // reason for the refusal.
  cloud.script(
      {{"method", "GET"}, {"path", "/app-update"}, {"status", 307}, {"headers", {{"Location", "file:///etc/passwd"}}}});
  auto file = get("/app-update");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, "network_error");
}

TEST_F(Pipeline, CredentialsStayWithTheirOriginAcrossRedirects) {
  ASSERT_TRUE(client->create_anonymous_session("en-US"));
  FakeCloud other;
  // Same origin: the token goes along. Another origin (another port): it does not.
  cloud.script(
      {{"method", "GET"}, {"path", "/auth/me"}, {"status", 302}, {"headers", {{"Location", "/api/v1/auth/me"}}}});
  // The script answers once, so the followed request reaches the fake's normal /auth/me. That path
  // is not signed even with credentials; a signed request would not be redirected at all.
  ASSERT_TRUE(get("/auth/me", client->pick_credentials()));
  EXPECT_TRUE(header_of(last_request(), "Authorization").starts_with("Anonymous "));

  cloud.script({{"method", "GET"},
                {"path", "/auth/me"},
                {"status", 307},
                {"headers", {{"Location", other.base_url() + "/auth/me"}}}});
  (void)get("/auth/me", client->pick_credentials());  // the other service does not know the anonymous token
  // Shows that the redirect was followed. Without this, a missing Authorization header would prove
  // nothing.
  ASSERT_EQ(other.log().size(), 1u);
  bool present = true;
  header_of(other.log().at(0), "Authorization", &present);
  EXPECT_FALSE(present);
}

TEST_F(Pipeline, ASignedRequestIsNeverRedirected) {
  // Its signature covers the first hop's path and nonce: another hop would carry a stale signature and a nonce the
  // service has seen, so the redirect is refused wherever it leads.
  ASSERT_TRUE(client->create_anonymous_session("en-US"));
  FakeCloud other;
  // One target on the same origin and one on another, because the refusal must not depend on where
  // the redirect leads.
  for (const std::string& location :
       {cloud.base_url() + "/feedback/calibration", other.base_url() + "/feedback/logs"}) {
    // Both statuses ask for the same method and body again, so following them would mean sending
    // the POST a second time.
    for (int status : {307, 308}) {
      cloud.script(
          {{"method", "POST"}, {"path", "/feedback/logs"}, {"status", status}, {"headers", {{"Location", location}}}});
      // Taken before the call, so that growth by exactly one proves the first hop was sent and no
      // second one followed.
      const auto sent = cloud.log().size();
      auto moved = client->send("POST", "/feedback/logs", R"({"a":1})", client->pick_credentials(), false, "en-US");
      ASSERT_FALSE(moved) << location;
      EXPECT_EQ(moved.error().code, "network_error");
      EXPECT_EQ(cloud.log().size(), sent + 1);
      // Makes sure the request really was signed; otherwise the refusal could have another cause.
      EXPECT_TRUE(header_of(cloud.log().back(), "X-Tovix-Signature").size() > 0);
      cloud.reset();
    }
  }
  // Checked after all rounds: the other service received nothing under either status.
  EXPECT_TRUE(other.log().empty());
}

TEST_F(Pipeline, UnsafeRequestsAreRefusedBeforeAnythingIsSent) {
  // A header value with a line break would add a header of its own.
  for (const std::string& language : {std::string("en\r\nX-Evil: 1"), std::string("en\0", 3), std::string("en\n")}) {
    // The second language is built with an explicit length of 3 to keep its NUL; from the literal
    // alone the string would end after "en". The third shows that a line break at the very end is
    // refused too.
    auto injected = client->send("GET", "/app-update", "", Credentials::none(), false, language);
    ASSERT_FALSE(injected);
    EXPECT_EQ(injected.error().code, "network_error");
  }
  // Plain http only to a loopback host (0.0.0.0 would reach this machine's fake if it were let through).
  auto plain = testing::client_at("http://0.0.0.0:" + std::to_string(cloud.port()) + "/api/v1")
                   ->send("GET", "/app-update", "", Credentials::none(), false, "en-US");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().code, "network_error");
  // Covers both halves of the test. The error code alone would not tell a refusal from a failed
  // connection; the empty log does.
  EXPECT_TRUE(cloud.log().empty());
}

// Covers the whole 127 range, IPv6 with and without brackets, and upper case. "localhost.example"
// shows that the entire name has to match, not just its beginning.
TEST(LoopbackHost, OnlyLocalhostAnd127And6Loopback) {
  const std::pair<std::string_view, bool> cases[] = {
      {"localhost", true},  {"LOCALHOST", true},      {"127.0.0.1", true},
      {"127.8.9.10", true}, {"[::1]", true},          {"::1", true},
      {"0.0.0.0", false},   {"128.0.0.1", false},     {"localhost.example", false},
      {"[::2]", false},     {"api.tovix.app", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST_F(Pipeline, DownloadFetchesAbsoluteUrlsWithoutTheApiHeaders) {
  cloud.script(
      {{"method", "GET"}, {"path", "/files/a.png"}, {"body", "PNG\x01"}, {"headers", {{"Content-Type", "image/png"}}}});
  // Takes a complete URL, so it starts from origin() and not from base_url(), which carries the
  // API prefix.
  auto fetched = client->download(cloud.origin() + "/files/a.png");
  ASSERT_TRUE(fetched);
  EXPECT_EQ(fetched->bytes, "PNG\x01");
  EXPECT_EQ(fetched->content_type, "image/png");
  bool present = true;
  header_of(last_request(), "X-Tovix-Client-Info", &present);
  EXPECT_FALSE(present);

  // No script covers b.png, so the fake answers 404. The status is kept, but the code is the
  // download's own instead of not_found.
  auto missing = client->download(cloud.origin() + "/files/b.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "basemap_download_failed");
  EXPECT_EQ(missing.error().status, 404);

  auto nowhere = client->download("http://127.0.0.1:1/x");
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().code, "basemap_download_failed");
  // Same code as for the 404; the missing status is what tells an unreachable host from a refusal.
  EXPECT_FALSE(nowhere.error().status);
}

TEST_F(Pipeline, FailedRequestsAreLoggedWithCodePathAndStatusButNoSecret) {
  auto guard = tovix::log::install({});
  ::testing::internal::CaptureStdout();
  // Each confidential value in this test contains the word SECRET, so one search at the end covers
  // the token, the signing secret, the query and the link's signature.
  Secret secret{
      .token = "tok-SECRET", .signing_secret = "sign-SECRET", .sub_id = std::nullopt, .expires_at = std::nullopt};
  // The fake does not know this token and answers 401. The query must be cut from the logged path.
  ASSERT_FALSE(client->send("GET", "/profiles?cursor=QUERY-SECRET", "", Credentials::user(secret), false, "en-US"));
  ASSERT_FALSE(client->download(cloud.origin() + "/files/b.png?X-Amz-Signature=LINK-SECRET"));
  ASSERT_FALSE(client->download("http://127.0.0.1:1/x"));
  // A request that succeeds, to show that it leaves no failure line.
  ASSERT_TRUE(client->create_anonymous_session("en-US"));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The second and third entries are parts of one log line, split because the port changes from
  // run to run. A request that got no answer is logged with status=none.
  for (const char* line : {"cloud request failed: GET /profiles code=invalid_token status=401",
                           "cloud request failed: GET http://127.0.0.1:" /* the fake's port */,
                           "/files/b.png code=basemap_download_failed status=404",
                           "cloud request failed: GET http://127.0.0.1:1/x code=basemap_download_failed status=none"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  EXPECT_EQ(out.find("SECRET"), std::string::npos) << out;
  EXPECT_EQ(out.find("/auth/anonymous"), std::string::npos) << "a request that worked is not a failure: " << out;
}

}  // namespace
}  // namespace tovix::api

// The session, account, bootstrap and update-check commands through the page's socket and the dispatcher, against
// the fake cloud service on a loopback port.

#include "account/session.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "testing/cloud_desktop.hpp"

namespace tovix_lib {
namespace {

using tovix::testing::header_of;

// The whole answer when there is no identity. Tests compare it as text, so the order of the fields
// counts as well as their values.
constexpr const char* kNone =
    R"({"identityType":"none","subjectId":null,"user":null,"expiresAt":null,"mergeStatus":null})";

// The tests share the helpers and the desktop of the base fixture. Most go through ok and
// rejected, which run a command by name; tests that need the order of messages or chosen
// credentials use the page or the api directly.
class Commands : public testing::CloudCommands {};

// Arguments may come as an object with named fields, as here, or as an array in field order, as in
// ["zh-CN"]. The tests use both forms.
const char* const kEnsure = R"({"args":{"language":"en-US"}})";
const char* const kAlice = R"({"args":{"username":"alice","password":"wonderland","language":"en-US"}})";

TEST_F(Commands, AnAnonymousIdentityIsCreatedThenRefreshedAndReportedFromMemory) {
  EXPECT_EQ(ok("session_current", "{}"), kNone);
  EXPECT_EQ(ok("session_me", kEnsure), kNone);
  EXPECT_TRUE(cloud.log().empty());  // neither asked the service

  const auto created = nlohmann::json::parse(ok("session_ensure", kEnsure));
  EXPECT_EQ(created.at("identityType"), "anonymous");
  const std::string subject = created.at("subjectId");
  EXPECT_TRUE(subject.starts_with("anon-"));
  // The first secret has to be read now, because the second session_ensure replaces the stored
  // one.
  const auto first_secret = tovix::api::Secret::from_json(stored("anonymous").value()).value();

  const auto refreshed = nlohmann::json::parse(ok("session_ensure", R"({"args":["zh-CN"]})"));
  EXPECT_EQ(refreshed.at("subjectId"), subject);
  const auto refresh = cloud.log().back();
  // The refresh proves itself with the token it is about to replace, so the header carries the old
  // one although the store already holds its successor.
  EXPECT_EQ(header_of(refresh, "Authorization"), "Anonymous " + first_secret.token);
  EXPECT_FALSE(header_of(refresh, "X-Tovix-Signature").empty());
  EXPECT_NE(tovix::api::Secret::from_json(stored("anonymous").value())->token, first_secret.token);

  // Braces that belong to the JSON are doubled, since fmt::format reads a single pair as a
  // placeholder. Only the subject is filled in.
  EXPECT_EQ(ok("session_current", "{}"), fmt::format(R"({{"identityType":"anonymous","subjectId":"{}","user":null,)"
                                                     R"("expiresAt":"2099-01-01T00:00:00Z","mergeStatus":null}})",
                                                     subject));
  // The fake notes in "problems" what it finds wrong with a request, so an empty list is expected
  // for each one sent here.
  for (const auto& request : cloud.log()) EXPECT_TRUE(request.at("problems").empty()) << request.dump();
}

TEST_F(Commands, LoginMergesTheAnonymousIdentityAndASecondLoginSendsAnEmptyToken) {
  (void)ok("session_ensure", kEnsure);
  // Read before the login, which removes the anonymous secret from the store once the identity has
  // been merged.
  const std::string anonymous_token = tovix::api::Secret::from_json(stored("anonymous").value())->token;

  const std::string login_text = ok("auth_login_username", kAlice);
  const auto login = nlohmann::json::parse(login_text);
  EXPECT_EQ(last_body().at("anonymousToken"), anonymous_token);
  EXPECT_EQ(login.at("identityType"), "user");
  // Only the part after subjectId is compared, because the subject differs from login to login.
  // Searching the text rather than the parsed object also checks the order of the fields.
  EXPECT_NE(login_text.find(R"("user":{"id":1,"username":"alice","email":"alice@example.com"},"expiresAt":)"
                            R"("2099-02-01T00:00:00Z","mergeStatus":{"status":"merged","mergedProfiles":2,)"
                            R"("mergedBasemaps":1,"mergedMobileTokens":0}})"),
            std::string::npos)
      << login_text;
  EXPECT_TRUE(stored("user"));
  EXPECT_FALSE(stored("anonymous"));

  // The held user: subject and expiry from the stored credentials, no account; the service's view: the account.
  const std::string session_id = login.at("subjectId");
  EXPECT_EQ(ok("session_current", "{}"), fmt::format(R"({{"identityType":"user","subjectId":"{}","user":null,)"
                                                     R"("expiresAt":"2099-02-01T00:00:00Z","mergeStatus":null}})",
                                                     session_id));
  EXPECT_EQ(ok("session_me", kEnsure), R"({"identityType":"user","subjectId":null,"user":{"id":1,"username":"alice",)"
                                       R"("email":"alice@example.com"},"expiresAt":null,"mergeStatus":null})");

  // The first login dropped the anonymous identity, so there is nothing left to merge. The field
  // is still sent, as an empty string, and mergeStatus comes back null.
  const auto again = nlohmann::json::parse(ok("auth_login_username", R"({"args":["alice","wonderland","en-US"]})"));
  EXPECT_EQ(last_body().at("anonymousToken"), "");
  EXPECT_TRUE(again.at("mergeStatus").is_null());

  // A refused login changes nothing.
  const std::string user_before = stored("user").value();
  const auto refused = rejected("auth_login_username",
                                R"({"args":{"username":"alice","password":"x","language":"en-US"}})");
  EXPECT_EQ(refused.dump(), R"({"code":"invalid_credentials","developerMessage":"wrong user name or password",)"
                            R"("status":401,"traceId":"fake-trace"})");
  // A 401 for a wrong password concerns the attempt and not the session already held, so the
  // stored user must be the same text as before.
  EXPECT_EQ(stored("user"), user_before);
}

TEST_F(Commands, ARestartKeepsTheInstallationIdAndTheUser) {
  // The id is held in the state and in the store. The restart below must bring back the stored one
  // and not make another.
  const std::string install_id = desktop->api->state().install_id;
  EXPECT_EQ(stored("install_id"), install_id);
  const auto login = nlohmann::json::parse(ok("auth_login_username", kAlice));
  EXPECT_EQ(last_body().at("anonymousToken"), "");  // no anonymous session was made

  restart();
  EXPECT_EQ(desktop->api->state().install_id, install_id);
  // session_current answers without asking the service, so this identity can only come from what
  // was kept over the restart.
  const auto current = nlohmann::json::parse(ok("session_current", "{}"));
  EXPECT_EQ(current.at("identityType"), "user");
  EXPECT_EQ(current.at("subjectId"), login.at("subjectId"));
  // The service still knows the restored user, so the credentials are real ones.
  EXPECT_EQ(nlohmann::json::parse(ok("session_ensure", kEnsure)).at("user").at("username"), "alice");
  EXPECT_EQ(header_of(cloud.log().back(), "X-Tovix-Client-Info").empty(), false);
}

TEST_F(Commands, LogoutEndsTheUserSessionAndFallsBackToANewAnonymousOne) {
  (void)ok("auth_login_username", kAlice);
  // Taken before the logout, since the stored user is gone afterwards and the token is needed to
  // look it up among the revoked ones.
  const std::string user_token = tovix::api::Secret::from_json(stored("user").value())->token;
  const auto after = nlohmann::json::parse(ok("auth_logout", kEnsure));
  EXPECT_EQ(after.at("identityType"), "anonymous");
  EXPECT_FALSE(stored("user"));
  EXPECT_TRUE(stored("anonymous"));
  const auto revoked = cloud.state().at("revoked");
  // Finding the token here shows that the service was told of the logout; dropping the local copy
  // alone would leave the session alive there.
  EXPECT_NE(std::find(revoked.begin(), revoked.end(), user_token), revoked.end());

  // With only the anonymous identity, logout sends no logout request and refreshes.
  const auto before = cloud.log().size();
  (void)ok("auth_logout", kEnsure);
  const auto log = cloud.log();
  // One request more, and it goes to the anonymous endpoint. A logout request sent first would
  // have made it two.
  ASSERT_EQ(log.size(), before + 1);
  EXPECT_EQ(log.back().at("target"), "/api/v1/auth/anonymous");
}

TEST_F(Commands, AReplacedSessionIsAnnouncedBeforeTheRejectionAndClearsTheUser) {
  (void)ok("session_ensure", kEnsure);
  (void)ok("auth_login_username", kAlice);
  cloud.script({{"method", "GET"},
                {"path", "/auth/me"},
                {"status", 401},
                {"bodyJson", {{"error", {{"code", "desktop_session_replaced"}, {"message", "signed in elsewhere"}}}}}});
  // Sent by hand rather than through rejected, because two messages come back and their order is
  // what is tested. The id is raised first so that the reply below can be matched to it.
  desktop->page->send(testing::request(++next_id, "session_me", kEnsure));
  // The event has to be read first. It carries no id, as it answers no request.
  EXPECT_EQ(desktop->page->read(), R"({"event":"tovix://session","payload":{"type":"desktopSessionReplaced"}})");
  EXPECT_EQ(desktop->page->read(),
            fmt::format(R"({{"id":{},"ok":false,"error":{{"code":"desktop_session_replaced","developerMessage":)"
                        R"("signed in elsewhere","status":401,"traceId":null}}}})",
                        next_id));
  EXPECT_FALSE(stored("user"));
  EXPECT_EQ(ok("session_current", "{}"), kNone);  // the login had dropped the anonymous identity

  // session_ensure meets the same answer but recovers with a new anonymous identity: no event, no error.
  (void)ok("auth_login_username", kAlice);
  // The body is not JSON and holds no error code, so the status 401 alone has to be enough for
  // session_ensure to give up the user and start again.
  cloud.script({{"method", "GET"}, {"path", "/auth/me"}, {"status", 401}, {"body", "nope"}});
  EXPECT_EQ(nlohmann::json::parse(ok("session_ensure", kEnsure)).at("identityType"), "anonymous");
}

TEST_F(Commands, ALateRejectionOfAnEarlierUserLeavesTheOneSignedInSince) {
  (void)ok("auth_login_username", kAlice);
  // A copy of Alice's credentials, taken while she is signed in, so that a request can still go
  // out in her name after Dave has replaced her.
  const tovix::api::Credentials alice = desktop->api->pick_credentials();
  (void)ok("auth_register_username", R"({"args":{"username":"dave","password":"pw","language":"en-US"}})");
  const std::string dave = stored("user").value();

  // Alice's request, answered only now: her session was replaced, Dave's was not.
  const auto replaced = [&] {
    cloud.script({{"method", "GET"},
                  {"path", "/auth/me"},
                  {"status", 401},
                  {"bodyJson", {{"error", {{"code", "desktop_session_replaced"}, {"message", "elsewhere"}}}}}});
  };
  replaced();
  // The credentials are passed in here and not picked from the state. The rejection therefore
  // belongs to Alice, and the code must compare her with the user now held before it clears
  // anything.
  auto late = desktop->api->call(tovix::api::EndpointId::me, {}, "", alice, "en-US");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "desktop_session_replaced");
  EXPECT_EQ(stored("user"), dave);
  EXPECT_EQ(nlohmann::json::parse(ok("session_current", "{}")).at("identityType"), "user");

  // Dave's own request met with the same answer signs him out.
  replaced();
  // This call uses the credentials held now, which are Dave's, so the same answer ends his
  // session.
  EXPECT_FALSE(desktop->api->me("en-US"));
  EXPECT_FALSE(stored("user"));
  EXPECT_EQ(ok("session_current", "{}"), kNone);
}

TEST_F(Commands, AReplacementMetByARequestWithoutCredentialsSignsOutTheUserOfItsTimeOnly) {
  // Same answer as in the test before, but on the update check, whose requests carry no
  // credentials that could show whose session was replaced.
  const auto replaced = [&] {
    cloud.script({{"method", "GET"},
                  {"path", "/app-update"},
                  {"status", 401},
                  {"bodyJson", {{"error", {{"code", "desktop_session_replaced"}, {"message", "elsewhere"}}}}}});
  };
  // The update check carries no credentials, yet its answer is about this desktop's session: Alice is signed out.
  (void)ok("auth_login_username", kAlice);
  replaced();
  auto checked = desktop->api->check_app_update("en-US");
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().code, "desktop_session_replaced");
  // The request named no user, so the sign-out below has to rest on who was signed in when it was
  // sent.
  EXPECT_TRUE(header_of(cloud.log().back(), "Authorization").empty());
  EXPECT_FALSE(stored("user"));
  EXPECT_EQ(ok("session_current", "{}"), kNone);

  // The page's command meets the same answer: the event, then the rejection, and no user left.
  (void)ok("auth_login_username", kAlice);
  replaced();
  desktop->page->send(testing::request(++next_id, "app_update_check", kEnsure));
  EXPECT_EQ(desktop->page->read(), R"({"event":"tovix://session","payload":{"type":"desktopSessionReplaced"}})");
  EXPECT_NE(desktop->page->read().find(R"("code":"desktop_session_replaced")"), std::string::npos);
  EXPECT_FALSE(stored("user"));

  // A check that went out before Dave signed in and is answered only now leaves him signed in.
  (void)ok("auth_login_username", kAlice);
  // Fetched before Dave registers, to stand for a request that left while Alice was the user.
  const tovix::api::Credentials before = desktop->api->credentials_for(tovix::api::EndpointId::app_update);
  // The kind is none, so nothing is sent to the service, yet the object must still mark the moment
  // it was taken. Without that mark the late answer could not be told from one meant for Dave.
  EXPECT_EQ(before.kind, tovix::api::Credentials::Kind::none);
  (void)ok("auth_register_username", R"({"args":{"username":"dave","password":"pw","language":"en-US"}})");
  const std::string dave = stored("user").value();
  replaced();
  EXPECT_FALSE(desktop->api->call(tovix::api::EndpointId::app_update, {}, "", before, "en-US"));
  EXPECT_EQ(stored("user"), dave);
  EXPECT_EQ(nlohmann::json::parse(ok("session_current", "{}")).at("identityType"), "user");

  // Nor does one sent while no one was signed in sign out a user who signed in since.
  (void)ok("auth_logout", kEnsure);
  // Here the mark is of a time with no user at all. It must not match Alice, who signs in
  // afterwards.
  const tovix::api::Credentials anonymous_time = desktop->api->credentials_for(tovix::api::EndpointId::app_update);
  (void)ok("auth_login_username", kAlice);
  const std::string alice = stored("user").value();
  replaced();
  EXPECT_FALSE(desktop->api->call(tovix::api::EndpointId::app_update, {}, "", anonymous_time, "en-US"));
  EXPECT_EQ(stored("user"), alice);
}

TEST_F(Commands, PasswordResetAnswersAreNotReadSoAnySuccessResolvesWithNull) {
  // Each body would fail if it were read as a normal answer. The second is 10 * 1024 * 1024 + 1 =
  // 10485761 bytes, one more than 10 MiB.
  const std::pair<const char*, nlohmann::json> bodies[] = {
      {"not UTF-8", {{"bodyBase64", "//79"}}},
      {"over 10 MiB", {{"bodyFill", 10 * 1024 * 1024 + 1}}},
      {"not JSON", {{"body", "<html>ok</html>"}}},
  };
  const std::pair<const char*, const char*> commands[] = {
      {"/auth/password-reset/request", R"({"args":{"email":"bob@example.com","language":"en-US"}})"},
      {"/auth/password-reset/confirm", R"({"args":{"token":"t","newPassword":"n","language":"en-US"}})"},
  };
  for (const auto& [path, args] : commands) {
    const std::string command = std::string(path) == "/auth/password-reset/request" ? "auth_password_reset_request"
                                                                                    : "auth_password_reset_confirm";
    for (const auto& [what, body] : bodies) {
      nlohmann::json script = {{"method", "POST"}, {"path", path}, {"status", 200}};
      // Adds the body's own key to the common script, so the three cases differ only in how the
      // body is given. With two commands that makes six successful calls.
      script.update(body);
      cloud.script(script);
      EXPECT_EQ(ok(command, args), "null") << command << ": " << what;
    }
    // An error status is still read and reported.
    cloud.script({{"method", "POST"},
                  {"path", path},
                  {"status", 400},
                  {"bodyJson", {{"error", {{"code", "reset_token_invalid"}, {"message", "no"}}}}}});
    EXPECT_EQ(rejected(command, args).at("code"), "reset_token_invalid");
  }
}

TEST_F(Commands, AUserIsKeptWhenTheServiceCannotBeReached) {
  (void)ok("auth_login_username", kAlice);
  // A 503 says nothing about the credentials, unlike a 401, so session_ensure must keep the user
  // and not fall back to an anonymous identity.
  cloud.script({{"method", "GET"}, {"path", "/auth/me"}, {"status", 503}, {"body", "maintenance"}});
  const auto kept = nlohmann::json::parse(ok("session_ensure", kEnsure));
  EXPECT_EQ(kept.at("identityType"), "user");
  // The account could not be read, so it is null, while the identity is still reported as a user
  // from the held credentials.
  EXPECT_TRUE(kept.at("user").is_null());
  EXPECT_TRUE(stored("user"));
}

TEST_F(Commands, EmailCodesRegistrationAndPasswordResetSendTheValuesAsGiven) {
  EXPECT_EQ(
      ok("auth_send_email_code", R"({"args":{"email":"bob@example.com","purpose":"anything","language":"en-US"}})"),
      "null");
  // The purpose is passed on unchecked; judging it is left to the service.
  EXPECT_EQ(last_body().at("purpose"), "anything");
  const auto registered = nlohmann::json::parse(
      ok("auth_register_email", R"({"args":["bob@example.com","123456",null,null,"zh-CN"]})"));
  auto body = last_body();
  // The two nulls in the array are the user name and password. They are sent as empty strings, not
  // as null and not left out.
  EXPECT_EQ(body.at("username"), "");
  EXPECT_EQ(body.at("password"), "");
  EXPECT_EQ(body.at("language"), "zh-CN");
  EXPECT_EQ(registered.at("user").at("email"), "bob@example.com");

  const auto carol = nlohmann::json::parse(
      ok("auth_register_username", R"({"args":{"username":" carol ","password":"","language":"en-US"}})"));
  EXPECT_EQ(carol.at("user").at("username"), " carol ");  // sent as typed
  EXPECT_EQ(last_body().at("password"), "");

  EXPECT_EQ(ok("auth_password_reset_request", R"({"args":{"email":"","language":"en-US"}})"), "null");
  EXPECT_EQ(last_body().at("email"), "");
  EXPECT_EQ(ok("auth_password_reset_confirm", R"({"args":{"token":"t","newPassword":"n","language":"en-US"}})"),
            "null");
  // The whole body is compared, so the language that was passed to the command must not appear in
  // it.
  EXPECT_EQ(last_body().dump(), R"({"newPassword":"n","token":"t"})");
  for (const auto& request : cloud.log()) {
    EXPECT_TRUE(request.at("problems").empty()) << request.dump();
    // Starts as true so that the check passes only if header_of clears it. The flag tells a
    // missing header from one that is there but empty.
    bool present = true;
    header_of(request, "X-Tovix-Signature", &present);
    EXPECT_FALSE(present) << request.at("target");
  }
}

TEST_F(Commands, ArgumentFailuresAreAnsweredWithTheirTextsWithoutARequest) {
  // Each row holds one pair of command and arguments, and its expected text stands at the same
  // index in texts. A new case needs its text at the same place, as the loop runs over cases.
  const std::pair<std::string_view, std::string_view> cases[][1] = {
      {{"auth_login_username", R"({"args":{"username":"a","password":"b"}})"}},
      {{"auth_register_email", R"({"args":["e","c",null,null]})"}},
      {{"auth_send_email_code", R"({"args":{"email":"e","purpose":5,"language":"en-US"}})"}},
      {{"auth_password_reset_confirm", R"({"args":{"token":"t","language":"en-US"}})"}},
      {{"session_bootstrap", "{}"}},
      {{"app_update_check", R"({"args":["en-US","x"]})"}},
  };
  const char* const texts[] = {
      "invalid args `args` for command `auth_login_username`: missing field `language`",
      "invalid args `args` for command `auth_register_email`: invalid length 4, expected struct RegisterEmailArgs with 5 elements",
      "invalid args `args` for command `auth_send_email_code`: invalid type: integer `5`, expected a string",
      "invalid args `args` for command `auth_password_reset_confirm`: missing field `newPassword`",
      "invalid args `args` for command `session_bootstrap`: command session_bootstrap missing required key args",
      "invalid args `args` for command `app_update_check`: invalid length 2, expected fewer elements in array",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(rejected(cases[i][0].first, cases[i][0].second), texts[i]) << cases[i][0].first;
  // The arguments are checked before anything is sent, so not one of the six cases may reach the
  // service.
  EXPECT_TRUE(cloud.log().empty());
}

TEST_F(Commands, BootstrapWidensTheSignedPathsAndIsWrittenBackInOrder) {
  (void)ok("session_ensure", kEnsure);
  // This changes the fake's own rules and not a single answer. The desktop does not know of it
  // until it asks for the bootstrap, so the next call goes out unsigned and is refused.
  cloud.set({{"signatureList", {"/auth/me"}}});  // the service now wants /auth/me signed
  const auto before = rejected("session_me", kEnsure);
  EXPECT_EQ(before.at("code"), "signature_required");

  const std::string bootstrap = ok("session_bootstrap", kEnsure);
  // The server time is left open, so the text is checked in two parts: its start, and everything
  // from "environment" on.
  EXPECT_TRUE(bootstrap.starts_with(R"({"serverTime":")")) << bootstrap;
  EXPECT_NE(bootstrap.find(R"(,"environment":"fake","api":{"baseUrl":null,"minSupportedClientVersion":"0.9.0",)"
                           R"("latestClientVersion":"0.10.2104","forceUpdate":false,"updateUrl":null,)"
                           R"("maintenance":{"enabled":false,"message":""}},"security":{"httpsRequired":true,)"
                           R"("anonymousRequired":true,"requestSignatureRequiredFor":["/auth/me"],)"),
            std::string::npos)
      << bootstrap;
  bool present = true;
  header_of(cloud.log().back(), "Authorization", &present);
  EXPECT_FALSE(present);  // never sent with the session

  // The same command that was refused before now succeeds, because the bootstrap has taught the
  // desktop to sign this path.
  EXPECT_EQ(nlohmann::json::parse(ok("session_me", kEnsure)).at("identityType"), "anonymous");
  EXPECT_FALSE(header_of(cloud.log().back(), "X-Tovix-Signature").empty());
  auto list = desktop->api->state().signature_required_for;
  // The service listed one path, so the other ten were there already: the answer adds to the list
  // at its end and does not replace it.
  EXPECT_EQ(list.size(), 11u);
  EXPECT_EQ(list.back(), "/auth/me");

  // The least answer: every default in place. An empty list keeps the widened one.
  cloud.set({{"bootstrap",
              {{"serverTime", nullptr},
               {"environment", nullptr},
               {"api", nlohmann::json::object()},
               {"security", nlohmann::json::object()},
               {"limits", nullptr},
               {"features", nullptr},
               {"endpoints", nullptr},
               {"config", nullptr},
               {"notices", nullptr}}}});
  // Null fields stay null, while the empty api and security objects are filled with defaults:
  // flags become false, the list empty and the other values null.
  EXPECT_EQ(ok("session_bootstrap", kEnsure),
            R"({"serverTime":null,"environment":null,"api":{"baseUrl":null,"minSupportedClientVersion":null,)"
            R"("latestClientVersion":null,"forceUpdate":false,"updateUrl":null,"maintenance":{"enabled":false,)"
            R"("message":""}},"security":{"httpsRequired":false,"anonymousRequired":false,)"
            R"("requestSignatureRequiredFor":[],"signatureAlgorithm":null,"timestampMaxSkewSeconds":null},)"
            R"("limits":null,"features":null,"endpoints":null,"config":null,"notices":null})");
  EXPECT_EQ(desktop->api->state().signature_required_for.size(), 11u);

  // An empty security object was accepted above, but one that is absent altogether makes the
  // answer invalid.
  cloud.script({{"method", "POST"}, {"path", "/bootstrap"}, {"bodyJson", {{"api", nlohmann::json::object()}}}});
  const auto broken = rejected("session_bootstrap", kEnsure);
  EXPECT_EQ(broken.at("code"), "invalid_response");
  EXPECT_TRUE(broken.at("developerMessage").get<std::string>().starts_with("missing field `security` at line 1 column"))
      << broken.dump();
}

TEST_F(Commands, UpdateCheckAnswersNullOrTheOfferInItsOrderAndRefusesMalformedOnes) {
  (void)ok("auth_login_username", kAlice);
  const char* const check = R"({"args":{"language":"en-US"}})";
  // A null update, no update key and an unrelated key all mean that there is no offer.
  for (const char* nothing : {R"({"update":null})", "{}", R"({"channel":"beta"})"}) {
    cloud.set({{"appUpdate", nlohmann::json::parse(nothing)}});
    EXPECT_EQ(ok("app_update_check", check), "null") << nothing;
  }
  bool present = true;
  header_of(cloud.log().back(), "Authorization", &present);
  EXPECT_FALSE(present);  // not even with a user signed in

  cloud.script(
      {{"method", "GET"},
       {"path", "/app-update"},
       {"body", R"({"update":{"notices":"# New","contentType":7,"md5":"abc","size":1024,"url":"https://x/y.exe",)"
                R"("force":true,"versionName":"0.11.0","extra":1}})"}});
  // The service sent the fields in another order and with an "extra" one. The answer is rebuilt in
  // the fixed order, and the unknown field is dropped.
  EXPECT_EQ(ok("app_update_check", check),
            R"({"versionName":"0.11.0","force":true,"url":"https://x/y.exe","size":1024,"md5":"abc","contentType":7,)"
            R"("notices":"# New"})");

  // In turn: a contentType out of range (300, where 7 passed), a negative size, a number for a
  // flag, a missing notices, a repeated key, text after the object, and no JSON at all. They are
  // kept as raw text because a parsed object could not hold the repeated key.
  const char* const malformed[] = {
      R"({"update":{"versionName":"v","force":true,"url":"u","size":1,"md5":"m","contentType":300,"notices":""}})",
      R"({"update":{"versionName":"v","force":true,"url":"u","size":-1,"md5":"m","contentType":1,"notices":""}})",
      R"({"update":{"versionName":"v","force":1,"url":"u","size":1,"md5":"m","contentType":1,"notices":""}})",
      R"({"update":{"versionName":"v","force":true,"url":"u","size":1,"md5":"m","contentType":1}})",
      R"({"update":null,"update":null})",
      R"({"update":null} trailing)",
      "not json",
  };
  for (const char* body : malformed) {
    cloud.script({{"method", "GET"}, {"path", "/app-update"}, {"body", body}});
    const auto error = rejected("app_update_check", check);
    EXPECT_EQ(error.at("code"), "invalid_response") << body;
    // The failure lies in reading the answer and not in an HTTP error, so there is no status to
    // report.
    EXPECT_TRUE(error.at("status").is_null());
  }
}

TEST_F(Commands, AnUnreachableServiceGivesTheNetworkErrorRecord) {
  // A second desktop pointed at a loopback port where no service is expected to listen. The ok and
  // rejected helpers talk to the fixture's own desktop, so this request is sent and read by hand.
  auto closed = std::make_unique<testing::CloudDesktop>("http://127.0.0.1:1/api/v1", keyring, dir.path());
  closed->page->send(testing::request(1, "session_ensure", kEnsure));
  const auto reply = nlohmann::json::parse(closed->page->read());
  EXPECT_EQ(reply.at("error").at("code"), "network_error");
  // No answer arrived, so the status is null, whereas "details" must be left out of the record
  // entirely.
  EXPECT_TRUE(reply.at("error").at("status").is_null());
  EXPECT_FALSE(reply.at("error").contains("details"));
}

}  // namespace
}  // namespace tovix_lib

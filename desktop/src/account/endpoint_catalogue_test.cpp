// Every row of the endpoint catalogue, sent by the operation that owns it through the real client to the fake cloud
// service over loopback: what arrives must be what the row says (method, path, Authorization, signature, body
// keys). Each row runs from every identity it can be sent with, once with the built-in signature list and once
// after a bootstrap answer listed every path of the catalogue.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "account/profile_cloud.hpp"
#include "fake_cloud.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/core/api/basemaps.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/api/endpoints.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix_lib::profiles {
namespace {

using namespace tovix::api;
using tovix::testing::FakeCloud;
using tovix::testing::header_of;

constexpr std::string_view kLanguage = "en-US";

// The members of the client information, in the order they are written.
const std::vector<std::string> kClientInfoKeys = {"installId",  "clientType", "platform", "osVersion", "appVersion",
                                                  "appChannel", "deviceName", "model",    "language"};

// What the client holds before the row's request is sent: no token, an anonymous session, or an
// anonymous session followed by a user login.
enum class Start { nothing, anonymous, user };
const std::vector<Start> kEveryStart = {Start::nothing, Start::anonymous, Start::user};
// For rows that are not walked from a client without an identity.
const std::vector<Start> kWithSession = {Start::anonymous, Start::user};

// The switch has no default, so a compiler can warn when an enumerator is added without a name;
// "?" is reached only by a value outside the enumeration.
std::string start_name(Start start) {
  switch (start) {
    case Start::nothing:
      return "no identity";
    case Start::anonymous:
      return "anonymous";
    case Start::user:
      return "user";
  }
  return "?";
}

// "a,b" gives "a" and "b"; an empty string gives no keys at all, not one empty key. A trailing
// comma adds nothing, because the loop ends once the rest is empty.
std::vector<std::string> split_keys(std::string_view keys) {
  std::vector<std::string> out;
  while (!keys.empty()) {
    const auto comma = keys.find(',');
    out.emplace_back(keys.substr(0, comma));
    keys = comma == std::string_view::npos ? std::string_view() : keys.substr(comma + 1);
  }
  return out;
}

// The order counts, since the result is compared as a whole with the keys that arrived: the client
// information first, then the row's own keys.
std::vector<std::string> expected_body_keys(const Endpoint& row) {
  std::vector<std::string> keys;
  if (row.body == BodyShape::client_info || row.body == BodyShape::client_info_then_keys) keys = kClientInfoKeys;
  for (auto& key : split_keys(row.keys)) keys.push_back(std::move(key));
  return keys;
}

// Makes literal text match itself inside a pattern: "a?b" becomes "a\?b". In the replacement, "$&"
// stands for the matched character and the backslash is plain text. Without this, the "?" that
// begins a query would make the character before it optional.
std::string escaped(std::string_view text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(std::string(text), special, R"(\$&)");
}

// The target the row's path makes: "{n}" is page `page` (any number when absent), another "{…}" is `value`
// encoded (any one segment when absent).
std::regex target_pattern(std::string_view path, std::optional<int> page, const std::optional<std::string>& value) {
  // Rows hold their path without the service's base, so the pattern starts with it. With page 2
  // and value "x1", a path "/items/{id}?page={n}" gives "/api/v1/items/x1\?page=2".
  std::string pattern = escaped("/api/v1");
  while (!path.empty()) {
    const auto open = path.find('{');
    // Without a further brace `open` is npos, so this takes all that is left and the next line
    // ends the loop.
    pattern += escaped(path.substr(0, open));
    if (open == std::string_view::npos) break;
    // Relies on each "{" in a catalogue path having its "}".
    const auto close = path.find('}', open);
    if (path.substr(open, close - open + 1) == "{n}")
      pattern += page ? std::to_string(*page) : "[0-9]+";
    else
      pattern += value ? escaped(tovix::percent_encode(*value)) : "[^/?&]+";
    path.remove_prefix(close + 1);
  }
  return std::regex(pattern);
}

// The Authorization a row's kind makes from the identities held before the request; "" for none.
std::string expected_authorization(AuthKind kind, const ClientState& held) {
  // A session row prefers the user's token and falls back to the anonymous one. A user row has no
  // such fallback: with only an anonymous identity held it expects no header.
  const bool session = kind == AuthKind::session;
  if (held.user && (session || kind == AuthKind::user)) return "Token " + held.user->token;
  if (held.anonymous && (session || kind == AuthKind::anonymous)) return "Anonymous " + held.anonymous->token;
  return "";
}

ProfileConfig walk_config() {
  ProfileConfig config;
  config.name = "Walk";
  config.channels = {"keyboard"};
  return config;
}

// One operation of the program per row. `prepare` runs before the requests that count and gives the path value the
// row's request must carry (a profile or map made for it), when the case knows one.
struct Case {
  // The catalogue row this case answers for; other requests made by `call` are left out of the
  // comparison.
  EndpointId row;
  std::vector<Start> starts;
  // Its second argument is the value from `prepare`, or "missing" when there is none.
  std::function<void(ApiClient&, const std::string& value)> call;
  std::function<std::optional<std::string>(ApiClient&)> prepare = {};
};

// Holds one fake service for the whole test and builds a new client for each walk. A case pairs a
// catalogue row with the operation that sends it; `walk` runs that operation from one identity and
// compares the logged requests with the row.
class EndpointCatalogue : public ::testing::Test {
 protected:
  FakeCloud cloud;
  int serial = 0;

  // The number grows with every call, so walks that register an account do not ask for a name or
  // address an earlier walk has used.
  std::string unique(std::string_view stem) { return std::string(stem) + std::to_string(++serial); }

  // Each client gets a credential store of its own, so no identity carries over from the walk
  // before.
  std::shared_ptr<ApiClient> client_from(Start start, bool listed) {
    auto client = ApiClient::build(cloud.base_url(), {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
                                   std::make_unique<KeyringSessionStore>(
                                       "com.wexlo.tovix", std::make_shared<tovix::platform::FakeCredentialStore>()),
                                   HttpSettings{.user_agent = "Tovix-test"})
                      .value();
    // Fetched before any session is made, so the signature list is in place for the requests that
    // follow. When skipped, the client stays on its built-in list.
    if (listed) {
      EXPECT_TRUE(client->fetch_bootstrap(kLanguage));
    }
    if (start != Start::nothing) {
      EXPECT_TRUE(client->create_anonymous_session(kLanguage));
    }
    // The anonymous session was created just above, so this login is made by a client that already
    // has one.
    if (start == Start::user) {
      EXPECT_TRUE(client->login_username("alice", "wonderland", kLanguage));
    }
    return client;
  }

  std::vector<Case> cases() {
    // When the creation fails this gives nothing, and `walk` falls back to the id "missing" while
    // accepting any segment in that place.
    const auto profile = [](ApiClient& client) -> std::optional<std::string> {
      auto made = create_profile(client, walk_config(), kLanguage);
      return made ? std::optional(made->id) : std::nullopt;
    };
    // Used in two ways: as `prepare` it supplies a map id, and as `call` it makes the upload
    // requests that are themselves the rows under test.
    const auto basemap = [](ApiClient& client) -> std::optional<std::string> {
      auto made = send_basemap_upload(client, {"\xFF\xD8 walk \xFF\xD9", 2, 1, "walk.jpg", "pc"}, kLanguage);
      return made ? std::optional(made->id) : std::nullopt;
    };
    // One upload serves both feedback rows, since `walk` picks out the requests of the row it is
    // checking.
    const auto upload_logs = [](ApiClient& client, const std::string&) {
      (void)client.upload_feedback_logs("PK\x05\x06 walk", "walk.zip", {"AppLogs", "t", "d", "dev", "s", {}},
                                        kLanguage);
    };
    // Asks for the code during `prepare`, so that request is gone from the log before the login is
    // counted. It returns nothing because the login path takes no value.
    const auto login_code = [](const std::string& email) {
      return [email](ApiClient& client) -> std::optional<std::string> {
        EXPECT_TRUE(client.send_email_code(email, "login", kLanguage));
        return std::nullopt;
      };
    };
    // Made once with the list, so all walks of the password reset row share it, unlike the names
    // made inside the calls.
    const std::string new_email = unique("walker") + "@example.com";
    const std::string slug = "tpl-002";
    return {
        {EndpointId::bootstrap, kEveryStart, [](ApiClient& c, auto&) { (void)c.fetch_bootstrap(kLanguage); }},
        {EndpointId::anonymous_create, kEveryStart,
         [](ApiClient& c, auto&) { (void)c.create_anonymous_session(kLanguage); }},
        {EndpointId::anonymous_refresh,
         {Start::anonymous},
         [](ApiClient& c, auto&) { (void)c.refresh_anonymous_session(kLanguage); }},
        {EndpointId::me, kWithSession, [](ApiClient& c, auto&) { (void)c.me(kLanguage); }},
        {EndpointId::email_code_send, kEveryStart,
         [this](ApiClient& c, auto&) {
           (void)c.send_email_code(unique("code") + "@example.com", "register", kLanguage);
         }},
        {EndpointId::register_email, kEveryStart,
         [this](ApiClient& c, auto&) {
           // Kept in a variable because the code must be requested for the same address that is
           // then registered. Both requests land in the log, and only the registration matches
           // this row.
           const std::string email = unique("new") + "@example.com";
           EXPECT_TRUE(c.send_email_code(email, "register", kLanguage));
           (void)c.register_email(email, "123456", unique("new"), std::string("pw"), kLanguage);
         }},
        {EndpointId::register_username, kEveryStart,
         [this](ApiClient& c, auto&) { (void)c.register_username(unique("name"), "pw", kLanguage); }},
        {EndpointId::login_email, kEveryStart,
         [](ApiClient& c, auto&) { (void)c.login_email("alice@example.com", "123456", kLanguage); },
         login_code("alice@example.com")},
        {EndpointId::login_username, kEveryStart,
         [](ApiClient& c, auto&) { (void)c.login_username("alice", "wonderland", kLanguage); }},
        {EndpointId::password_reset_request, kEveryStart,
         [new_email](ApiClient& c, auto&) { (void)c.request_password_reset(new_email, kLanguage); }},
        {EndpointId::password_reset_confirm, kEveryStart,
         [](ApiClient& c, auto&) { (void)c.confirm_password_reset("reset-token", "new-pw", kLanguage); }},
        {EndpointId::logout, {Start::user}, [](ApiClient& c, auto&) { (void)c.logout(kLanguage); }},

        {EndpointId::profiles_list, kEveryStart, [](ApiClient& c, auto&) { (void)list_profiles(c, kLanguage); }},
        {EndpointId::profile_get, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)get_profile(c, id, kLanguage); }, profile},
        {EndpointId::profile_create, kEveryStart,
         [](ApiClient& c, auto&) { (void)create_profile(c, walk_config(), kLanguage); }},
        {EndpointId::profile_save, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)save_profile(c, id, 1, walk_config(), kLanguage); }, profile},
        {EndpointId::profile_duplicate, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)duplicate_profile(c, id, kLanguage); }, profile},
        {EndpointId::profile_delete, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)delete_profile(c, id, kLanguage); }, profile},
        {EndpointId::templates_list, kEveryStart,
         [](ApiClient& c, auto&) { (void)list_profile_templates(c, {}, kLanguage); }},
        {EndpointId::template_get, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)get_profile_template(c, id, kLanguage); },
         [slug](ApiClient&) { return std::optional(slug); }},
        {EndpointId::template_import, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)import_profile_template(c, id, "Imported", kLanguage); },
         [slug](ApiClient&) { return std::optional(slug); }},

        {EndpointId::app_update, kEveryStart, [](ApiClient& c, auto&) { (void)c.check_app_update(kLanguage); }},
        {EndpointId::driver_lookup, kEveryStart,
         [](ApiClient& c, auto&) {
           (void)c.lookup_driver_package({{"target", {{"hardware_id", "USB\\VID_1A86&PID_7523"}}}}, kLanguage);
         }},
        {EndpointId::driver_subscribe, kEveryStart,
         [](ApiClient& c, auto&) {
           // The subscription needs the package key and request id of a pending lookup, so the
           // lookup goes first in the same call.
           auto pending = c.lookup_driver_package({{"target", {{"hardware_id", "USB\\VID_1A86&PID_7523"}}}}, kLanguage);
           // A failed assertion leaves only this lambda; `walk` then also reports that nothing
           // arrived for the row.
           ASSERT_TRUE(pending) << pending.error().code;
           // Throws if the answer is any other alternative, which fails the test.
           const auto& wait = std::get<DriverLookupPending>(*pending);
           (void)c.subscribe_driver_notification(
               {wait.package_key, wait.request_id.value_or(""), "a@example.com", "en-US", "CH340"}, kLanguage);
         }},
        {EndpointId::feedback_upload_session, kEveryStart, upload_logs},
        {EndpointId::feedback_log, kWithSession, upload_logs},

        {EndpointId::basemaps_list, kEveryStart,
         [](ApiClient& c, auto&) { (void)list_basemaps(c, false, std::nullopt, kLanguage); }},
        {EndpointId::basemap_upload_session, kEveryStart, [basemap](ApiClient& c, auto&) { (void)basemap(c); }},
        {EndpointId::basemap_upload_complete, kWithSession, [basemap](ApiClient& c, auto&) { (void)basemap(c); }},
        {EndpointId::basemap_download_url, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)basemap_download_url(c, id, kLanguage); }, basemap},
        {EndpointId::basemap_thumbnail_url, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)basemap_thumbnail_url(c, id, kLanguage); }, basemap},
        {EndpointId::basemap_delete, kEveryStart,
         [](ApiClient& c, const std::string& id) { (void)delete_basemap(c, id, false, kLanguage); }, basemap},
    };
  }

  // One case from one identity: the requests of the row that arrived, each as the row says.
  void walk(const Case& test, Start start, bool listed) {
    // Sets up the client and the value, clears the log, makes the call, then checks what arrived
    // in three steps: how many requests, which headers they should carry, and each request against
    // the row.
    const Endpoint& row = endpoint(test.row);
    SCOPED_TRACE(std::string(row.method) + " " + std::string(row.path) + " from " + start_name(start) +
                 (listed ? ", every path listed" : ", built-in list"));
    auto client = client_from(start, listed);
    const std::optional<std::string> value = test.prepare ? test.prepare(*client) : std::nullopt;
    // Taken after `prepare` and before the call, because the call may itself replace or drop an
    // identity, as login and logout do. The header has to match what was held when the request was
    // made.
    const ClientState before = client->state();
    // Drops the requests made by the setup, which could otherwise be counted as the row's own.
    cloud.reset();

    test.call(*client, value.value_or("missing"));

    // Matches any page and any value on purpose: a request with the wrong id is still picked up,
    // and then fails the exact match below instead of looking as if it never arrived.
    const std::regex any_page = target_pattern(row.path, std::nullopt, std::nullopt);
    std::vector<nlohmann::json> sent;
    for (const auto& request : cloud.log()) {
      if (request.at("method").get<std::string>() == row.method &&
          std::regex_match(request.at("target").get<std::string>(), any_page))
        sent.push_back(request);
    }
    // Ends this walk only; the test goes on with the next one.
    ASSERT_FALSE(sent.empty()) << "nothing arrived";
    // A row with a page number may take several requests to read through, so only the other rows
    // are held to exactly one.
    const bool listing = row.path.find("{n}") != std::string_view::npos;
    if (!listing) {
      EXPECT_EQ(sent.size(), 1u);
    }

    const std::string authorization = expected_authorization(row.auth, before);
    const bool has_credentials = !authorization.empty();
    // Apart from rows that are always signed, a signature needs credentials. An `if_listed` row is
    // thus expected unsigned on the built-in list, signed once listed with a token, and still
    // unsigned when listed without one.
    const bool signed_expected = row.signing == SignMark::always ||
                                 (has_credentials && (row.signing == SignMark::by_default ||
                                                      (row.signing == SignMark::if_listed && listed)));

    for (std::size_t page = 0; page < sent.size(); ++page) {
      const auto& request = sent[page];
      SCOPED_TRACE(request.dump());
      EXPECT_TRUE(request.at("problems").empty());
      // The service takes it: with an identity every row succeeds; without one only the need of a session stops it.
      const int status = request.at("status");
      // The excuse covers only that one code from a client that started empty; any other refusal
      // fails the walk.
      const bool accepted = status < 400 || (start == Start::nothing && request.at("code") == "not_authenticated");
      EXPECT_TRUE(accepted) << "answered " << status << " " << request.at("code");
      // Pages are expected in order from 1, so the request at index 2 must ask for page 3. Rows
      // without a page number ignore it.
      EXPECT_TRUE(std::regex_match(request.at("target").get<std::string>(),
                                   target_pattern(row.path, static_cast<int>(page) + 1, value)));
      // Tells a missing header from one that is there but empty, which the returned text alone may
      // not show.
      bool present = false;
      const std::string got = header_of(request, "Authorization", &present);
      EXPECT_EQ(present, !authorization.empty());
      EXPECT_EQ(got, authorization);
      // Compares only whether the header is there, not what it contains.
      header_of(request, "X-Tovix-Signature", &present);
      EXPECT_EQ(present, signed_expected);
      EXPECT_EQ(tovix::testing::body_keys(request), expected_body_keys(row));
    }
  }
};

// First checks that each catalogue row has a case, so a row added without one fails here by name.
// Then it walks each case from each of its identities, once per signature list.
TEST_F(EndpointCatalogue, EveryRowArrivesAsTheCatalogueSays) {
  const auto walked = cases();
  std::set<EndpointId> covered;
  for (const Case& test : walked) covered.insert(test.row);
  for (const Endpoint& row : endpoint_catalogue())
    EXPECT_TRUE(covered.contains(row.id)) << "no operation walks " << row.method << " " << row.path;

  // The round with the built-in list comes first, because the list is set on the one service all
  // walks share.
  for (const bool listed : {false, true}) {
    if (listed) {
      std::vector<std::string> every_path;
      // The query is cut off and placeholders stay: "/items/{id}?page={n}" is listed as
      // "/items/{id}". A path without "?" is taken whole, since find gives npos.
      for (const Endpoint& row : endpoint_catalogue()) every_path.emplace_back(row.path.substr(0, row.path.find('?')));
      cloud.set({{"signatureList", every_path}});
    }
    for (const Case& test : walked)
      for (const Start start : test.starts) walk(test, start, listed);
  }
}

}  // namespace
}  // namespace tovix_lib::profiles

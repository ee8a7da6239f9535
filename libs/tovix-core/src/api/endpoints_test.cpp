// The catalogue's rows as requests: paths with their values in place, the refusal of values that would move a
// request elsewhere, and calls whose credentials do not fit the row, all refused before anything is sent.

#include <gtest/gtest.h>

#include <algorithm>

#include "fake_cloud.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/api/endpoints.hpp"
#include "tovix/core/testing/cloud_client.hpp"

namespace tovix::api {
namespace {

// Covers rows with no placeholder, with one in the path and with one in the query, each with or
// without extra query text.
TEST(EndpointPath, ValuesBecomeOneEncodedSegmentOrQueryValueEach) {
  struct Case {
    EndpointId id;
    EndpointTarget target;
    std::string path;
  };
  // The profile_get value mixes characters that would otherwise end the segment or start an
  // escape: "/" becomes %2F, "?" %3F, "%" %25 and "#" %23, while the Chinese character becomes its
  // three UTF-8 bytes. The trailing dots stay, since only a value that is nothing but "." or ".."
  // is refused.
  const Case cases[] = {
      {EndpointId::app_update, {}, "/app-update"},
      {EndpointId::profile_get, {{"a/b?c%d 中#.."}}, "/profiles/a%2Fb%3Fc%25d%20%E4%B8%AD%23.."},
      {EndpointId::profile_duplicate, {{"p1"}}, "/profiles/p1/duplicate"},
      {EndpointId::profiles_list, {{"3"}}, "/profiles?pageSize=100&page=3"},
      {EndpointId::templates_list, {{"1"}, "&locale=zh-CN"}, "/profile-templates?pageSize=100&page=1&locale=zh-CN"},
      {EndpointId::basemap_delete, {{"m 1"}, "?confirm=true"}, "/basemaps/m%201?confirm=true"},
      {EndpointId::basemap_upload_complete, {{"u1"}}, "/basemaps/upload-sessions/u1/complete"},
  };
  for (const auto& test : cases) {
    auto path = endpoint_path(endpoint(test.id), test.target);
    // Stops at a refused path, because the comparison below dereferences the result.
    ASSERT_TRUE(path) << test.path << ": " << path.error().code;
    EXPECT_EQ(*path, test.path);
  }
}

// Two kinds of refusal with different codes: not_found for a value that cannot name a resource,
// internal_error for a number of values that does not match the template.
TEST(EndpointPath, RefusesValuesThatNameNoResourceAndCountsThatDoNotFit) {
  struct Case {
    EndpointId id;
    EndpointTarget target;
    std::string code;
  };
  // The ".." for basemap_upload_complete sits in the middle of the path, where it would resolve to
  // "/basemaps/complete". The last two cases give too few values (0 for 1) and too many (1 for 0).
  const Case cases[] = {
      {EndpointId::basemap_delete, {{".."}}, "not_found"},
      {EndpointId::basemap_download_url, {{"."}}, "not_found"},
      {EndpointId::profile_save, {{""}}, "not_found"},  // "/profiles/" is the listing
      {EndpointId::basemap_upload_complete, {{".."}}, "not_found"},
      {EndpointId::profile_get, {}, "internal_error"},
      {EndpointId::app_update, {{"x"}}, "internal_error"},
  };
  for (const auto& test : cases) {
    auto path = endpoint_path(endpoint(test.id), test.target);
    ASSERT_FALSE(path) << endpoint(test.id).path;
    EXPECT_EQ(path.error().code, test.code) << endpoint(test.id).path;
  }
}

// The list is compared as a whole, so a changed order fails as well as a changed path.
TEST(EndpointCatalogueRows, ComeInIdOrderAndTheirDefaultSignedPathsFormTheBuiltInList) {
  const auto rows = endpoint_catalogue();
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(static_cast<std::size_t>(rows[i].id), i);
  const auto list = default_signature_required_paths();
  EXPECT_EQ(list,
            (std::vector<std::string>{"/profiles/{profileId}/runtime-token", "/profiles/{profileId}/runtime-config",
                                      "/profiles/{profileId}/runtime-package", "/basemaps/upload-sessions",
                                      "/basemaps/{baseMapId}/download-url", "/basemaps/{baseMapId}/thumbnail-url",
                                      "/driver-packages/lookup", "/sharing/import", "/feedback/logs/upload-sessions",
                                      "/feedback/logs"}));
  // Checked in one direction only: each row signed by default must be listed, but a listed path
  // such as "/sharing/import" needs no row.
  for (const auto& row : rows) {
    if (row.signing != SignMark::by_default) continue;
    // The list holds paths without a query, so the query is cut off first. When there is none,
    // find gives npos and substr keeps the whole path.
    const std::string path(row.path.substr(0, row.path.find('?')));
    EXPECT_NE(std::find(list.begin(), list.end(), path), list.end()) << path << " is signed by default but not listed";
  }
}

// Each case pairs a row with credentials it does not accept and expects a local error, with the
// request log left as it was.
TEST(EndpointCall, CredentialsThatDoNotFitTheRowSendNothing) {
  tovix::testing::FakeCloud cloud;
  auto client = testing::client_for(cloud);
  ASSERT_TRUE(client->create_anonymous_session("en-US"));
  const Credentials anonymous = client->pick_credentials();
  // Counted after the anonymous session was created, so that the request for it is not taken for
  // one sent by the cases below.
  const std::size_t sent = cloud.log().size();

  struct Case {
    EndpointId id;
    Credentials credentials;
    std::string code;
  };
  // The code depends on the row: bootstrap takes no credentials, so passing some is the caller's
  // mistake. logout needs a user, and an anonymous session is no substitute. Refreshing without an
  // anonymous session has a code of its own.
  const Case cases[] = {
      {EndpointId::bootstrap, anonymous, "internal_error"},
      {EndpointId::logout, anonymous, "not_authenticated"},
      {EndpointId::logout, Credentials::none(), "not_authenticated"},
      {EndpointId::anonymous_refresh, Credentials::none(), "no_anonymous_session"},
  };
  for (const auto& test : cases) {
    auto answer = client->call(test.id, {}, "", test.credentials, "en-US");
    ASSERT_FALSE(answer) << endpoint(test.id).path;
    EXPECT_EQ(answer.error().code, test.code) << endpoint(test.id).path;
  }
  // The row's own kind: a user row without a user is not sent either.
  EXPECT_EQ(client->credentials_for(EndpointId::logout).kind, Credentials::Kind::none);
  // This form of call picks the credentials by the row. With only an anonymous session present,
  // logout gets none and is refused as in the explicit case above.
  EXPECT_EQ(client->call(EndpointId::logout, {}, "", "en-US").error().code, "not_authenticated");
  EXPECT_EQ(cloud.log().size(), sent);
}

}  // namespace
}  // namespace tovix::api

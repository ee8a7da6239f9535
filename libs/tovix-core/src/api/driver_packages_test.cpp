// The driver package lookup and the notice subscription against the fake cloud service.

#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/testing/cloud_client.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api {
namespace {

using tovix::testing::header_of;

class DriverLookupTest : public testing::OnFakeCloud {
 protected:
  // `b` is given after `target` but sorts before it, so the body check can tell that the dossier
  // is sent in key order.
  static nlohmann::json dossier(std::string hardware_id) {
    return {{"target", {{"hardware_id", hardware_id}}}, {"b", 1}};
  }
  // Fixes the raw body of a lookup answer, so that replies the fake would not build by itself,
  // including broken JSON, reach the parser.
  void script_reply(std::string body) {
    cloud.script({{"method", "POST"}, {"path", "/driver-packages/lookup"}, {"body", std::move(body)}});
  }
};

TEST_F(DriverLookupTest, HitPendingAndMalformed) {
  // The session has to exist before the first lookup, because the signature checked below needs
  // credentials.
  ASSERT_TRUE(client->ensure_session("en-US"));
  // The first id is stored in upper case and looked up in lower case, and a hit is still expected.
  // The second id makes the fake answer with a broken package.
  cloud.set({{"driverPackages",
              {{"USB\\VID_18D1&PID_4EE7&MI_00", {{"zipBase64", "UEsFBgAAAAAAAAAAAAAAAAAAAAAAAA=="}}},
               {"USB\\VID_1111&PID_2222", {{"malformed", true}}}}}});

  auto hit = client->lookup_driver_package(dossier("usb\\vid_18d1&pid_4ee7&mi_00"), "en-US");
  ASSERT_TRUE(hit) << hit.error().code;
  const auto& package = std::get<DriverLookupHit>(*hit).package;
  ASSERT_TRUE(package.download_url);
  EXPECT_TRUE(package.download_url->starts_with(cloud.origin() + "/files/driver-packages/"));
  EXPECT_TRUE(package.package_sha256);
  EXPECT_EQ(package.expires_in_seconds, 900u);
  // Copied right after the first lookup, while that request is still the last one in the log.
  const nlohmann::json sent = cloud.log().back();
  EXPECT_TRUE(sent["problems"].empty()) << sent.dump();
  EXPECT_FALSE(header_of(sent, "X-Tovix-Signature").empty()) << "a listed path is signed with credentials";
  // The hardware id goes out in the caller's lower case, so matching it to the stored spelling is
  // left to the service.
  EXPECT_EQ(sent["body"], R"({"dossier":{"b":1,"target":{"hardware_id":"usb\\vid_18d1&pid_4ee7&mi_00"}}})");

  auto pending = client->lookup_driver_package(dossier("USB\\VID_0000&PID_0000"), "en-US");
  ASSERT_TRUE(pending);
  // The subscription test dereferences this id, so a pending answer from the fake must carry one.
  EXPECT_TRUE(std::get<DriverLookupPending>(*pending).request_id);

  auto malformed = client->lookup_driver_package(dossier("USB\\VID_1111&PID_2222"), "en-US");
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().code, "driver_lookup_malformed");
}

TEST_F(DriverLookupTest, RepliesAreReadByTheirRecord) {
  // The cases separate three outcomes: a reply that parses and is a complete hit, one that parses
  // but lacks its package, and one that does not parse. Only the exact text "hit" asks for a
  // package, which is why "HIT" with an empty driverPackage is pending and not malformed.
  struct Case {
    const char* reply;
    const char* outcome;  // "hit", "pending" or an error code
  } cases[] = {
      {R"({"status":"hit","packageKey":"k","driverPackage":{"downloadUrl":"u"}})", "hit"},
      {R"({"status":"hit","driverPackage":null})", "driver_lookup_malformed"},
      {R"({"status":"HIT","driverPackage":{}})", "pending"},
      {R"({})", "pending"},
      {R"({"requestId":null})", "pending"},
      {R"({"status":null})", "invalid_response"},
      {R"({"status":"hit"} x)", "invalid_response"},
  };
  for (const auto& c : cases) {
    script_reply(c.reply);
    // An empty dossier is enough, since the scripted reply does not depend on what was asked.
    auto outcome = client->lookup_driver_package(nlohmann::json::object(), "en-US");
    const std::string seen = !outcome                                            ? outcome.error().code
                             : std::holds_alternative<DriverLookupHit>(*outcome) ? "hit"
                                                                                 : "pending";
    EXPECT_EQ(seen, c.outcome) << c.reply;
  }
}

TEST_F(DriverLookupTest, SubscriptionSendsItsMembersInOrderAndReadsTheStatus) {
  // Provides a package key and request id that the fake itself issued, for the subscription to
  // refer to.
  auto pending = client->lookup_driver_package(dossier("USB\\VID_0000&PID_0000"), "en-US");
  ASSERT_TRUE(pending);
  const auto& wait = std::get<DriverLookupPending>(*pending);
  // The text "not an address" arrives unchanged, which shows that the client leaves checking the
  // email to the service.
  auto status = client->subscribe_driver_notification(
      {wait.package_key, *wait.request_id, "not an address", "zh-CN", ""}, "zh-CN");
  ASSERT_TRUE(status) << status.error().code << " " << status.error().message.value_or("");
  EXPECT_EQ(*status, "subscribed");
  EXPECT_EQ(cloud.state()["driverSubscriptions"][0]["email"], "not an address");

  // `{}` is valid JSON without a status, so the failure comes from the record's required member
  // and not from the JSON syntax.
  cloud.script({{"method", "POST"}, {"path", "/driver-packages/notify/subscribe"}, {"body", "{}"}});
  auto empty = client->subscribe_driver_notification({"k", "", "a@b", "en", ""}, "en");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().code, "invalid_response");
  // The message has to name the missing member, so that the error tells which part of the reply
  // was wrong.
  EXPECT_NE(empty.error().message->find("status"), std::string::npos) << *empty.error().message;
}

}  // namespace
}  // namespace tovix::api

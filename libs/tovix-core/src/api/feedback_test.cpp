// The feedback upload against the fake cloud service: the upload session, the presigned PUT and the registration,
// and what each of them can answer.

#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/core/testing/cloud_client.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api {
namespace {

using tovix::testing::header_of;

// Runs uploads against the fake cloud, either with the fake's own answers or with scripted ones
// that shape a single step.
class FeedbackUploadTest : public testing::OnFakeCloud {
 protected:
  // These are 21 bytes, the number that the sizeBytes check below expects. Changing the text means
  // changing that number.
  const std::string zip = "PK fake archive bytes";

  // The device key and session id are left empty, so the tests also show that empty strings are
  // sent and not dropped.
  LogUploadRequest request(std::optional<LogUploadPhone> phone = std::nullopt) {
    return {"AppLogs", "a title", "a description", "", "", std::move(phone)};
  }
  // The log entries of requests, without the control requests.
  std::vector<nlohmann::json> sent() {
    std::vector<nlohmann::json> out;
    // Entries are copied out, so a log taken earlier does not change when later requests are made.
    for (const nlohmann::json& e : cloud.log()) out.push_back(e);
    return out;
  }
  // Always issues the object key "k/1" and lets each case choose the upload descriptor, including
  // incomplete ones.
  void script_session(nlohmann::json upload) {
    cloud.script({{"method", "POST"},
                  {"path", "/feedback/logs/upload-sessions"},
                  {"bodyJson", {{"objectKey", "k/1"}, {"upload", std::move(upload)}}}});
  }
};

TEST_F(FeedbackUploadTest, SessionPutAndRegistration) {
  ASSERT_TRUE(client->ensure_session("en-US"));
  // Taken after the session was ensured, so the three requests of the upload start at exactly this
  // index.
  const auto before = sent().size();
  // The phone is built with its API level last, but the JSON puts androidApi before appVersion, so
  // the body check below also pins that order.
  auto result = client->upload_feedback_logs(zip, "tovix-logs.zip", request(LogUploadPhone{"Google", "Pixel", "", 34}),
                                             "en-US");
  ASSERT_TRUE(result) << result.error().code << " " << result.error().message.value_or("");
  EXPECT_EQ(result->id, 1);
  EXPECT_TRUE(result->object_key.ends_with("/tovix-logs.zip")) << result->object_key;

  const auto log = sent();
  // Exactly three requests, in the order session, PUT, registration. The indices below rely on
  // this.
  ASSERT_EQ(log.size(), before + 3);
  const nlohmann::json& session = log[before];
  const nlohmann::json& put = log[before + 1];
  const nlohmann::json& registration = log[before + 2];
  EXPECT_TRUE(session["problems"].empty()) << session;
  EXPECT_FALSE(header_of(session, "X-Tovix-Signature").empty()) << "a listed path is signed with credentials";
  EXPECT_EQ(session["body"], R"({"tag":"AppLogs","filename":"tovix-logs.zip","sizeBytes":21})");
  EXPECT_EQ(put["method"], "PUT");
  EXPECT_EQ(put["status"], 200) << put;
  EXPECT_EQ(put["body"], zip);
  // The storage target is authorised by its presigned URL, so the client's own credentials must
  // not travel with the PUT.
  EXPECT_TRUE(header_of(put, "Authorization").empty());
  EXPECT_FALSE(header_of(registration, "X-Tovix-Signature").empty());
  EXPECT_EQ(
      registration["body"],
      R"({"tag":"AppLogs","title":"a title","description":"a description","objectKey":")" + result->object_key +
          R"(","deviceKey":"","sessionId":"","phone":{"brand":"Google","model":"Pixel","androidApi":34,"appVersion":""}})");
  const nlohmann::json stored = cloud.state()["feedbackLogs"];
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["title"], "a title");
}

// The refusal is made locally, so the error has only a code and no message, and the log does not
// grow.
TEST_F(FeedbackUploadTest, AnEmptyZipSendsNothing) {
  const auto before = sent().size();
  auto result = client->upload_feedback_logs("", "tovix-logs.zip", request(), "en-US");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "nothing_to_upload");
  EXPECT_FALSE(result.error().message);
  EXPECT_EQ(sent().size(), before);
}

TEST_F(FeedbackUploadTest, DescriptorDefaultsHeaderOrderAndStorageFailures) {
  const std::string put_url = cloud.origin() + "/files/put-target";
  // No method: PUT; headers applied in name order.
  script_session({{"url", put_url}, {"headers", {{"x-b", "2"}, {"x-a", "1"}}}});
  // Storage and registration are scripted too, because the target URL was made up by this test and
  // `{}` is to stand as the registration's answer.
  cloud.script({{"method", "PUT"}, {"path", "/files/put-target"}, {"status", 200}});
  cloud.script({{"method", "POST"}, {"path", "/feedback/logs"}, {"body", "{}"}});
  auto no_id = client->upload_feedback_logs(zip, "tovix-logs.zip", request(), "en-US");
  ASSERT_TRUE(no_id) << no_id.error().code;
  EXPECT_FALSE(no_id->id);
  EXPECT_EQ(no_id->object_key, "k/1");
  const auto log = sent();
  // The registration is the last request, so the PUT is the one before it.
  const nlohmann::json& put = log[log.size() - 2];
  EXPECT_EQ(put["method"], "PUT");
  std::vector<std::string> names;
  // Each logged header is a pair of name and value. Only names starting with "x-" are kept, since
  // the request carries other headers that the descriptor did not ask for.
  for (const auto& h : put["headers"]) {
    const std::string name = h[0];
    if (name.starts_with("x-")) names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"x-a", "x-b"}));
  // The body ends right after sessionId, which shows that a request without a phone has no phone
  // member, not even a null one.
  EXPECT_TRUE(log.back()["body"].get<std::string>().ends_with(R"(,"sessionId":""})")) << log.back()["body"];

  // Storage refuses: upload_failed with its status and message, and no registration.
  script_session({{"method", "PUT"}, {"url", put_url}});
  cloud.script({{"method", "PUT"}, {"path", "/files/put-target"}, {"status", 403}, {"body", "denied"}});
  const auto before = sent().size();
  auto refused = client->upload_feedback_logs(zip, "tovix-logs.zip", request(), "en-US");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "upload_failed");
  EXPECT_EQ(refused.error().status, 403);
  EXPECT_EQ(refused.error().message, "denied");
  // The two new requests are the session and the refused PUT. A third would be a registration of
  // an object that was never stored.
  EXPECT_EQ(sent().size(), before + 2);

  // No url: the session cannot be read.
  script_session({{"method", "PUT"}});
  // The method may be missing and then defaults to PUT, but the url has no default, so the
  // session's answer fails to parse.
  auto unreadable = client->upload_feedback_logs(zip, "tovix-logs.zip", request(), "en-US");
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().code, "invalid_response");

  // A phone without an API level has exactly brand, model and appVersion; {"id":null} is no id, 42 is 42.
  for (const auto& [answer, id] : std::vector<std::pair<std::string, std::optional<std::int64_t>>>{
           {R"({"id":null})", std::nullopt}, {R"({"id":42,"other":1})", 42}}) {
    // Each round scripts all three answers anew, so that the two registration replies are tested
    // under the same conditions.
    script_session({{"url", put_url}});
    cloud.script({{"method", "PUT"}, {"path", "/files/put-target"}, {"status", 200}});
    cloud.script({{"method", "POST"}, {"path", "/feedback/logs"}, {"body", answer}});
    auto done = client->upload_feedback_logs(zip, "tovix-logs.zip", request(LogUploadPhone{"b", "m", "1.2", {}}),
                                             "en-US");
    ASSERT_TRUE(done) << done.error().code;
    // The second reply has an extra member, `other`, which the record does not know and which must
    // not make the reading fail.
    EXPECT_EQ(done->id, id);
    EXPECT_TRUE(
        sent().back()["body"].get<std::string>().ends_with(R"("phone":{"brand":"b","model":"m","appVersion":"1.2"}})"));
  }
}

}  // namespace
}  // namespace tovix::api

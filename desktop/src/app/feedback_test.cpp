// The feedback upload commands through the dispatcher against the fake cloud service: the record each sends, the
// archive the service stores, and the failures that stop an upload before anything is sent.

#include "diagnostics/feedback.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "diagnostics/feedback_bundle.hpp"
#include "diagnostics/feedback_title.hpp"
#include "testing/cloud_desktop.hpp"
#include "tovix/base/encoding.hpp"

namespace tovix_lib::feedback {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* const kEnsure = R"({"args":{"language":"en-US"}})";
const char* const kAlice = R"({"args":{"username":"alice","password":"wonderland","language":"en-US"}})";

void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs the command through the shell and returns what it wrote to standard output. The exit status
// is dropped, so a command that fails shows only as empty or short text.
std::string capture(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

TEST(FeedbackTitle, VisibleTextStampAndCalibrationKey) {
  // The third text holds a tab, a line feed, a no-break space, an ideographic space and a line
  // separator: blankness is judged by character, not by ASCII whitespace alone.
  const std::pair<std::string, bool> texts[] = {
      {"", false}, {"   ", false}, {"\t\n\u00a0\u3000\u2028", false}, {" x ", true}, {"中", true}};
  for (const auto& [text, visible] : texts) EXPECT_EQ(has_visible_text(text), visible) << text;
  // 1779006612 is 20590 whole days and 30612 seconds after the epoch: the days lead to 2026-05-17
  // and the seconds are 8 h 30 min 12 s, so the stamp is in UTC.
  EXPECT_EQ(stamped_title(std::chrono::sys_seconds{std::chrono::seconds{1779006612}}),
            "windows_0.10.2104_20260517-083012");
  // The key is cut to its first six characters, not bytes: the Chinese key keeps six of its eight,
  // which take 18 bytes in UTF-8. A shorter key goes in whole, and an empty one leaves the title
  // ending in the underscore.
  const std::pair<std::string, std::string> keys[] = {{"abcdefgh", "windows_0.10.2104_abcdef"},
                                                      {"ab", "windows_0.10.2104_ab"},
                                                      {"", "windows_0.10.2104_"},
                                                      {"设备钥匙一二三四", "windows_0.10.2104_设备钥匙一二"}};
  for (const auto& [key, title] : keys) EXPECT_EQ(calibration_title(key), title) << key;
}

class FeedbackUpload : public testing::CloudCommands {
 protected:
  // Uses dir from the base class, which is built before this member. It lies under the folder that
  // SetUp puts in APPDATA, so the commands find what a test writes here.
  fs::path app = dir.path() / "roaming" / "com.wexlo.tovix";

  void SetUp() override { ::setenv("APPDATA", (dir.path() / "roaming").c_str(), 1); }

  // Requests the service received, control requests aside.
  std::size_t requests() { return cloud.log().size(); }
  json records() { return cloud.state()["feedbackLogs"]; }
  // The stored archive of a record unpacked into a folder of its own; every member's text.
  std::string archive_text(const json& record, std::string_view name) {
    const auto bytes = tovix::base64_decode(record["zipBase64"].get<std::string>()).value();
    const fs::path zip = dir.path() / fmt::format("{}.zip", name);
    write_text(zip, std::string(bytes.begin(), bytes.end()));
    // unzip -p writes the contents of the members one after another without their names, so a
    // single search covers the whole archive. The quotes keep a path with spaces one argument.
    return capture(fmt::format("unzip -p '{}'", zip.string()));
  }
  std::vector<std::string> members(const json& record, std::string_view name) {
    // Called for the zip it leaves on disk, which the listing below reads; the returned text is
    // not used.
    archive_text(record, name);
    std::vector<std::string> out;
    const std::string listing = capture(
        fmt::format("unzip -Z1 '{}'", (dir.path() / fmt::format("{}.zip", name)).string()));
    for (std::size_t start = 0, end; (end = listing.find('\n', start)) != std::string::npos; start = end + 1) {
      out.push_back(listing.substr(start, end - start));
    }
    return out;
  }
};

TEST_F(FeedbackUpload, LogsAfterASignedInSessionCarryNoneOfItsSecrets) {
  (void)ok("session_ensure", kEnsure);
  (void)ok("auth_login_username", kAlice);
  // Read back from the stored session, so the text searched for later is what this login really
  // received.
  const auto user = tovix::api::Secret::from_json(stored("user").value()).value();
  const std::string launch_token = desktop->running->shell().token();
  const std::string pairing_secret = "0123456789abcdef0123456789abcdef";
  // What a session can leave in the data folder: log lines that quote credentials, the trust store, the
  // data-protection key kept without a keyring, and the browser profile with the launch page.
  write_text(app / "logs" / "tovix.2026-05-17.log",
             fmt::format("request Authorization: Bearer {}\nsigned with signing_secret={}\n"
                         "{{\"token\":\"{}\",\"signingSecret\":\"{}\"}}\nopened #token={}\nsession ok\n",
                         user.token, user.signing_secret, user.token, user.signing_secret, launch_token));
  write_text(app / "cursor-link-trust.json",
             fmt::format(R"({{"version":1,"device":{{"secret":"{}"}}}})", pairing_secret));
  write_text(app / "data-protection.key", "data-protection-key-bytes-0042");
  write_text(app / "browser" / "launch-main.html", "index.html#token=" + launch_token);
  write_text(app / "diagnostics" / "driver-events.jsonl", "{}\n");

  // The title has no visible text, so the stamped title takes its place in the record.
  const json result = json::parse(ok("feedback_upload_logs", R"({"args":{"title":"  ","language":"en-US"}})"));
  const json stored_records = records();
  ASSERT_EQ(stored_records.size(), 1u);
  const json& record = stored_records[0];
  EXPECT_EQ(result, json({{"id", record["id"]}, {"objectKey", record["objectKey"]}}));
  EXPECT_EQ(record["tag"], "AppLogs");
  EXPECT_TRUE(record["title"].get<std::string>().starts_with("windows_0.10.2104_")) << record["title"];
  EXPECT_EQ(record["description"], "");
  EXPECT_FALSE(record.contains("phone"));

  const std::string text = archive_text(record, "logs");
  // Harmless log text must survive. Without this check the loop below would also pass on the empty
  // string that archive_text gives when unzip fails.
  EXPECT_NE(text.find("session ok"), std::string::npos) << text;
  for (const std::string& secret :
       {user.token, user.signing_secret, launch_token, pairing_secret, std::string("data-protection-key-bytes-0042")}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << "archive holds " << secret << "\n" << text;
  }
  auto names = members(record, "logs");
  // The order of the members does not matter here, only the set: the trust file, the key and the
  // browser page must be missing altogether, not just stripped of their secrets.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"diagnostics/driver-events.jsonl", "logs/tovix.2026-05-17.log",
                                             "manifest.json"}));
}

// Five calls leave four records, since feedback_diagnose_usb registers none itself. The indexes
// below rely on the records standing in the order of the uploads.
TEST_F(FeedbackUpload, RecordsOfTheThreeCommandsAndTheirArchiveNames) {
  (void)ok("session_ensure", kEnsure);
  write_text(app / "app.log", "x");
  write_text(app / "device-calibrations.json", "{}");
  (void)ok("feedback_upload_logs", R"({"args":{"title":" mine ","description":"it broke","language":"en-US"}})");
  (void)ok("feedback_upload_logs", R"({"args":[null,null,"en-US"]})");
  (void)ok("feedback_upload_calibration", R"({"args":{"deviceKey":"abcdefgh","sessionId":null,"language":"en-US"}})");
  (void)ok("feedback_diagnose_usb", "{}");
  (void)ok("feedback_upload_usb_diagnose", R"({"args":{"language":"en-US"}})");

  const json r = records();
  ASSERT_EQ(r.size(), 4u);
  // A title with visible text goes out as typed, spaces included. The second call passes its
  // arguments by position with null for the title, and so gets the stamped one.
  EXPECT_EQ(r[0]["title"], " mine ");
  EXPECT_EQ(r[0]["description"], "it broke");
  EXPECT_TRUE(r[1]["title"].get<std::string>().starts_with("windows_0.10.2104_"));
  EXPECT_EQ(r[2]["tag"], "CalibrationResult");
  EXPECT_EQ(r[2]["title"], "windows_0.10.2104_abcdef");
  EXPECT_EQ(r[2]["deviceKey"], "abcdefgh");
  // The null session id of the call is recorded as an empty string, not as null.
  EXPECT_EQ(r[2]["sessionId"], "");
  // Compared unsorted, so the data file must come before the manifest; app.log, though present in
  // the folder, stays out of this archive.
  EXPECT_EQ(members(r[2], "calibration"), (std::vector<std::string>{"device-calibrations.json", "manifest.json"}));
  EXPECT_EQ(r[3]["tag"], "UsbDiagnose");
  const auto usb = members(r[3], "usb");
  ASSERT_EQ(usb.size(), 2u);
  EXPECT_TRUE(usb[0].starts_with("logs/usb-diagnose-")) << usb[0];

  // Each kind travels under its one name; the service keys the upload.
  std::vector<std::string> file_names;
  for (const json& request : cloud.log()) {
    if (request["target"] != "/api/v1/feedback/logs/upload-sessions") continue;
    // The logged body is JSON kept as text, hence the second parse.
    file_names.push_back(json::parse(request["body"].get<std::string>())["filename"]);
  }
  EXPECT_EQ(file_names, (std::vector<std::string>{"tovix-logs.zip", "tovix-logs.zip", "tovix-calibration.zip",
                                                  "tovix-usb-diagnose.zip"}));
}

TEST_F(FeedbackUpload, FailuresBeforeAnythingIsSent) {
  (void)ok("session_ensure", kEnsure);
  // Counted after session_ensure, so that its own requests are not taken for an upload.
  const auto before = requests();
  // The folder exists but is empty, so the refusal comes from having no files, not from a missing
  // folder.
  fs::create_directories(app);
  const json nothing = rejected("feedback_upload_logs", R"({"args":{"language":"en-US"}})");
  EXPECT_EQ(nothing["code"], "nothing_to_upload");
  // Both fields must be present with a null value: on a const json, operator[] may not be used
  // with an absent key.
  EXPECT_TRUE(nothing["developerMessage"].is_null());
  EXPECT_TRUE(nothing["status"].is_null());

  // A missing argument is answered with plain text that names it, not with an object holding a
  // code.
  const json no_language = rejected("feedback_upload_logs", R"({"args":{"title":"t"}})");
  EXPECT_TRUE(no_language.is_string()) << no_language;
  EXPECT_NE(no_language.get<std::string>().find("language"), std::string::npos) << no_language;
  EXPECT_EQ(requests(), before);

  // Raw data within the cap that cannot be compressed makes an archive a little over it: still uploaded, since the
  // cap bounds the raw files only.
  std::string noise(kSizeCapBytes - 1000, '\0');
  // The fixed seed gives the same bytes on each run, as the standard defines the sequence of this
  // engine.
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
    const std::uint64_t v = random();
    std::memcpy(noise.data() + i, &v, 8);
  }
  write_text(app / "logs" / "noise.log", noise);
  EXPECT_TRUE(json::parse(ok("feedback_upload_logs", R"({"args":{"language":"en-US"}})")).is_object());
  // The registered record says it went; the request log would carry the 20 MB again, as text.
  EXPECT_EQ(records().size(), 1u);
}

}  // namespace
}  // namespace tovix_lib::feedback

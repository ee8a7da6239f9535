// The update download through the page's socket: the installer comes from the fake cloud's storage on a loopback
// port, the events are read as the page reads them, and the installer is "started" by a recording launcher.

#include "account/app_update.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>

#include "testing/cloud_desktop.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/platform/fake/fake_elevated_launch.hpp"
#include "tovix/platform/fake/fake_installer_launch.hpp"

namespace tovix_lib {
namespace {

namespace fs = std::filesystem;
using tovix::platform::ElevatedLaunchError;
using tovix::platform::FakeInstallerLauncher;

// Twelve bytes long, so an expected size of 12 matches and 11 is one too few.
const char* const kBody = "hello update";
const char* const kBodyMd5 = "366af07565d4987fb1f50136d38e60b3";
// 150,000 bytes of "a" (the fake's bodyFill), several pieces long.
const std::size_t kLargeSize = 150'000;
// In upper case, unlike kBodyMd5: between them the tests show that the digest check accepts either
// letter case.
const char* const kLargeMd5 = "3FF39D998BC4E1732D895CB5E0E7793F";

// `size` goes in as bare JSON text, so a caller can choose any number form. The version is dumped
// as a JSON string and may hold any UTF-8 text, but `url` and `md5` are inserted unescaped and
// must not contain quotes or backslashes.
std::string download_args(std::string_view url, std::string_view md5, std::string_view size,
                          std::string_view version = "2.0/rc 1") {
  return fmt::format(R"({{"args":{{"url":"{}","expectedMd5":"{}","expectedSize":{},"versionName":{}}}}})", url, md5,
                     size, nlohmann::json(version).dump());
}

// Gives each test its own temporary folder, a fake cloud to download from and a launcher that
// records requests. A test scripts a file with storage(), sends the command with start() and reads
// the result with events_until().
class AppUpdate : public testing::CloudCommands {
 protected:
  void SetUp() override {
    temp = dir.path() / "tmp";
    fs::create_directories(temp);
    // The environment belongs to the whole process, so the old value is kept for TearDown;
    // otherwise later tests would inherit this test's folder. It is set before the desktop is
    // built.
    if (const char* old = std::getenv("TMPDIR")) old_tmpdir = old;
    ::setenv("TMPDIR", temp.c_str(), 1);
    // The desktop's state gets a copy of the pointer in `launcher`, so a test that swaps the
    // launcher has to build a new desktop afterwards.
    desktop = std::make_unique<testing::CloudDesktop>(
        cloud.base_url(), keyring, dir.path(), [this](AppStates& app) { app.cloud.installer_launcher = launcher; });
  }

  void TearDown() override {
    if (old_tmpdir)
      ::setenv("TMPDIR", old_tmpdir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // Scripts the cloud's answer to a GET of `path` and returns the full address to download it
  // from. Base64 lets the body hold any bytes.
  std::string storage(std::string_view body, std::string path = "/files/setup.exe", int status = 200) {
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size());
    cloud.script({{"method", "GET"}, {"path", path}, {"status", status}, {"bodyBase64", tovix::base64_encode(bytes)}});
    return cloud.origin() + path;
  }

  // Starts the download; the reply and the events may come in either order.
  void start(const std::string& args) { desktop->page->send(testing::request(++next_id, "app_update_download", args)); }
  // The "tovix://app-update" payloads up to and including the first of kind `last`; the command's reply must be
  // among the messages; `closed` tells whether the shell asked the page to close (the program exiting).
  std::vector<nlohmann::ordered_json> events_until(std::string_view last, bool* closed = nullptr) {
    std::vector<nlohmann::ordered_json> events;
    bool replied = false;
    while (true) {
      const std::string text = desktop->page->read();
      // Parsing without exceptions yields a discarded value for bad text, which ends the read with
      // a test failure. The ordered type keeps members as sent, so tests can compare whole dumps.
      const auto message = nlohmann::ordered_json::parse(text, nullptr, false);
      EXPECT_FALSE(message.is_discarded()) << text;
      if (message.is_discarded()) return events;
      if (message.contains("id")) {
        // The command itself succeeds with null even when the download fails; the failure is
        // reported only as an event.
        EXPECT_EQ(message.at("ok"), true) << text;
        EXPECT_TRUE(message.at("result").is_null()) << text;
        replied = true;
      } else if (message.value("event", "") == app_update::kEvent) {
        events.push_back(message.at("payload"));
      } else if (message.value("window", "") == "close") {
        if (closed != nullptr) *closed = true;
      }
      // Either the reply or the last event may come second, so both are checked after each
      // message. If "done" arrives first, reading goes on until the reply is in.
      if (!events.empty() && events.back().at("kind") == last && replied) break;
    }
    // Reads one more message only if no close was seen yet, so the caller must set the flag to
    // false beforehand.
    if (closed != nullptr && !*closed) {
      // The close follows the last event when the program exits.
      const auto next = nlohmann::json::parse(desktop->page->read(), nullptr, false);
      *closed = !next.is_discarded() && next.value("window", "") == "close";
    }
    return events;
  }
  // Lists whatever lies directly in the temporary folder, so an empty result means the download
  // left nothing there.
  std::vector<fs::path> update_folders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp)) found.push_back(entry.path());
    return found;
  }

  fs::path temp;
  std::optional<std::string> old_tmpdir;
  std::shared_ptr<FakeInstallerLauncher> launcher = std::make_shared<FakeInstallerLauncher>();
};

TEST_F(AppUpdate, AVerifiedInstallerIsStartedOnceAndTheProgramExits) {
  cloud.script({{"method", "GET"}, {"path", "/files/large.exe"}, {"bodyFill", kLargeSize}});
  start(download_args(cloud.origin() + "/files/large.exe", kLargeMd5, std::to_string(kLargeSize)));
  bool closed = false;
  const auto events = events_until("done", &closed);

  // progress 0, then one per piece up to the whole size, then done.
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events.front().dump(),
            fmt::format(R"({{"kind":"progress","received":0,"total":{},"code":""}})", kLargeSize));
  // Stops before the last event, which is "done"; the received count must grow strictly, so a
  // repeated progress value fails.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i].at("kind"), "progress");
    EXPECT_GT(events[i].at("received"), events[i - 1].at("received"));
    EXPECT_EQ(events[i].at("total"), kLargeSize);
  }
  EXPECT_EQ(events[events.size() - 2].at("received"), kLargeSize);
  EXPECT_EQ(events.back().dump(), fmt::format(R"({{"kind":"done","received":{0},"total":{0},"code":""}})", kLargeSize));
  EXPECT_TRUE(closed);

  // Started once, with the verified file, from its own private folder.
  const auto opened = launcher->requests();
  // Stops the test here if nothing was started, since the next line reads the first request.
  ASSERT_EQ(opened.size(), 1u);
  const auto& [installer, folder] = opened[0];
  // The default version "2.0/rc 1" has its slash and space replaced, so it cannot add a folder
  // level to the file name.
  EXPECT_EQ(installer.filename(), "Tovix-2.0_rc_1-setup.exe");
  EXPECT_EQ(folder, installer.parent_path());
  EXPECT_EQ(folder.parent_path(), temp);
  EXPECT_TRUE(folder.filename().string().starts_with("tovix-update-"));
  EXPECT_EQ(fs::file_size(installer), kLargeSize);
  // Only the owner may read, write or enter the folder; the mask leaves the set-id and sticky bits
  // out of the comparison.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(AppUpdate, AFailedDownloadOrCheckReportsOneErrorAndStartsNothing) {
  struct Case {
    const char* name;
    std::string args;
    const char* code;
    bool file_stays;
  };
  // Building the list already scripts all four answers, so each needs its own path. Each case
  // breaks one thing: an empty digest counts as a mismatch, not as a waived check; size 11 against
  // twelve bytes fails although the digest is right; and the 404 fails although size and digest
  // are those of kBody.
  const std::vector<Case> cases{
      {"wrong digest", download_args(storage(kBody, "/files/a.exe"), std::string(32, 'f'), "12"), "update_md5_mismatch",
       false},
      {"empty digest", download_args(storage(kBody, "/files/b.exe"), "", "0"), "update_md5_mismatch", false},
      {"one byte too many", download_args(storage(kBody, "/files/c.exe"), kBodyMd5, "11"), "update_size_mismatch",
       false},
      {"not found", download_args(storage("gone", "/files/d.exe", 404), kBodyMd5, "12"), "update_download_failed",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty folder, so that leftovers found below can only come from that
    // case.
    fs::remove_all(temp);
    fs::create_directories(temp);
    start(c.args);
    const auto events = events_until("error");
    EXPECT_EQ(events.back().dump(), fmt::format(R"({{"kind":"error","received":0,"total":0,"code":"{}"}})", c.code));
    EXPECT_TRUE(update_folders().empty());
  }
  // Checked once after the loop, as the launcher records requests across all cases.
  EXPECT_TRUE(launcher->requests().empty());
}

TEST_F(AppUpdate, ADeclinedInstallerKeepsTheProgramRunningAndTheFile) {
  // Answers as if the person had refused the elevation prompt. The desktop from SetUp still holds
  // the earlier launcher, hence the new one below.
  launcher = std::make_shared<FakeInstallerLauncher>([](const FakeInstallerLauncher::Request&) {
    return std::unexpected(tovix::platform::FakeElevatedLauncher::declined());
  });
  desktop = std::make_unique<testing::CloudDesktop>(
      cloud.base_url(), keyring, dir.path(), [this](AppStates& app) { app.cloud.installer_launcher = launcher; });
  // An expected size of 0 lets the twelve-byte body through, so zero means the size is not
  // compared; the digest still is.
  start(download_args(storage(kBody), kBodyMd5, "0", ""));
  const auto events = events_until("error");
  // "done" reports the verified download and comes before the launch, so a refused launch adds an
  // "error" after it.
  EXPECT_EQ(events[events.size() - 2].at("kind"), "done");
  EXPECT_EQ(events.back().at("code"), "uac_cancelled");
  ASSERT_EQ(launcher->requests().size(), 1u);
  // An empty version leaves its place in the name empty, giving two dashes in a row.
  EXPECT_EQ(launcher->requests()[0].first.filename(), "Tovix--setup.exe");
  EXPECT_TRUE(fs::exists(launcher->requests()[0].first));

  // Still answering, and a second try starts from the beginning.
  launcher = std::make_shared<FakeInstallerLauncher>(
      [](const FakeInstallerLauncher::Request&) { return std::unexpected(ElevatedLaunchError{}); });
  desktop = std::make_unique<testing::CloudDesktop>(
      cloud.base_url(), keyring, dir.path(), [this](AppStates& app) { app.cloud.installer_launcher = launcher; });
  start(download_args(storage(kBody), kBodyMd5, "12"));
  // A default launch error maps to "launch_failed", distinct from the refusal's "uac_cancelled".
  EXPECT_EQ(events_until("error").back().at("code"), "launch_failed");
}

TEST_F(AppUpdate, AFailureThatThrowsOnTheDownloadThreadStillEndsWithAnErrorEvent) {
  // Throws instead of returning an error. The exception's text becomes the event's code, so the
  // page still gets a final event and does not wait for ever.
  launcher = std::make_shared<FakeInstallerLauncher>(
      [](const FakeInstallerLauncher::Request&) -> std::expected<void, ElevatedLaunchError> {
        throw std::runtime_error("launcher exploded");
      });
  desktop = std::make_unique<testing::CloudDesktop>(
      cloud.base_url(), keyring, dir.path(), [this](AppStates& app) { app.cloud.installer_launcher = launcher; });
  start(download_args(storage(kBody), kBodyMd5, "12"));
  const auto events = events_until("error");
  EXPECT_EQ(events.back().dump(), R"({"kind":"error","received":0,"total":0,"code":"launcher exploded"})");
}

TEST_F(AppUpdate, ArgumentsAreReadStrictlyAndUnknownKeysIgnored) {
  // In turn: a negative size, a fractional size, a missing size and a repeated key. Each is
  // rejected with a text before any download starts.
  for (const char* args : {R"({"args":{"url":"x","expectedMd5":"","expectedSize":-1,"versionName":""}})",
                           R"({"args":{"url":"x","expectedMd5":"","expectedSize":1.5,"versionName":""}})",
                           R"({"args":{"url":"x","expectedMd5":"","versionName":""}})",
                           R"({"args":{"url":"x","url":"y","expectedMd5":"","expectedSize":1,"versionName":""}})"}) {
    SCOPED_TRACE(args);
    EXPECT_TRUE(rejected("app_update_download", args).is_string());
  }
  // The same record with an unknown "extra" member is accepted and the download completes.
  start(R"({"args":{"url":")" + storage(kBody) + R"(","expectedMd5":")" + kBodyMd5 +
        R"(","expectedSize":12,"versionName":"1","extra":{"a":1}}})");
  EXPECT_EQ(events_until("done").back().at("kind"), "done");
}

TEST(AppUpdateNames, TheVersionTextKeepsLettersDigitsDashAndDot) {
  // Replacement goes by character, not by byte: "é" is two bytes in UTF-8 yet gives one
  // underscore, and "中文" is six bytes yet gives two. Dots stay, so "../.." becomes ".._..", which
  // no longer contains a separator.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"1.4.0 beta", "1.4.0_beta"}, {"2.0/rc 1", "2.0_rc_1"}, {"", ""}, {"v1-é", "v1-_"}, {"中文", "__"},
      {"../..", ".._.."},           {"a\\b", "a_b"}};
  for (const auto& [name, safe] : cases) EXPECT_EQ(app_update::safe_version_text(name), safe) << name;
}

}  // namespace
}  // namespace tovix_lib

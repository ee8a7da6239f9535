// The LAN upload commands as the page calls them, with the QR codes read back by a real decoder, and the tokens
// they issue admitted by the real server on loopback.

#include "basemaps/lan_upload.hpp"

#include <fstream>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "basemaps/lan_upload_state.hpp"
#include "testing/app_fixture.hpp"
#include "testing/page_calls.hpp"
#include "testing/qr_decode.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix_lib::lan_upload {
namespace {

using tovix::shell::Shell;
using tovix::shell::testing::http_get;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;
using tovix_lib::testing::request;

// Drives the LAN upload and QR commands through a page client attached to a running shell, then
// checks the answers against a real server and a QR decoder. One state object ties it together:
// the shell manages it for the commands, and the tests hand the same object to the server, so a
// token issued by a command is known to the HTTP side. Its fake clock lets a test expire tokens
// without waiting. Members initialise in declaration order, which matters: the shell's set-up uses
// the state, the page needs the shell, and the calls need the page.
class LanCommands : public ::testing::Test {
 protected:
  std::shared_ptr<tovix::FakeClock> clock = std::make_shared<tovix::FakeClock>();
  std::shared_ptr<LanUploadState> state = std::make_shared<LanUploadState>(clock);
  RunningShell running{[this](Shell& shell) {
    ASSERT_TRUE(shell.manage<LanUploadState>(state));
    shell.on_command(invoke_handler);
  }};
  std::unique_ptr<PageClient> page = PageClient::page(running);
  tovix_lib::testing::TempDir dir;
  tovix_lib::testing::PageCalls calls{*page};

  nlohmann::json call(std::string_view command, std::string_view args = "{}") { return calls.call(command, args); }
  // Takes no argument, so read it straight after the call it concerns, before making another.
  std::vector<std::string> result_keys() const { return calls.result_keys(); }
};

TEST_F(LanCommands, WithoutAServerStartAndInstallInfoAreUnavailable) {
  EXPECT_EQ(call("lan_upload_start"), (nlohmann::json{{"rejected", "lan_server_unavailable"}}));
  EXPECT_EQ(call("lan_app_install_info"), (nlohmann::json{{"rejected", "lan_server_unavailable"}}));
  // Stopping needs neither a server nor a known token: an unknown one is answered with null, not a
  // rejection.
  EXPECT_EQ(call("lan_upload_stop", R"({"token":"none"})"), nullptr);
}

TEST_F(LanCommands, StartIssuesATokenTheServerAdmitsUntilStopped) {
  // Port 0 lets the system pick a free port, so the checks below ask the server for its number.
  auto server = LanUploadServer::start(state, {}, "127.0.0.1", 0).value();
  const auto session = call("lan_upload_start");
  ASSERT_TRUE(session.is_object()) << session;
  // Key order is checked here because a parsed nlohmann::json object sorts its keys and would hide
  // it.
  EXPECT_EQ(result_keys(), (std::vector<std::string>{"url", "bookmarkUrl", "host", "port", "token", "qrSvg",
                                                     "expiresInSeconds", "reachable"}));
  const std::string token = session["token"];
  // The shape of a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
  EXPECT_TRUE(
      std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  const std::string host = session["host"];
  // The host depends on the machine's network; loopback is the one value reported as not
  // reachable.
  EXPECT_EQ(session["reachable"], host != "127.0.0.1");
  EXPECT_EQ(session["port"], server->port());
  EXPECT_EQ(session["bookmarkUrl"], "http://" + host + ":" + std::to_string(server->port()) + "/");
  EXPECT_EQ(session["url"], session["bookmarkUrl"].get<std::string>() + "?t=" + token);
  EXPECT_EQ(session["expiresInSeconds"], 900);
  EXPECT_EQ(tovix_lib::testing::decode_qr_svg(session["qrSvg"], dir.path()), session["url"].get<std::string>());

  const auto second = call("lan_upload_start");
  // Two distinct tokens are needed, or stopping the first could not be told from stopping both.
  ASSERT_NE(second["token"], session["token"]);
  const std::string ping = "/api/ping?t=";
  EXPECT_EQ(http_get(server->port(), ping + token, "x"), 200);
  EXPECT_EQ(http_get(server->port(), ping + second["token"].get<std::string>(), "x"), 200);
  EXPECT_EQ(call("lan_upload_stop", nlohmann::json{{"token", token}}.dump()), nullptr);
  EXPECT_EQ(http_get(server->port(), ping + token, "x"), 401);
  EXPECT_EQ(http_get(server->port(), ping + second["token"].get<std::string>(), "x"), 200);
  // Advancing by the full 900 seconds is enough: a token is already refused on reaching its
  // lifetime, not just after it.
  clock->advance(std::chrono::seconds(900));
  EXPECT_EQ(http_get(server->port(), ping + second["token"].get<std::string>(), "x"), 401);
}

TEST_F(LanCommands, InstallInfoPointsAtTheApkDownload) {
  auto server = LanUploadServer::start(state, {}, "127.0.0.1", 0).value();
  ::setenv("TOVIX_APK_PATH", (dir.path() / "not-a-zip.apk").c_str(), 1);
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // command looks. The file exists but is no zip archive, hence `available` is false below.
  std::ofstream(dir.path() / "not-a-zip.apk") << "MZ..";
  const auto info = call("lan_app_install_info");
  ::unsetenv("TOVIX_APK_PATH");
  // Asserted only after the variable is unset, since a failed ASSERT returns at once and would
  // leave it set for later tests.
  ASSERT_TRUE(info.is_object()) << info;
  EXPECT_EQ(result_keys(),
            (std::vector<std::string>{"url", "host", "port", "qrSvg", "version", "available", "reachable"}));
  const std::string url = info["url"];
  EXPECT_TRUE(url.ends_with(":" + std::to_string(server->port()) + "/app/tovix.apk")) << url;
  EXPECT_EQ(info["version"], "0.1.0");
  EXPECT_EQ(info["available"], false);
  EXPECT_EQ(tovix_lib::testing::decode_qr_svg(info["qrSvg"], dir.path()), url);
}

TEST_F(LanCommands, QrCodeSvgAnswersTheSvgTextOrTheEncodersRefusal) {
  const auto empty = call("qr_code_svg", R"({"data":""})");
  ASSERT_TRUE(empty.is_string()) << empty;
  // Empty data still gives a code: the smallest QR symbol is 21 modules wide, and a margin of 4 on
  // each side makes 29.
  EXPECT_NE(empty.get<std::string>().find(R"(viewBox="0 0 29 29")"), std::string::npos);
  const std::string url = "http://192.168.1.20:8421/?t=3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21";
  EXPECT_EQ(tovix_lib::testing::decode_qr_svg(call("qr_code_svg", nlohmann::json{{"data", url}}.dump()), dir.path()),
            url);
  // Lowercase letters need byte mode, where the largest QR symbol holds 2953 bytes, so 3000 cannot
  // fit.
  EXPECT_EQ(call("qr_code_svg", nlohmann::json{{"data", std::string(3000, 'a')}}.dump()),
            (nlohmann::json{{"rejected", "qr_encode_failed"}}));
  EXPECT_EQ(call("qr_code_svg", "{}"),
            (nlohmann::json{
                {"rejected",
                 "invalid args `data` for command `qr_code_svg`: command qr_code_svg missing required key data"}}));
}

}  // namespace
}  // namespace tovix_lib::lan_upload

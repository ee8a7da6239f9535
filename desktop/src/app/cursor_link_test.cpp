// The pairing and link commands as the page calls them, against a link on a real socket and fake phones, with the
// pairing QR code read back by a real decoder.

// Thread suites (the tsan preset runs them): LinkCommands

#include "companion/cursor_link.hpp"

#include <atomic>
#include <cstdlib>
#include <future>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "diagnostics/feedback_phone.hpp"
#include "companion/testing/link.hpp"
#include "testing/qr_decode.hpp"
#include "companion/trust_store.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::status_event;
using testing::TestLink;
using tovix::shell::Shell;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;
using tovix_lib::testing::request;

// Runs the commands through the real dispatch, from a page client to the link. The members depend
// on each other in order: the shell's set-up registers the link's state, and the page connects to
// the shell. Destruction runs the other way round, so the link outlives both of its users; keep
// this order when adding members.
class LinkCommands : public ::testing::Test {
 protected:
  TestLink link;
  RunningShell running{[this](Shell& shell) {
    ASSERT_TRUE(shell.manage<CursorLinkState>(link.shared_state()));
    shell.on_command(invoke_handler);
  }};
  testing::CommandPage page{running};

  // Gives the command's result, so a command that answers nothing compares equal to nullptr. A
  // refused command gives an object with a "rejected" member instead, which tests look for with
  // contains().
  nlohmann::json call(std::string_view command, std::string_view args = "{}") { return page.call(command, args); }
};

TEST_F(LinkCommands, StartOpensAPairingWindowWhoseQrCodeCarriesThePayload) {
  const auto pairing = call("cursor_link_start");
  ASSERT_TRUE(pairing.is_object()) << pairing;
  std::vector<std::string> keys;
  // Parses the raw reply again as ordered_json because nlohmann::json sorts its keys, which would
  // hide the order in which the members were written.
  const auto ordered = nlohmann::ordered_json::parse(page.last_reply());
  for (const auto& [key, _] : ordered["result"].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"host", "port", "token", "payload", "qrSvg", "manualCode",
                                            "expiresInSeconds", "reachable"}));
  const std::string host = pairing["host"];
  const std::string token = pairing["token"];
  EXPECT_EQ(pairing["port"], link.port());
  EXPECT_EQ(pairing["expiresInSeconds"], 900);
  // On the loopback address no phone could reach this computer, so the flag has to be false there.
  // The comparison keeps the test valid on machines with and without a network.
  EXPECT_EQ(pairing["reachable"], host != "127.0.0.1");
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  const std::string code = pairing["manualCode"];
  EXPECT_EQ(code.size(), 6u);
  EXPECT_EQ(code.find_first_not_of(kManualCodeAlphabet), std::string::npos);
  // Built by hand as text and not through a JSON library, so that the member order and the absence
  // of spaces are checked as well. The same text must then come out of the decoded QR code.
  const std::string payload = R"({"v":1,"host":")" + host + R"(","port":)" + std::to_string(link.port()) +
                              R"(,"token":")" + token + R"("})";
  EXPECT_EQ(pairing["payload"], payload);
  EXPECT_EQ(tovix_lib::testing::decode_qr_svg(pairing["qrSvg"], link.dir()), payload);

  // The token and the manual code both pair a phone.
  auto by_token = link.phone();
  EXPECT_EQ(by_token->ask("PING " + token), "OK");
  // A different device key makes this a second phone, so its OK comes from the manual code and not
  // from the pairing by token just before.
  auto by_code = link.phone(tovix::fakes::CompanionAppOptions{.device_key = "other"});
  EXPECT_EQ(by_code->ask("PING " + code), "OK");
}

TEST_F(LinkCommands, EachStartAddsATokenAndACodeAndStopWithdrawsOnlyTheToken) {
  const auto first = call("cursor_link_start");
  const auto second = call("cursor_link_start");
  EXPECT_NE(first["token"], second["token"]);
  EXPECT_EQ(call("cursor_link_stop", R"({"token":")" + first["token"].get<std::string>() + R"("})"), nullptr);
  // Withdrawing a token that does not exist is no error, so the page may call stop twice; a token
  // of the wrong type is still rejected.
  EXPECT_EQ(call("cursor_link_stop", R"({"token":"not-there"})"), nullptr);
  EXPECT_TRUE(call("cursor_link_stop", R"({"token":5})").contains("rejected"));
  auto phone = link.phone();
  // A refused PING gets no answer at all, so silence for 300 ms is the expected outcome. The
  // manual code from the same start still works afterwards, which shows that stop took away the
  // token alone.
  EXPECT_EQ(phone->ask("PING " + first["token"].get<std::string>(), 300ms), std::nullopt);
  EXPECT_EQ(phone->ask("PING " + first["manualCode"].get<std::string>()), "OK");
  EXPECT_EQ(phone->ask("PING " + second["token"].get<std::string>()), "OK");
}

TEST_F(LinkCommands, StatusFollowsTheHandshakeAndUnpairForgetsThePhone) {
  EXPECT_EQ(call("cursor_link_status"), nlohmann::json::parse(R"({"phase":"offline"})"));
  EXPECT_EQ(call("cursor_link_trusted"), nullptr);
  auto phone = link.paired_phone();
  // dump() writes the keys of nlohmann::json alphabetically, so the order in this text says
  // nothing about the order on the wire.
  EXPECT_EQ(
      call("cursor_link_status").dump(),
      R"({"appProtocol":1,"appVersion":"0.1.0","name":"Pixel 8","negotiation":"compatible","phase":"connected"})");
  const auto trusted = call("cursor_link_trusted");
  EXPECT_EQ(trusted["deviceKey"], "pixel-8-4a1f");
  EXPECT_EQ(trusted["name"], "Pixel 8");
  // The page may show which phone is trusted but must not receive the secret that the phone
  // identifies itself with.
  EXPECT_FALSE(trusted.contains("secret"));

  EXPECT_EQ(call("cursor_link_unpair"), nullptr);
  EXPECT_TRUE(link.events.wait_for(status_event(R"({"phase":"offline"})")));
  EXPECT_EQ(call("cursor_link_status"), nlohmann::json::parse(R"({"phase":"offline"})"));
  EXPECT_EQ(call("cursor_link_trusted"), nullptr);
  // After the unpair, a phone that presents a secret is told "revoked" instead of being left
  // without an answer.
  EXPECT_NE(phone->hello_with_secret("-")->find("\"verdict\":\"revoked\""), std::string::npos);
}

// The phone the user unpaired still holds the pairing code it paired with (valid 900 s) and keeps sending its
// keep-alives: they must not link it again. It pairs again only with the codes of a new pairing window.
TEST_F(LinkCommands, AnUnpairedPhoneIsNotLinkedAgainUntilTheUserPairsItAnew) {
  const auto pairing = call("cursor_link_start");
  const std::string token = pairing["token"], code = pairing["manualCode"];
  auto phone = link.phone();
  ASSERT_NE(phone->hello(token).value_or("").find("\"verdict\":\"compatible\""), std::string::npos);
  EXPECT_EQ(phone->ask("PING " + code), "OK");
  EXPECT_EQ(call("cursor_link_unpair"), nullptr);

  // Three forms of keep-alive are tried: with the token, with the manual code, and bare. Each must
  // meet silence, since an OK to any of them would mean that the phone is linked again.
  for (const std::string& keep_alive : {"PING " + token, "PING " + code, std::string("PING")})
    EXPECT_EQ(phone->ask(keep_alive, 300ms), std::nullopt) << keep_alive;
  // The empty secret makes this a pairing attempt by code, not a return of a trusted phone. The
  // old token has not been stopped or run out, so the refusal has to come from the unpair itself.
  EXPECT_EQ(phone->ask("HELLO " + token + " " + phone->handshake_json(""), 300ms), std::nullopt)
      << "its old code pairs";
  EXPECT_FALSE(link.peer()) << "the unpaired phone is linked again";
  EXPECT_EQ(call("cursor_link_status"), nlohmann::json::parse(R"({"phase":"offline"})"));
  EXPECT_EQ(page.call("cursor_link_cal_begin"), testing::rejected("no_peer"));

  // A token from a new start must pair the same phone, so the unpair blocks the old codes and not
  // the device for good.
  const std::string fresh = call("cursor_link_start")["token"];
  ASSERT_NE(phone->hello(fresh).value_or("").find("\"verdict\":\"compatible\""), std::string::npos);
  EXPECT_EQ(link.peer()->name, "Pixel 8");
}

// The user unpairs while the phone's handshake is being judged (held here in the trust file's write): whichever
// the link finished first, once the unpair has returned the phone is neither trusted nor linked, and the page's
// last word is "offline". Both kinds of handshake: the trusted phone's secret, and a pairing with a code.
TEST_F(LinkCommands, AnUnpairOvertakingAHandshakeUnderWayIsNotUndone) {
  struct Case {
    const char* what;
    bool by_secret;
  } cases[] = {{"the secret", true}, {"a pairing code", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string token = call("cursor_link_start")["token"];
    auto phone = link.phone();
    ASSERT_NE(phone->hello(token).value_or("").find("compatible"), std::string::npos);

    // The two promises fix the interleaving: entered tells the test that the handshake has reached
    // the write, and release lets it continue.
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<bool> once{false};
    link.protection().on_protect([&] {
      // Only the first write is held. A later one, for instance from the unpair, has to pass
      // straight through: it could otherwise wait as well, and a second set_value on the same
      // promise would throw.
      if (once.exchange(true)) return;
      entered.set_value();
      released.wait();
    });
    // Uses send and not ask, because the answer cannot arrive while the write is held; it is read
    // further down, after the release.
    phone->send("HELLO " + token + " " + phone->handshake_json(c.by_secret ? phone->secret() : ""));
    ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready) << "the handshake wrote nothing";
    // Drops the events of the pairing above, so that the last status found below belongs to this
    // race.
    link.events.clear();
    // Runs on another thread because the unpair may wait for the held handshake. Called here
    // directly, it could then block the one thread that is able to release it.
    auto unpaired = std::async(std::launch::async, [&] { return call("cursor_link_unpair"); });
    (void)unpaired.wait_for(300ms);  // an unpair that does not wait for the handshake is done by now
    release.set_value();
    EXPECT_NE(phone->next().value_or("").find("compatible"), std::string::npos) << "the handshake was not answered";
    EXPECT_EQ(unpaired.get(), nullptr);
    // The hook refers to locals of this round of the loop, so it has to be removed before they go
    // out of scope.
    link.protection().on_protect({});

    EXPECT_EQ(load_trust_store(link.trust_store()), std::nullopt) << "the phone is trusted after the unpair";
    EXPECT_FALSE(link.peer()) << "the phone is linked after the unpair";
    EXPECT_EQ(call("cursor_link_status"), nlohmann::json::parse(R"({"phase":"offline"})"));
    // A "connected" event may come first if the handshake finishes before the unpair. Only the
    // last status counts, as that is what the page goes on showing.
    std::string last_status;
    for (const auto& e : link.events.events())
      if (e.name == kStatusEvent) last_status = e.payload;
    EXPECT_EQ(last_status, R"({"phase":"offline"})");
    EXPECT_EQ(phone->ask("PING " + token, 300ms), std::nullopt) << "the unpaired phone's code links it again";
  }
}

TEST_F(LinkCommands, CapabilitiesAreTheProtocolConstants) {
  EXPECT_EQ(call("cursor_link_capabilities").dump(),
            R"({"bundledAppVersion":"0.1.0","desktopVersion":"9.8.7","protocol":1})");
}

TEST(LinkStatus, ConnectedUpToSixSecondsAndARefusalShownFor900) {
  const auto t0 = tovix::FakeClock::kStart;
  CursorLinkInner inner;
  inner.peer = CursorPeer{"Phone", t0, {}, {}, {}};
  // The limit is inclusive: a peer last heard exactly 6 s ago is still connected, and one
  // millisecond more makes it offline. Times are passed in, so the test needs no waiting.
  EXPECT_EQ(derive_status(inner, t0 + 6s).to_json(),
            R"({"phase":"connected","name":"Phone","negotiation":"compatible"})");
  EXPECT_EQ(derive_status(inner, t0 + 6001ms).to_json(), R"({"phase":"offline"})");
  // The peer is removed so that the result rests on the refused negotiation alone. It is still
  // shown at exactly 900 s and gone at 901 s.
  inner.peer.reset();
  inner.negotiation = Negotiation{"", t0, "desktopOutdated", 2};
  EXPECT_EQ(derive_status(inner, t0 + 900s).to_json(),
            R"({"phase":"incompatible","negotiation":"desktopOutdated","appProtocol":2})");
  EXPECT_EQ(derive_status(inner, t0 + 901s).to_json(), R"({"phase":"offline"})");
}

TEST(LinkCommandsWithoutLink, StartIsUnavailableWithoutASocketAndCommandsNeedTheState) {
  tovix_lib::testing::TempDir dir;
  LinkServices services;
  services.clock = tovix::shared_system_clock();
  // The services hold a clock but no socket. The state is therefore managed and the command
  // reaches its handler, which is a different failure from the shell without any state below.
  auto unbound = std::make_shared<CursorLinkState>(std::move(services));
  RunningShell with_state{[&](Shell& shell) {
    ASSERT_TRUE(shell.manage<CursorLinkState>(unbound));
    shell.on_command(invoke_handler);
  }};
  auto page = PageClient::page(with_state);
  page->send(request(1, "cursor_link_start", "{}"));
  EXPECT_EQ(page->read(), R"({"id":1,"ok":false,"error":"cursor_link_unavailable"})");

  RunningShell without_state{[&](Shell& shell) { shell.on_command(invoke_handler); }};
  auto bare = PageClient::page(without_state);
  bare->send(request(2, "cursor_link_status", "{}"));
  EXPECT_EQ(bare->read(),
            R"({"id":2,"ok":false,"error":"state not managed for field `state` on command `cursor_link_status`"})");
}

TEST(LinkStart, TheProgramStartRegistersTheLinkOnTheVariablesPort) {
  tovix_lib::testing::TempDir dir;
  setenv("APPDATA", dir.path().c_str(), 1);
  // No session bus: the user's own keyring is never touched, and the key goes to a file in APPDATA.
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  // Binding to port 0 lets the system choose a free port. The probe is closed again before the
  // program starts, since the link has to bind that same number.
  auto probe = UdpSocket::bind_any(0).value();
  const std::uint16_t free_port = probe->local_port().value();
  probe.reset();
  // The spaces around the number are deliberate: the port must still be understood with them. The
  // variable has to be set before start() runs, which is when the link is bound.
  setenv("TOVIX_CURSOR_PORT", (" " + std::to_string(free_port) + " ").c_str(), 1);
  RunningShell running{[&](Shell& shell) {
    start(shell, 8421);
    shell.on_command(invoke_handler);
  }};
  auto* state = running.shell().state<CursorLinkState>();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->inner.local_port, free_port);
  EXPECT_EQ(state->inner.upload_port, 8421);
  auto page = PageClient::page(running);
  // A pairing through the program's own services: the page hears the status, the trust file is in APPDATA.
  page->send(request(1, "cursor_link_start", "{}"));
  // The reply to the start is read before the phone says hello, so the next message from the page
  // is the status event checked below.
  const auto started = nlohmann::json::parse(page->read());
  tovix::fakes::CompanionPhone phone(free_port);
  const auto hi = phone.hello(started["result"]["token"].get<std::string>());
  ASSERT_TRUE(hi) << "no HI";
  EXPECT_NE(hi->find("\"uploadPort\":8421"), std::string::npos) << *hi;
  EXPECT_EQ(
      page->read(),
      R"({"event":"tovix://cursor-link","payload":{"phase":"connected","name":"Pixel 8","negotiation":"compatible","appVersion":"0.1.0","appProtocol":1}})");
  // The device key is readable in the trust file, while the phone's secret must not appear there
  // in plain text.
  const std::string file = testing::read_file(dir.path() / "com.wexlo.tovix" / kTrustFileName);
  EXPECT_NE(file.find("pixel-8-4a1f"), std::string::npos);
  EXPECT_EQ(file.find(phone.secret()), std::string::npos);
  stop_link(*state);
}

TEST_F(LinkCommands, PointerPacketsCarryAWrappingSequenceAndHideSendsThreeAtTheLastPosition) {
  auto phone = link.paired_phone();
  // With no position sent yet, hide uses 0,0. Each hide sends three packets, here with sequence
  // numbers 0, 1 and 2, so the next send would carry 3.
  EXPECT_EQ(call("cursor_link_hide"), nullptr);
  for (std::uint16_t seq = 0; seq < 3; ++seq)
    EXPECT_EQ(phone->next(), testing::pointer_packet(0, seq, 0, 0)) << "hide right after start-up";

  // Puts the counter on its highest 16-bit value, so that one send uses 65535 and the next one has
  // to wrap to 0.
  link.inner([](CursorLinkInner& inner) { return inner.cursor_seq = 65535; });
  // In hexadecimal these are 0x1234 and 0x8765. All four bytes differ, so swapped bytes or
  // exchanged axes would show. The packet's first value is 3 with a tap flash, 1 without and 0 for
  // hide.
  EXPECT_EQ(call("cursor_link_send", R"({"x":4660,"y":34661,"tapFlash":true})"), nullptr);
  EXPECT_EQ(phone->next(), testing::pointer_packet(3, 65535, 0x1234, 0x8765));
  EXPECT_EQ(call("cursor_link_send", R"({"x":65535,"y":0,"tapFlash":false})"), nullptr);
  EXPECT_EQ(phone->next(), testing::pointer_packet(1, 0, 65535, 0)) << "the sequence wraps to 0";
  EXPECT_EQ(call("cursor_link_hide"), nullptr);
  for (std::uint16_t seq = 1; seq < 4; ++seq) EXPECT_EQ(phone->next(), testing::pointer_packet(0, seq, 65535, 0));
  // Silence after the third packet shows that hide sends exactly three.
  EXPECT_EQ(phone->next(100ms), std::nullopt);
}

TEST_F(LinkCommands, WithoutAPhoneSendStillCountsAndHideSendsNothing) {
  EXPECT_EQ(call("cursor_link_send", R"({"x":10,"y":20,"tapFlash":false})"), nullptr);
  EXPECT_EQ(call("cursor_link_hide"), nullptr);
  const auto [seq, x, y] = link.inner(
      [](const CursorLinkInner& inner) { return std::tuple(inner.cursor_seq, inner.last_x, inner.last_y); });
  // One send without a phone still uses up a number and stores the position, whereas the hide
  // after it uses none: with a phone it would have moved the counter on to 4.
  EXPECT_EQ(seq, 1);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
}

TEST_F(LinkCommands, SendRejectsPositionsOutsideSixteenBitsAndChangesNothing) {
  // In turn: x one above the 16-bit maximum, a negative y, a fraction, a missing tapFlash, and a
  // number where a boolean belongs.
  for (const std::string_view args :
       {R"({"x":65536,"y":0,"tapFlash":false})", R"({"x":0,"y":-1,"tapFlash":false})",
        R"({"x":1.5,"y":0,"tapFlash":false})", R"({"x":0,"y":0})", R"({"x":0,"y":0,"tapFlash":1})"}) {
    EXPECT_TRUE(call("cursor_link_send", args).contains("rejected")) << args;
  }
  // A counter still at 0 shows that the arguments were checked before any state was touched.
  EXPECT_EQ(link.inner([](const CursorLinkInner& inner) { return inner.cursor_seq; }), 0);
}

// The snapshot's members as one text: brand, model, app version, API level.
std::string phone_text(const std::optional<tovix::api::LogUploadPhone>& phone) {
  if (!phone) return "none";
  // A missing API level becomes "-", while an empty version simply leaves two spaces next to each
  // other, which the last test relies on.
  return phone->brand + " " + phone->model + " " + phone->app_version + " " +
         (phone->android_api ? std::to_string(*phone->android_api) : "-");
}

TEST_F(LinkCommands, DeviceAndRotationReportWhatThePhoneSentAndTheSnapshotTakesTheTrustedVersion) {
  EXPECT_EQ(call("cursor_link_device"), nullptr);
  EXPECT_EQ(call("cursor_link_rotation"), nullptr);
  EXPECT_FALSE(connected_device_snapshot(link.state()));

  auto phone = link.paired_phone(tovix::fakes::CompanionAppOptions{.app_version = "0.1.4"});
  phone->report_device(
      R"({"api":34,"natH":2400,"natW":1080,"density":2.625,"model":"Pixel 8","device":"shiba","brand":"google","manufacturer":"Google"})");
  phone->report_rotation(3, 2400, 1080);
  // The phone's reports get no reply to wait for, so the test polls until both have been stored.
  ASSERT_TRUE(
      tovix::eventually([&] { return link.inner([](const CursorLinkInner& i) { return i.device && i.rotation; }); }));
  EXPECT_TRUE(call("cursor_link_device").is_object());
  // Looks at the raw reply because member order matters here: the phone sent its members in
  // another order, and the result must have the fixed one.
  EXPECT_NE(
      page.last_reply().find(
          R"("result":{"manufacturer":"Google","brand":"google","device":"shiba","model":"Pixel 8","natW":1080,"natH":2400,"density":2.625,"api":34})"),
      std::string::npos)
      << page.last_reply();
  EXPECT_TRUE(call("cursor_link_rotation").is_object());
  EXPECT_NE(page.last_reply().find(R"("result":{"surfaceRotation":3,"wPx":2400,"hPx":1080})"), std::string::npos)
      << page.last_reply();
  // Brand, model and API level come from the device report, but 0.1.4 was not in it; that is the
  // version from the phone's handshake.
  EXPECT_EQ(phone_text(connected_device_snapshot(link.state())), "google Pixel 8 0.1.4 34");

  EXPECT_EQ(call("cursor_link_unpair"), nullptr);
  EXPECT_EQ(call("cursor_link_device"), nullptr);
  EXPECT_EQ(call("cursor_link_rotation"), nullptr);
  // Stores a device report directly with no trusted phone present, a state the commands above do
  // not leave behind. The version then comes out empty, hence the double space in "g m  30".
  link.inner([](CursorLinkInner& inner) { return inner.device = DeviceFingerprint{"G", "g", "d", "m", 1, 2, 1, 30}; });
  EXPECT_EQ(phone_text(connected_device_snapshot(link.state())), "g m  30") << "no trusted phone";
}

}  // namespace
}  // namespace tovix_lib::cursor_link

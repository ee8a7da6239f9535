// The handshake verdicts against phones on a real loopback socket: protocol, secret, pairing code, and what each
// verdict leaves in the state, the trust store and the page's events.

// Thread suites (the tsan preset runs them): HandshakeDuringARun

#include "companion/handshake.hpp"

#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "companion/calibration_session.hpp"
#include "companion/testing/flood.hpp"
#include "companion/testing/link.hpp"
#include "companion/trust_store.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;

using testing::status_event;
using testing::TestLink;
using tovix::fakes::CompanionAppOptions;

nlohmann::json hi_of(const std::optional<std::string>& answer) {
  if (!answer || !answer->starts_with("HI ")) return nullptr;
  return nlohmann::json::parse(answer->substr(3));
}

TEST(Handshake, VerdictByProtocolSecretAndPairingCode) {
  enum class Secret { none, trusted, other };
  struct Case {
    const char* name;
    std::uint32_t protocol;
    Secret secret;
    bool valid_code;
    std::optional<std::string> verdict;  // none: no answer at all
    std::optional<std::string> phase;    // the status event, when one is emitted
  };
  const std::vector<Case> cases = {
      {"outdated app pairing", 0, Secret::none, true, "appOutdated", "incompatible"},
      {"outdated desktop pairing", 2, Secret::none, true, "desktopOutdated", "incompatible"},
      {"outdated app with the trusted secret", 0, Secret::trusted, false, "appOutdated", "incompatible"},
      {"pairing with a valid code", 1, Secret::none, true, "compatible", "connected"},
      {"the trusted secret", 1, Secret::trusted, false, "compatible", "connected"},
      {"another secret, even with a valid code", 1, Secret::other, true, "revoked", std::nullopt},
      {"another secret without a code", 1, Secret::other, false, "revoked", std::nullopt},
      {"no secret and no valid code", 1, Secret::none, false, std::nullopt, std::nullopt},
      {"outdated stranger", 0, Secret::none, false, std::nullopt, std::nullopt},
      {"outdated stranger with a wrong secret", 2, Secret::other, false, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLink link;
    const std::string trusted_secret = "0123456789abcdef0123456789abcdef";
    ASSERT_TRUE(save_trust_store(link.trust_store(), TrustedDevice{"old-key", trusted_secret, "Old", "0.0.9", "t"}));
    const std::string token = c.valid_code ? link.open_pairing() : "not-a-code";
    auto phone = link.phone(CompanionAppOptions{.protocol = c.protocol});
    const std::string secret = c.secret == Secret::trusted ? trusted_secret : c.secret == Secret::other ? "f00d" : "";
    const auto answer = phone->ask("HELLO " + token + " " + phone->handshake_json(secret),
                                   c.verdict ? std::chrono::milliseconds(2000) : std::chrono::milliseconds(300));
    const auto hi = hi_of(answer);
    if (!c.verdict) {
      EXPECT_EQ(answer, std::nullopt);
      EXPECT_EQ(link.events.events().size(), 0u);
      EXPECT_FALSE(link.peer());
      continue;
    }
    ASSERT_TRUE(hi.is_object()) << answer.value_or("<none>");
    EXPECT_EQ(hi["verdict"], *c.verdict);
    EXPECT_EQ(hi["protocol"], 1);
    EXPECT_EQ(hi["desktopVersion"], "9.8.7");
    EXPECT_EQ(hi["bundledAppVersion"], "0.1.0");
    EXPECT_EQ(hi.contains("secret"), *c.verdict == "compatible");
    EXPECT_EQ(hi.contains("uploadPort"), *c.verdict == "compatible");
    EXPECT_EQ(link.peer().has_value(), *c.verdict == "compatible");
    if (c.phase == "connected") {
      EXPECT_TRUE(link.events.wait_for(status_event(
          R"({"phase":"connected","name":"Pixel 8","negotiation":"compatible","appVersion":"0.1.0","appProtocol":1})")));
      EXPECT_EQ(hi["uploadPort"], 8421);
      const auto stored = load_trust_store(link.trust_store());
      ASSERT_TRUE(stored);
      EXPECT_EQ(stored->secret, hi["secret"].get<std::string>());
      EXPECT_EQ(stored->name, "Pixel 8");
      EXPECT_EQ(stored->secret.size(), 32u);
      EXPECT_EQ(stored->secret == trusted_secret, c.secret == Secret::trusted);
    } else if (c.phase == "incompatible") {
      EXPECT_TRUE(link.events.wait_for(status_event(R"({"phase":"incompatible","negotiation":")" + *c.verdict +
                                                    R"(","appVersion":"0.1.0","appProtocol":)" +
                                                    std::to_string(c.protocol) + "}")));
      // An outdated app uses its code up.
      EXPECT_TRUE(link.inner([&](auto& inner) { return !inner.pairing_codes.contains(token); }));
    } else {
      EXPECT_EQ(link.events.events().size(), 0u);
      EXPECT_EQ(load_trust_store(link.trust_store())->device_key, "old-key");
    }
  }
}

TEST(Handshake, ABareVersionIsAnOutdatedAppOfThatVersion) {
  TestLink link;
  auto phone = link.phone();
  const auto hi = hi_of(phone->ask("HELLO " + link.open_pairing() + " 1.2.3"));
  EXPECT_EQ(hi["verdict"], "appOutdated");
  EXPECT_TRUE(link.events.wait_for(
      status_event(R"({"phase":"incompatible","negotiation":"appOutdated","appVersion":"1.2.3","appProtocol":0})")));
}

TEST(Handshake, PairingAgainKeepsTheSecretOfTheSamePhoneOnly) {
  TestLink link;
  auto phone = link.paired_phone();
  const std::string first = phone->secret();
  ASSERT_EQ(first.size(), 32u);
  phone->hello(link.open_pairing());
  EXPECT_EQ(phone->secret(), first) << "same device key";

  auto keyless = link.phone(CompanionAppOptions{.device_key = ""});
  keyless->hello(link.open_pairing());
  auto keyless_again = link.phone(CompanionAppOptions{.device_key = ""});
  keyless_again->hello(link.open_pairing());
  EXPECT_NE(keyless->secret(), keyless_again->secret());
  EXPECT_NE(keyless->secret(), first);
  // The last phone to pair is the trusted one and the peer; the first one's secret is now refused.
  EXPECT_EQ(load_trust_store(link.trust_store())->secret, keyless_again->secret());
  EXPECT_EQ(hi_of(phone->hello_with_secret("x"))["verdict"], "revoked");
  EXPECT_EQ(link.peer()->addr.text(), "127.0.0.1:" + std::to_string(keyless_again->port()));
}

TEST(Handshake, AnOutdatedHandshakeFromThePeerDropsIt) {
  TestLink link;
  auto phone = link.paired_phone();
  auto downgraded = link.phone(CompanionAppOptions{.protocol = 0});
  // The same address as the peer: an outdated HELLO from it ends the link, and is answered without a code.
  const auto answer = phone->ask("HELLO - " + downgraded->handshake_json(""));
  EXPECT_EQ(hi_of(answer)["verdict"], "appOutdated");
  EXPECT_FALSE(link.peer());
}

// Two more phones hold the pairing code of the phone's window (its token and its manual code) and flood the socket
// with it during a calibration run: keep-alives, pairing handshakes and outdated ones. The run's phone sees nothing
// of it: every command is acknowledged, it stays the peer and the trusted phone. Once the run is over, a pairing of
// another phone takes the link as before.
TEST(HandshakeDuringARun, StrangersHoldingTheCodeCostTheCalibratingPhoneNothing) {
  TestLink link;
  const std::string token = link.open_pairing();
  const std::string manual = link.open_manual_code();
  auto phone = link.phone();
  ASSERT_NE(phone->hello(token).value_or("").find("compatible"), std::string::npos);
  ASSERT_TRUE(replace_session(link.state(), "feedface"));
  std::vector<std::string> datagrams;
  for (const std::string& code : {token, manual})
    for (const char* key : {"y", "z"})
      datagrams.insert(
          datagrams.end(),
          {"PING " + code,
           "HELLO " + code + R"( {"appVersion":"0.1.0","protocol":1,"model":"M","deviceKey":")" + key + R"("})",
           "HELLO " + code + R"( {"appVersion":"9","protocol":2})"});
  const std::string here = "127.0.0.1:" + std::to_string(phone->port());
  int probes = 0;
  {
    testing::DatagramFlood flood({.port = link.port(),
                                  .per_second = 5000,
                                  .length = 1500ms,
                                  .addresses = {"127.0.0.2", "127.0.0.3"},
                                  .datagrams = datagrams});
    while (flood.running()) {
      ++probes;
      const auto sent = send_cal_command(link.state(), "PROBE", probe_args("s", 0, 10, 20));
      ASSERT_TRUE(sent) << "probe " << probes << ": " << sent.error().code;
      ASSERT_EQ(link.peer() ? link.peer()->addr.text() : "<none>", here);
    }
  }
  EXPECT_GT(probes, 0);
  EXPECT_EQ(load_trust_store(link.trust_store())->secret, phone->secret());
  EXPECT_TRUE(link.inner([](auto& inner) { return inner.cal.has_value(); }));

  end_session(link.state());
  auto other = link.phone(CompanionAppOptions{.device_key = "other", .address = "127.0.0.4"});
  ASSERT_NE(other->hello(link.open_pairing()).value_or("").find("compatible"), std::string::npos);
  EXPECT_EQ(link.peer()->addr.text(), "127.0.0.4:" + std::to_string(other->port()));
}

}  // namespace
}  // namespace tovix_lib::cursor_link

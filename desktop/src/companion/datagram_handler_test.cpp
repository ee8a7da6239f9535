// Every kind of phone datagram against fake phones on the real socket: what is answered, with which bytes, what
// reaches the page and the session log, and what a stranger gets (nothing).

// Thread suites (the tsan preset runs them): DatagramHandler DatagramHandlerPeerMoves

#include "companion/datagram_handler.hpp"

#include <gtest/gtest.h>

#include "companion/session_log.hpp"
#include "companion/testing/link.hpp"
#include "tovix/base/fake_clock.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::cal_event;
using testing::read_file;
using testing::TestLink;
using tovix::fakes::CompanionAppOptions;

constexpr auto kSilence = 300ms;

class DatagramHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    phone = link.paired_phone();
    stranger = link.phone(CompanionAppOptions{.device_key = "stranger"});
  }
  void open_session(const std::string& sid) {
    log_path = link.dir() / ("calibration-" + sid + ".log");
    {
      // The link takes the state's lock before the log's, never the other way round; so does this.
      std::lock_guard lock(link.state().session_log_lock);
      link.state().session_log = SessionLog::open(log_path);
    }
    link.inner([&](auto& inner) { inner.cal = CalSession{sid, {}, {}, 0}; });
  }
  std::string log() { return read_file(log_path); }
  // A round trip: everything the phone sent before has been handled.
  void settle() { ASSERT_EQ(phone->ask("PING"), "OK"); }

  TestLink link;
  std::unique_ptr<tovix::fakes::CompanionPhone> phone;
  std::unique_ptr<tovix::fakes::CompanionPhone> stranger;
  std::filesystem::path log_path;
};

TEST_F(DatagramHandler, PingIsAnsweredOkForThePeerOrAValidCodeOnly) {
  EXPECT_EQ(phone->ask("PING"), "OK");
  EXPECT_EQ(phone->ask("PING anything"), "OK");
  EXPECT_EQ(stranger->ask("PING", kSilence), std::nullopt);
  EXPECT_EQ(stranger->ask("ping " + link.open_pairing(), kSilence), std::nullopt) << "tags are case-sensitive";
  // A second phone with a valid code is answered, and the first phone stays the peer.
  EXPECT_EQ(stranger->ask("PING " + link.open_pairing()), "OK");
  EXPECT_EQ(link.peer()->addr.text(), "127.0.0.1:" + std::to_string(phone->port()));
}

// One pairing window's code is held by every phone that scanned it, so a code from another address proves nothing:
// the peer stays where it is for a second phone's keep-alives, for its own from a new port, and for a stale copy
// from the port it left. A phone is followed to a new address when it shows its secret there, whether it was linked
// by a pairing code or by its secret; it then keeps alive from there, past the silence limit, with what it had told.
TEST(DatagramHandlerPeerMoves, OnlyThePhonesSecretMovesThePeerToAnotherAddress) {
  struct Case {
    const char* what;
    bool linked_by_secret;
  } cases[] = {{"linked by its pairing code", false}, {"linked by its secret", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto clock = std::make_shared<tovix::FakeClock>();
    TestLink link(clock);
    const std::string token = link.open_pairing();
    auto phone = link.phone();
    auto other = link.phone(CompanionAppOptions{.device_key = "other", .address = "127.0.0.2"});
    ASSERT_NE(phone->hello(token).value_or("").find("compatible"), std::string::npos);
    if (c.linked_by_secret) {
      ASSERT_NE(phone->hello_with_secret("-").value_or("").find("compatible"), std::string::npos);
    }
    phone->report_device(
        R"({"manufacturer":"G","brand":"g","device":"d","model":"Pixel 8","natW":1080,"natH":2400,"density":2.5,"api":34})");
    ASSERT_TRUE(tovix::eventually([&] { return link.inner([](auto& inner) { return inner.device.has_value(); }); }));
    link.inner([](auto& inner) { inner.cal = CalSession{"s1", {}, {}, 3}; });
    const auto at = [&](const tovix::fakes::CompanionPhone& p) {
      return p.options().address + ":" + std::to_string(p.port());
    };
    const auto peer_at = [&] { return link.peer() ? link.peer()->addr.text() : std::string("<none>"); };

    // Both phones keep alive with the one code, turn by turn: the peer never changes hands.
    for (int round = 0; round < 3; ++round) {
      EXPECT_EQ(other->ask("PING " + token), "OK");
      EXPECT_EQ(peer_at(), at(*phone)) << "a second phone with the code took the link";
      EXPECT_EQ(phone->ask("PING " + token), "OK");
    }
    EXPECT_EQ(link.peer()->name, "Pixel 8");

    const std::uint16_t old_port = phone->port();
    phone->move_to_new_port();
    EXPECT_EQ(phone->ask("PING " + token), "OK");
    EXPECT_EQ(peer_at(), "127.0.0.1:" + std::to_string(old_port)) << "the code moved the peer";

    ASSERT_NE(phone->hello_with_secret("-").value_or("").find("compatible"), std::string::npos);
    EXPECT_EQ(peer_at(), at(*phone)) << "the secret did not move the peer";
    EXPECT_EQ(link.peer()->name, "Pixel 8");
    EXPECT_TRUE(link.inner([](auto& inner) { return inner.cal && inner.cal->sid == "s1"; })) << "the run was lost";

    // A late copy of its keep-alive from the port it left does not take the link back there.
    auto stale = link.phone(CompanionAppOptions{.port = old_port});
    EXPECT_EQ(stale->ask("PING " + token), "OK");
    EXPECT_EQ(peer_at(), at(*phone)) << "a stale keep-alive took the link back";

    for (int beat = 0; beat < 4; ++beat) {  // 8 s of keep-alives, 2 s apart, from where it is now
      clock->advance(2s);
      EXPECT_EQ(phone->ask("PING " + token), "OK");
    }
    EXPECT_EQ(peer_at(), at(*phone)) << "the phone that kept alive from its new port was dropped";
  }
}

// UDP delays and repeats datagrams: copies of the handshakes the phone sent from the port it left, the pairing one
// and the one with its secret, arrive after its new port's handshake moved the peer. They never take the link back,
// a second phone holding the same code does not take it either, and the phone keeping alive from its new port by
// its code alone stays linked under its own name. A new handshake from a third phone still takes the link, and the
// phone that fell silent and comes back by its code has its name back.
TEST(DatagramHandlerPeerMoves, AHandshakeFromThePortThePhoneLeftNeverTakesTheLinkBack) {
  auto clock = std::make_shared<tovix::FakeClock>();
  TestLink link(clock);
  const std::string token = link.open_pairing();
  auto phone = link.phone();
  auto second = link.phone(CompanionAppOptions{.model = "Galaxy S24", .device_key = "second", .address = "127.0.0.2"});
  ASSERT_NE(phone->hello(token).value_or("").find("compatible"), std::string::npos);
  const std::string pairing = "HELLO " + token + " " + phone->handshake_json("");
  const std::string with_secret = "HELLO - " + phone->handshake_json(phone->secret());
  const std::uint16_t left = phone->port();
  const auto peer_at = [&] { return link.peer() ? link.peer()->addr.text() : std::string("<none>"); };

  phone->move_to_new_port();
  ASSERT_NE(phone->ask(with_secret).value_or("").find("compatible"), std::string::npos);
  const std::string here = "127.0.0.1:" + std::to_string(phone->port());
  ASSERT_EQ(peer_at(), here);

  auto late = link.phone(CompanionAppOptions{.port = left});
  for (const std::string& copy : {with_secret, pairing, with_secret}) {
    SCOPED_TRACE(copy);
    EXPECT_EQ(late->ask(copy, kSilence), std::nullopt) << "a late copy was answered";
    EXPECT_EQ(peer_at(), here) << "a late copy took the link back";
    EXPECT_NE(phone->ask(with_secret).value_or("").find("compatible"), std::string::npos) << "a repeat from here";
  }
  for (int beat = 0; beat < 4; ++beat) {  // 8 s of keep-alives by its code, 2 s apart, beside the second phone's
    clock->advance(2s);
    EXPECT_EQ(second->ask("PING " + token), "OK");
    EXPECT_EQ(phone->ask("PING " + token), "OK");
  }
  EXPECT_EQ(peer_at(), here) << "the phone keeping alive where it is now was dropped";
  EXPECT_EQ(link.peer()->name, "Pixel 8");

  // It falls silent and comes back by its code from where it was: its own name, not "Phone".
  clock->advance(kPeerSilenceLimit + 1ms);
  second->send("PING");  // the link looks at the silence after every datagram
  ASSERT_TRUE(link.events.wait_for(testing::status_event(R"({"phase":"offline"})")));
  EXPECT_EQ(phone->ask("PING " + token), "OK");
  ASSERT_EQ(peer_at(), here);
  EXPECT_EQ(link.peer()->name, "Pixel 8");
  EXPECT_EQ(link.inner([&](auto& inner) { return derive_status(inner, clock->now()).name; }), "Pixel 8");

  // A new handshake of a third phone, from its own address, takes the link as a pairing does.
  auto third = link.phone(CompanionAppOptions{.model = "Moto G", .device_key = "third", .address = "127.0.0.3"});
  ASSERT_NE(third->hello(link.open_pairing()).value_or("").find("compatible"), std::string::npos);
  EXPECT_EQ(peer_at(), "127.0.0.3:" + std::to_string(third->port()));
  EXPECT_EQ(link.peer()->name, "Moto G");
}

TEST_F(DatagramHandler, APairingPingMakesAPeerCalledPhone) {
  TestLink fresh;
  auto p = fresh.phone();
  EXPECT_EQ(p->ask("PING " + fresh.open_pairing()), "OK");
  ASSERT_TRUE(fresh.peer());
  EXPECT_EQ(fresh.peer()->name, "Phone");
}

TEST_F(DatagramHandler, DevFromThePeerReplacesTheDeviceAndReachesThePage) {
  const std::string fingerprint =
      R"({"manufacturer":"Google","brand":"google","device":"shiba","model":"Pixel 8","natW":1080,"natH":2400,"density":2.625,"api":34})";
  stranger->send("DEV - " + fingerprint);
  phone->send(
      "DEV - " +
      std::string(R"({"manufacturer":"G","brand":"g","device":"d","model":"m","natW":1,"natH":2,"density":1})"));
  phone->send(
      "DEV - " +
      std::string(
          R"({"api":34,"zz":1,"natH":2400,"natW":1080,"density":2.625,"model":"Pixel 8","device":"shiba","brand":"google","manufacturer":"Google"})"));
  settle();
  EXPECT_TRUE(link.events.wait_for(cal_event(R"({"kind":"device","fingerprint":)" + fingerprint + "}")));
  EXPECT_EQ(link.events.events().size(), 2u) << "the connected status and one device event";
  EXPECT_EQ(link.inner([](auto& inner) { return inner.device->model; }), "Pixel 8");
  phone->send(R"(DEV - ["A","b","c","d",1,2,3.5,4])");
  settle();
  EXPECT_EQ(link.inner([](auto& inner) { return inner.device->density; }), 3.5);
}

TEST_F(DatagramHandler, RotFromThePeerSetsTheRotation) {
  open_session("abc");
  phone->send("ROT - 1 1080");
  stranger->send("ROT - 1 1080 2400");
  phone->send("ROT - 1 1080 2400");
  settle();
  EXPECT_TRUE(link.events.wait_for(cal_event(R"({"kind":"rot","surfaceRotation":1,"wPx":1080,"hPx":2400})")));
  EXPECT_EQ(link.inner([](auto& inner) { return inner.rotation->h_px; }), 2400u);
  EXPECT_NE(log().find("[ PC] rx ROT from 127.0.0.1:" + std::to_string(phone->port()) + ": rot=1 size=1080x2400\n"),
            std::string::npos)
      << log();
  EXPECT_EQ(log().find("size=1080x0"), std::string::npos);
}

TEST_F(DatagramHandler, CalOfTheActiveSessionIsAcknowledgedEveryTimeAndActedOnOnce) {
  open_session("s1");
  EXPECT_EQ(phone->ask("CAL s1 7 READY 1080 2400 0 540 1200"), "ACK s1 7");
  EXPECT_EQ(phone->ask("CAL s1 7 READY 1080 2400 0 540 1200"), "ACK s1 7");
  EXPECT_EQ(phone->ask("CAL s1 8 READY 1080 2400 0 540"), "ACK s1 8");
  EXPECT_EQ(phone->ask("CAL s1 9 HIT p1 +2 0.25 7.5e-1"), "ACK s1 9");
  EXPECT_EQ(phone->ask("CAL s1 10 PEN_HIT p2 0 1 0"), "ACK s1 10");
  EXPECT_EQ(phone->ask("CAL s1 11 SOMETHING"), "ACK s1 11");
  EXPECT_EQ(phone->ask("CAL old 12 READY 1 2 3 4 5", kSilence), std::nullopt);
  EXPECT_EQ(stranger->ask("CAL s1 13 READY 1 2 3 4 5", kSilence), std::nullopt);
  EXPECT_EQ(phone->ask("CAL s1 x READY", kSilence), std::nullopt);
  std::vector<std::string> cal_events;
  for (const auto& e : link.events.events())
    if (e.name == kCalEvent) cal_events.push_back(e.payload);
  EXPECT_EQ(cal_events,
            (std::vector<std::string>{
                R"({"kind":"ready","sessionId":"s1","wPx":1080,"hPx":2400,"rotation":0,"capW":540,"capH":1200})",
                R"({"kind":"hit","sessionId":"s1","sampleId":"p1","repeat":2,"fx":0.25,"fy":0.75})",
                R"({"kind":"penHit","sessionId":"s1","sampleId":"p2","repeat":0,"fx":1.0,"fy":0.0})"}));
  const std::string text = log();
  EXPECT_NE(text.find("[ PC] rx CAL READY seq=7 sid=s1 fresh=true args='1080 2400 0 540 1200'\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("[ PC] rx CAL READY seq=7 sid=s1 fresh=false args='1080 2400 0 540 1200'\n"), std::string::npos);
  EXPECT_NE(text.find("[ PC] rx CAL SOMETHING seq=11 sid=s1 fresh=true args=''\n"), std::string::npos);
}

TEST_F(DatagramHandler, AckFromThePeerIsRecordedForItsSessionAndWakesTheSender) {
  open_session("s1");
  const std::uint32_t before = link.state().ack_wake.current();
  phone->send("ACK s1 +3");
  phone->send("ACK old 4");
  phone->send("ACK s1 x");
  stranger->send("ACK s1 5");
  settle();
  EXPECT_EQ(link.inner([](auto& inner) { return inner.cal->acked; }), (std::set<std::uint32_t>{3}));
  EXPECT_EQ(link.state().ack_wake.current(), before + 2) << "both of the peer's readable ACKs wake, the others not";
  EXPECT_NE(log().find("[ PC] rx ACK seq=4 sid mismatch (got old, active s1)\n"), std::string::npos) << log();
  // Not a datagram is sent back for an ACK.
  EXPECT_EQ(phone->next(kSilence), std::nullopt);
}

TEST_F(DatagramHandler, LogLinesOfThePeerReachTheSessionLogWithControlsEscaped) {
  open_session("s1");
  phone->send("LOG - progress 50%\x1b[2J\rforged\n12:00:00.000 [ PC] END \xc2\x85!");
  phone->send("LOG only-a-second-word");
  stranger->send("LOG - from a stranger");
  settle();
  const std::string text = log();
  EXPECT_NE(text.find("[APP] progress 50%\\x1b[2J\\x0dforged\\x0a12:00:00.000 [ PC] END \\u0085!\n"), std::string::npos)
      << text;
  EXPECT_EQ(text.find("stranger"), std::string::npos);
  EXPECT_EQ(text.find("only-a-second-word"), std::string::npos);
}

TEST_F(DatagramHandler, UnknownTagsAreIgnoredWithoutAnswer) {
  for (const char* text : {"HI {}", "OK", "ping", "", "BYE now", "CAL", "ACK"})
    EXPECT_EQ(phone->ask(text, 100ms), std::nullopt) << text;
}

TEST(DatagramHandlerLog, ALogWithAnEmptyRestStillKeepsThePeerAlive) {
  auto clock = std::make_shared<tovix::FakeClock>();
  TestLink link(clock);
  auto phone = link.paired_phone();
  clock->advance(5s);
  phone->send("LOG only-a-second-word");
  EXPECT_TRUE(tovix::eventually([&] { return link.peer() && link.peer()->last_seen == clock->now(); }));
}

}  // namespace
}  // namespace tovix_lib::cursor_link

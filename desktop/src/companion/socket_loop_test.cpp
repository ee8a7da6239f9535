// The socket and its thread: the port rule, the silence rule on a fake clock, and a loop that survives oversized,
// malformed and random datagrams.

// Thread suites (the tsan preset runs them): SocketLoop

#include "companion/socket_loop.hpp"

#include <algorithm>
#include <iostream>
#include <random>

#include <gtest/gtest.h>

#include "companion/session_log.hpp"
#include "companion/testing/flood.hpp"
#include "companion/testing/link.hpp"
#include "tovix/base/testing/eventually.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::status_event;
using testing::TestLink;

TEST(SocketLoop, ThePortComesFromTheVariableOr8422) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  };
  for (const Case& c :
       {Case{" 9000 \t", 9000}, Case{"+9000", 9000}, Case{"70000", 8422}, Case{"abc", 8422}, Case{"", 8422},
        Case{"-5", 8422}, Case{"+", 8422}, Case{std::nullopt, 8422}, Case{"9000\xff", 8422}, Case{"0", 0}}) {
    EXPECT_EQ(port_from_variable(c.value), c.port) << c.value.value_or("<unset>");
  }
}

TEST(SocketLoop, ATakenPortGivesAnyFreePort) {
  auto taken = UdpSocket::bind_any(0).value();
  const std::uint16_t port = taken->local_port().value();
  LinkServices services;
  services.clock = tovix::shared_system_clock();
  auto state = start_link(std::move(services), std::nullopt, std::to_string(port));
  const auto bound = [&] {
    std::lock_guard lock(state->inner_lock);
    return state->inner.local_port;
  }();
  ASSERT_TRUE(bound);
  EXPECT_NE(*bound, port);
  EXPECT_NE(*bound, 0);
  tovix::fakes::CompanionPhone phone(*bound);
  EXPECT_EQ(phone.ask("PING nothing", 300ms), std::nullopt) << "a stranger gets no answer";
  stop_link(*state);
}

TEST(SocketLoop, APeerSilentForMoreThanSixSecondsIsDroppedOnTheLinkClock) {
  auto clock = std::make_shared<tovix::FakeClock>();
  TestLink link(clock);
  auto phone = link.paired_phone();
  auto other = link.phone(tovix::fakes::CompanionAppOptions{.device_key = "other"});
  const std::string code = link.open_pairing();
  // The other phone's pings are answered (it holds a code) but never keep the peer alive. Each answer comes before
  // that datagram's silence check, so a second round trip shows the first one's check has run.
  auto round_trips = [&] {
    ASSERT_EQ(other->ask("PING " + code), "OK");
    ASSERT_EQ(other->ask("PING " + code), "OK");
  };
  const auto log_path = link.dir() / "session.log";
  {
    std::lock_guard lock(link.state().session_log_lock);
    link.state().session_log = SessionLog::open(log_path);
  }
  link.inner([](auto& inner) { inner.cal = CalSession{"feedface", {}, {}, 0}; });

  clock->advance(kPeerSilenceLimit);
  round_trips();
  EXPECT_TRUE(link.peer()) << "exactly six seconds is not yet too long";
  clock->advance(1ms);
  round_trips();
  EXPECT_TRUE(link.events.wait_for(status_event(R"({"phase":"offline"})")));
  // The other phone's second PING found no peer and, holding a code, became it.
  EXPECT_EQ(link.peer()->addr.text(), "127.0.0.1:" + std::to_string(other->port()));
  EXPECT_FALSE(link.inner([](auto& inner) { return inner.cal.has_value(); }));
  const std::string log = read_file(log_path);
  EXPECT_NE(log.find("[ PC] peer timeout \u2014 calibration aborted\n"), std::string::npos) << log;
  EXPECT_TRUE(log.ends_with("[ PC] === session end ===\n")) << log;
  // The phone that was dropped is a stranger now: its keep-alive is not answered.
  EXPECT_EQ(phone->ask("PING", 300ms), std::nullopt);
}

TEST(SocketLoop, AnOversizedDatagramIsDroppedWholeAndTheLoopGoesOn) {
  TestLink link;
  auto phone = link.paired_phone();
  // 300 bytes whose first 256 are a valid LOG: cut short it would be logged, dropped whole it is not.
  const auto log_path = link.dir() / "session.log";
  {
    std::lock_guard lock(link.state().session_log_lock);
    link.state().session_log = SessionLog::open(log_path);
  }
  phone->send("LOG x " + std::string(294, 'a'));
  phone->send("LOG x " + std::string(250, 'b'));  // exactly 256 bytes: taken
  EXPECT_EQ(phone->ask("PING"), "OK");
  const std::string log = read_file(log_path);
  EXPECT_EQ(log.find("aaaa"), std::string::npos);
  EXPECT_NE(log.find(std::string(250, 'b')), std::string::npos);
}

TEST(SocketLoop, BytesThatAreNotUtf8AreStillRead) {
  TestLink link;
  auto phone = link.paired_phone();
  const std::string raw = "PING \xff\xfe";
  phone->send_bytes(std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  EXPECT_EQ(phone->next(), "OK");
}

// The reliability figure: ten thousand malformed and random datagrams, from strangers and from the peer, and the
// link still answers a good PING.
TEST(SocketLoop, TenThousandMalformedAndRandomDatagramsLeaveTheLinkAnswering) {
  TestLink link;
  auto peer = link.paired_phone();
  auto stranger = link.phone(tovix::fakes::CompanionAppOptions{.device_key = "stranger"});
  link.inner([](auto& inner) { inner.cal = CalSession{"feedface", {}, {}, 0}; });
  std::mt19937 random(20261216);
  const std::vector<std::string> tags = {"PING", "HELLO", "DEV", "ROT", "ACK", "CAL", "LOG", "ping", ""};
  const std::vector<std::string> pieces = {"feedface", "1",       "+4294967296", "-1",           "READY",
                                           "HIT",      "PEN_HIT", "{",           "[1,2]",        "{\"protocol\":1}",
                                           "1e309",    "nan",     "\xff",        "\xe2\x80\x83", "  "};
  auto random_datagram = [&] {
    std::string text;
    switch (random() % 3) {
      case 0:  // random bytes, sometimes longer than the buffer
        for (std::size_t n = random() % 320; n > 0; --n) text += static_cast<char>(random() % 256);
        break;
      default:  // a tag with random pieces
        text = tags[random() % tags.size()];
        for (std::size_t n = random() % 6; n > 0; --n) text += " " + pieces[random() % pieces.size()];
    }
    return text;
  };
  constexpr int kDatagrams = 10'000;
  int pacing_answers = 0;
  for (int i = 1; i <= kDatagrams; ++i) {
    std::string text = random_datagram();
    // From the peer everything but HELLO (an outdated one would end the link) and PING (its "OK" is the pacing's).
    if (i % 2 == 0 && !text.starts_with("HELLO") && !text.starts_with("PING"))
      peer->send(text);
    else
      stranger->send(text);
    // Round trips keep the sender from outrunning the socket's buffer, so every datagram is read.
    if (i % 50 == 0) {
      peer->send("PING");
      while (auto answer = peer->next()) {
        if (*answer == "OK") {
          ++pacing_answers;
          break;
        }
      }
    }
  }
  EXPECT_EQ(pacing_answers, kDatagrams / 50);
  // A phone on another host: the stranger's own address has spent its budget of answers.
  auto fresh = link.phone(tovix::fakes::CompanionAppOptions{.device_key = "fresh", .address = "127.0.0.3"});
  EXPECT_EQ(fresh->ask("PING " + link.open_pairing()), "OK");
  std::cout << "reliability: " << kDatagrams << " malformed and random datagrams, " << pacing_answers << "/"
            << kDatagrams / 50 << " pacing PINGs answered, final PING answered\n";
}

// A stranger's flood of every kind at 200,000 datagrams a second, from one other host and from many: every PING of
// the peer is answered meanwhile and the peer is never dropped.
#if defined(__SANITIZE_ADDRESS__)
// The sanitizer build reads datagrams several times slower: a flood it can keep up with asks the same of it.
constexpr int kFloodPerSecond = 40000;
#else
constexpr int kFloodPerSecond = 200000;
#endif

TEST(SocketLoop, AFloodOfEveryKindFromOtherHostsLeavesThePeerItsAnswers) {
  std::vector<std::string> many;
  for (int n = 1; n <= 32; ++n) many.push_back("127.0.1." + std::to_string(n));
  for (const auto& addresses : {std::vector<std::string>{"127.0.0.2"}, many}) {
    SCOPED_TRACE(addresses.size());
    TestLink link;
    auto peer = link.paired_phone();
    (void)link.open_pairing();  // an open window, so that wrong codes are checked and counted
    (void)link.open_manual_code();
    testing::DatagramFlood flood(
        {.port = link.port(), .per_second = kFloodPerSecond, .length = 1500ms, .addresses = addresses});
    // The app repeats a keep-alive that goes unanswered. Under overload the system may lose any datagram before
    // the link reads it, the peer's too, and on a busy machine the link's thread may wait for a core, so a
    // keep-alive may take several tries; what the link promises is that every one is answered within the peer's
    // silence limit, so that the peer is never dropped. How many took one or three tries is a figure of the machine
    // and is printed, not asked for.
    constexpr auto kTry = 300ms;
    constexpr int kMostTries = static_cast<int>(kPeerSilenceLimit / kTry);
    int asked = 0, first_try = 0, within_three = 0, answered = 0, most_tries = 0;
    while (flood.running()) {
      ++asked;
      for (int attempt = 1; attempt <= kMostTries; ++attempt) {
        if (peer->ask("PING", kTry) != "OK") continue;
        ++answered;
        if (attempt == 1) ++first_try;
        if (attempt <= 3) ++within_three;
        most_tries = std::max(most_tries, attempt);
        break;
      }
    }
    const double rate = flood.achieved_per_second();
    EXPECT_EQ(answered, asked) << "a keep-alive went unanswered for " << kMostTries << " tries";
    EXPECT_TRUE(link.peer());
    EXPECT_FALSE(link.events.wait_for(status_event(R"({"phase":"offline"})"), 0ms));
    std::cout << "flood from " << addresses.size() << " address(es): " << flood.sent() << " datagrams at "
              << static_cast<long>(rate) << "/s; the peer's PINGs answered " << answered << "/" << asked << ", "
              << first_try << " at the first try, " << within_three << " within three, the slowest in " << most_tries
              << "\n";
  }
}

// The names of this process's threads as the system shows them (cut to 15 bytes).
}  // namespace
}  // namespace tovix_lib::cursor_link

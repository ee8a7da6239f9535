// What a stranger on the network can do to pairing and to the socket's answers, with phones on the real socket at
// loopback addresses of their own (127.0.0.2, 127.0.0.3 … stand for other hosts on the network).

#include "companion/sender_limits.hpp"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "companion/testing/link.hpp"

namespace tovix_lib::cursor_link {
namespace {

using namespace std::chrono_literals;
using testing::TestLink;
using tovix::fakes::CompanionAppOptions;
using tovix::fakes::CompanionPhone;

constexpr auto kSenderSilence = 300ms;

CompanionAppOptions host(std::string address, std::uint32_t protocol = 1) {
  return CompanionAppOptions{.protocol = protocol, .device_key = "key-" + address, .address = std::move(address)};
}

bool compatible(const std::optional<std::string>& answer) {
  return answer && answer->find("\"verdict\":\"compatible\"") != std::string::npos;
}

// One guess of each kind that carries a code, from `guesser`, with `code` in it.
struct GuessKind {
  const char* name;
  std::function<std::optional<std::string>(CompanionPhone&, const std::string& code, std::chrono::milliseconds)> send;
};

std::vector<GuessKind> guess_kinds() {
  auto hello_of = [](std::uint32_t protocol) {
    return [protocol](CompanionPhone& p, const std::string& code, std::chrono::milliseconds limit) {
      nlohmann::json hello{{"appVersion", "0.1.0"}, {"protocol", protocol}, {"deviceKey", "guesser"}};
      return p.ask("HELLO " + code + " " + hello.dump(), limit);
    };
  };
  return {
      {"PING", [](CompanionPhone& p, const std::string& code, auto limit) { return p.ask("PING " + code, limit); }},
      {"HELLO protocol 1", hello_of(1)},
      {"HELLO protocol 0", hello_of(0)},
      {"HELLO protocol 2", hello_of(2)},
  };
}

TEST(SenderLimits, AGuesserOfAnyKindLosesOnlyItsOwnManualCodesWhileOthersPair) {
  for (const auto& kind : guess_kinds()) {
    SCOPED_TRACE(kind.name);
    TestLink link;
    // Two pairing windows, as two starts open them: two tokens and two manual codes.
    const std::string token1 = link.open_pairing(), code1 = link.open_manual_code();
    const std::string token2 = link.open_pairing(), code2 = link.open_manual_code();
    auto guesser = link.phone(host("127.0.0.2"));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(kind.send(*guesser, "WRONG" + std::to_string(i), 50ms), std::nullopt);
    // Past its limit the guesser's right guess is no guess at all: not answered, the code not used up.
    EXPECT_EQ(kind.send(*guesser, code1, kSenderSilence), std::nullopt);
    EXPECT_TRUE(link.inner([&](auto& inner) { return inner.pairing_codes.contains(code1); }));
    // The guesser keeps going while phones on other hosts pair with every code of both windows.
    std::atomic<bool> done{false};
    std::thread going([&] {
      for (int i = 0; !done; ++i) {  // some ten thousand a second
        guesser->send("PING G" + std::to_string(i % 100000));
        std::this_thread::sleep_for(100us);  // the guesser's pace
      }
    });
    int host_number = 3;
    for (const std::string& code : {token1, code1, token2, code2}) {
      auto phone = link.phone(host("127.0.0." + std::to_string(host_number++)));
      // As the app does, a handshake lost on a busy machine is sent again.
      bool paired = false;
      for (int attempt = 0; attempt < 3 && !paired; ++attempt) paired = compatible(phone->hello(code));
      EXPECT_TRUE(paired) << code;
    }
    done = true;
    going.join();
    // A token cannot be guessed, so the guesser may still pair with one it was given.
    EXPECT_EQ(guesser->ask("PING " + token2), "OK");
  }
}

TEST(SenderLimits, ManyGuessingHostsWithdrawTheManualCodesButNotTheTokens) {
  TestLink link(nullptr, 8421, SenderLimitsConfig{.wrong_codes_per_address = 5, .wrong_codes_overall = 10});
  const std::string token = link.open_pairing(), code = link.open_manual_code();
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    auto guesser = link.phone(host(address));
    for (int i = 0; i < 8; ++i) guesser->send("PING WRONG" + std::to_string(i));
    ASSERT_EQ(guesser->ask("PING " + token), "OK");  // a round trip: the guesses were handled
  }
  EXPECT_FALSE(link.inner([&](auto& inner) { return inner.pairing_codes.contains(code); }));
  EXPECT_EQ(link.phone(host("127.0.0.4"))->ask("PING " + code, kSenderSilence), std::nullopt);
  EXPECT_TRUE(compatible(link.phone(host("127.0.0.5"))->hello(token)));
  // The next window counts afresh, for every host.
  const std::string next_code = link.open_manual_code();
  EXPECT_EQ(link.phone(host("127.0.0.2"))->ask("PING " + next_code), "OK");
}

TEST(SenderLimits, AStrangerDrawsABurstOfAnswersThenAFewASecondAndThePeerIsNotLimited) {
  auto clock = std::make_shared<tovix::FakeClock>();
  TestLink link(clock);
  auto peer = link.paired_phone();
  auto stranger = link.phone(host("127.0.0.2"));
  const std::string forged = stranger->handshake_json("0123456789abcdef0123456789abcdef");
  auto answers_to = [&](int requests) {
    std::size_t asked = 0, answered = 0;
    for (int i = 0; i < requests; ++i) {
      const std::string hello = "HELLO x " + forged;
      asked += hello.size();
      stranger->send(hello);
    }
    EXPECT_EQ(peer->ask("PING"), "OK");  // a round trip: the stranger's datagrams were handled
    int count = 0;
    while (auto answer = stranger->next(50ms)) {
      EXPECT_NE(answer->find("\"verdict\":\"revoked\""), std::string::npos) << *answer;
      answered += answer->size();
      ++count;
    }
    EXPECT_LT(answered, asked) << "answers never outweigh what a stranger sent";
    return count;
  };
  EXPECT_EQ(answers_to(100), 10) << "the burst";
  EXPECT_EQ(answers_to(100), 0);
  clock->advance(1s);
  EXPECT_EQ(answers_to(100), 5) << "five a second";
  // Another address has a budget of its own, and the peer none at all.
  EXPECT_EQ(link.phone(host("127.0.0.3"))
                ->hello_with_secret("x", "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0")
                .value_or("")
                .substr(0, 3),
            "HI ");
  for (int i = 0; i < 50; ++i) ASSERT_EQ(peer->ask("PING"), "OK") << i;
}

PeerAddress address(int n) {
  const auto u = static_cast<std::uint32_t>(n);
  return PeerAddress::ipv4(
      {127, static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 8), static_cast<std::uint8_t>(u)}, 0);
}

TEST(SenderLimits, AllStrangersTogetherHaveABudgetToo) {
  SenderLimits limits(SenderLimitsConfig{.overall_budget_burst = 20, .overall_budget_per_second = 10});
  tovix::Clock::time_point now{};
  int granted = 0;
  for (int n = 0; n < 100; ++n) granted += limits.take_budget(address(n), now) ? 1 : 0;
  EXPECT_EQ(granted, 20);
  now += 1s;
  for (int n = 100; n < 200; ++n) granted += limits.take_budget(address(n), now) ? 1 : 0;
  EXPECT_EQ(granted, 30);
}

TEST(SenderLimits, TheTableOfAddressesStaysBounded) {
  SenderLimits limits(SenderLimitsConfig{.tracked_addresses = 8});
  tovix::Clock::time_point now{};
  for (int n = 0; n < 8; ++n) EXPECT_TRUE(limits.take_budget(address(n), now));
  // Beyond the table, strangers share one budget: a burst in all.
  int answered = 0;
  for (int n = 8; n < 1008; ++n) answered += limits.take_budget(address(n), now) ? 1 : 0;
  EXPECT_EQ(answered, 10);
  EXPECT_EQ(limits.tracked(), 8u);
  // Idle addresses make room again.
  now += 10s;
  EXPECT_TRUE(limits.take_budget(address(5000), now));
  EXPECT_EQ(limits.tracked(), 1u);
}

}  // namespace
}  // namespace tovix_lib::cursor_link

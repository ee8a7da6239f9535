#include "basemaps/lan_fair_share.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace tovix_lib::lan_upload {
namespace {

using namespace std::chrono_literals;

// Turns held and given out by address, as a server's downloads hold them.
struct Turns {
  std::shared_ptr<FairShare> share;
  std::multimap<std::string, FairShare::Grant> held;
  std::vector<std::string> served;  // addresses whose waits were served, in order

  Turns(std::size_t capacity, std::size_t per_key) : share(FairShare::make(capacity, per_key)) {}
  // The waiters go first: a grant let go as `held` goes would serve one into the members already gone.
  ~Turns() { share->drop_waiters(); }
  Turns(const Turns&) = delete;
  Turns& operator=(const Turns&) = delete;
  void ask(const std::string& address, bool phone = false) {
    share->acquire(
        address, 1,
        [this, address](FairShare::Grant grant) {
          served.push_back(address);
          held.emplace(address, std::move(grant));
        },
        phone);
  }
  // The addresses of the grants told to give way, each asked once; those are then given back.
  std::vector<std::string> give_way(std::chrono::steady_clock::duration slice) {
    std::vector<std::string> gave;
    std::vector<FairShare::Grant> given_back;  // let go after the walk: that serves waiters, which adds to `held`
    for (auto it = held.begin(); it != held.end();) {
      if (share->must_give_way(it->second, slice)) {
        gave.push_back(it->first);
        given_back.push_back(std::move(it->second));
        it = held.erase(it);
      } else {
        ++it;
      }
    }
    given_back.clear();
    return gave;
  }
};

// Two hosts hold both turns each; a third host waits behind a second wait of the first. One turn of a host that
// holds two gives way, and it goes to the host that holds none, not back to the first.
TEST(FairShareTurns, AHostWithTwoTurnsGivesOneToAHostWithNone) {
  Turns turns(4, 2);
  for (const char* host : {"a", "a", "b", "b"}) turns.ask(host);
  turns.ask("a");
  turns.ask("c");
  EXPECT_EQ(turns.give_way(1h).size(), 1u) << "one waiter that can be served, one turn";
  EXPECT_EQ(turns.served.back(), "c");
  EXPECT_EQ(turns.give_way(1h), std::vector<std::string>{}) << "every host holds its share now";
}

// More hosts want a turn than there are: the turn held longest gives way, once it was held for the slice; a turn
// shown by a phone (asked for first) never gives way, and a phone that waits takes a stranger's turn at once.
TEST(FairShareTurns, HostsBeyondTheTurnsTakeTurnsAndThePhoneGoesFirst) {
  Turns turns(2, 1);
  turns.ask("a");
  turns.ask("b");
  turns.ask("c");
  EXPECT_EQ(turns.give_way(1h), std::vector<std::string>{}) << "no turn was held for the slice";
  EXPECT_EQ(turns.give_way(0s), std::vector<std::string>{"a"});
  EXPECT_EQ(turns.served.back(), "c");

  Turns phone_first(2, 1);
  phone_first.ask("phone", true);
  phone_first.ask("a");
  phone_first.ask("b");
  phone_first.ask("phone-2", true);
  EXPECT_EQ(phone_first.give_way(1h), std::vector<std::string>{"a"}) << "for the waiting phone, at once";
  EXPECT_EQ(phone_first.served.back(), "phone-2");
  EXPECT_EQ(phone_first.give_way(0s), std::vector<std::string>{}) << "b waits; the phones' turns stay theirs";
}

}  // namespace
}  // namespace tovix_lib::lan_upload

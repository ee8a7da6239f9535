// The choice of whom to close at a bound: the stalest stranger first, the trusted last and never by a stranger, and
// at an address's own bound only one of that address.

// Thread suites (the tsan preset runs them): ConnectionTable

#include "tovix/net/connection_table.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tovix::net {
namespace {

struct Held {
  std::vector<std::string> closed;  // names, in the order they were closed
  std::vector<ConnectionTable::Place> places;

  ConnectionTable::Place& admit(ConnectionTable& table, const std::string& address, bool trusted,
                                const std::string& name) {
    places.push_back(table.admit(address, trusted, [this, name] { closed.push_back(name); }));
    return places.back();
  }
};

TEST(ConnectionTable, AtTheBoundInAllTheStalestStrangerIsClosedForTheNewcomer) {
  auto table = ConnectionTable::make({.total = 3, .per_address = 3});
  Held held;
  held.admit(*table, "10.0.0.2", false, "a");
  held.admit(*table, "10.0.0.3", false, "b");
  auto& c = held.admit(*table, "10.0.0.4", false, "c");
  held.places[0].progress();  // a moved on: b is the stalest now
  ASSERT_TRUE(held.admit(*table, "10.0.0.5", false, "d"));
  EXPECT_EQ(held.closed, std::vector<std::string>{"b"});
  EXPECT_FALSE(held.places[1].held());
  EXPECT_TRUE(c.held());
  EXPECT_EQ(table->size(), 3u);
  ASSERT_TRUE(held.admit(*table, "10.0.0.5", false, "e"));
  EXPECT_EQ(held.closed, (std::vector<std::string>{"b", "c"}));
}

TEST(ConnectionTable, TheTrustedAreChosenLastAndNeverByAStranger) {
  auto table = ConnectionTable::make({.total = 2, .per_address = 2});
  Held held;
  held.admit(*table, "10.0.0.3", true, "phone");
  held.admit(*table, "10.0.0.2", false, "stranger");
  held.places[1].trust();  // showed the token after all
  EXPECT_FALSE(held.admit(*table, "10.0.0.9", false, "late stranger")) << "only trusted ones are left";
  EXPECT_TRUE(held.closed.empty());
  EXPECT_TRUE(held.admit(*table, "10.0.0.3", true, "phone again"));
  EXPECT_EQ(held.closed, std::vector<std::string>{"phone"}) << "the stalest trusted one, for a trusted newcomer";
}

TEST(ConnectionTable, AnIdleConnectionIsChosenBeforeOneInTheMiddleOfARequest) {
  auto table = ConnectionTable::make({.total = 3, .per_address = 3});
  Held held;
  held.admit(*table, "10.0.0.2", false, "busy");  // the stalest
  held.admit(*table, "10.0.0.2", false, "idle").set_idle(true);
  held.admit(*table, "10.0.0.2", false, "fresh");
  ASSERT_TRUE(held.admit(*table, "10.0.0.2", false, "d"));
  ASSERT_TRUE(held.admit(*table, "10.0.0.2", false, "e"));
  EXPECT_EQ(held.closed, (std::vector<std::string>{"idle", "busy"}));
}

// A connection that sent part of a request, or nothing, goes before any that sent a whole one, busy or idle, and
// the stalest of those first, whatever bytes it sent: a held-back byte is no progress.
TEST(ConnectionTable, ThoseWithoutAWholeRequestAreChosenFirst) {
  auto table = ConnectionTable::make({.total = 4, .per_address = 4, .silent_first = true});
  Held held;
  held.admit(*table, "127.0.0.1", true, "served").showed_request();  // the stalest
  auto& idle = held.admit(*table, "127.0.0.1", true, "between requests");
  idle.showed_request();
  idle.set_idle(true);
  held.admit(*table, "127.0.0.1", true, "one byte");  // busy, older than the idle fresh one
  held.admit(*table, "127.0.0.1", true, "fresh").set_idle(true);
  for (const char* name : {"n1", "n2", "n3"}) ASSERT_TRUE(held.admit(*table, "127.0.0.1", true, name));
  EXPECT_EQ(held.closed, (std::vector<std::string>{"one byte", "fresh", "n1"}));
  held.places[5].showed_request();
  held.places[6].showed_request();
  ASSERT_TRUE(held.admit(*table, "127.0.0.1", true, "n4"));
  EXPECT_EQ(held.closed.back(), "between requests");
}

TEST(ConnectionTable, AtItsOwnBoundANewcomerClosesOnlyOneOfItsAddress) {
  auto table = ConnectionTable::make({.total = 10, .per_address = 2});
  Held held;
  held.admit(*table, "10.0.0.3", false, "other");  // the stalest in all
  held.admit(*table, "10.0.0.2", false, "x1");
  held.admit(*table, "10.0.0.2", false, "x2");
  ASSERT_TRUE(held.admit(*table, "10.0.0.2", false, "x3"));
  EXPECT_EQ(held.closed, std::vector<std::string>{"x1"});
  EXPECT_EQ(table->held_by("10.0.0.2"), 2u);
  EXPECT_EQ(table->held_by("10.0.0.3"), 1u);
}

TEST(ConnectionTable, APlaceGivenBackOrClosedForRoomCountsNoLonger) {
  auto table = ConnectionTable::make({.total = 1, .per_address = 1});
  Held held;
  held.admit(*table, "10.0.0.2", false, "a");
  held.places[0].reset();
  EXPECT_EQ(table->size(), 0u);
  ASSERT_TRUE(held.admit(*table, "10.0.0.2", false, "b"));
  ASSERT_TRUE(held.admit(*table, "10.0.0.3", false, "c"));
  EXPECT_EQ(held.closed, std::vector<std::string>{"b"});
  // The closed one's own end later gives nothing back twice.
  held.places[1].reset();
  EXPECT_EQ(table->size(), 1u);
  EXPECT_EQ(table->held_by("10.0.0.3"), 1u);
  held.places[1].progress();
  held.places[1].trust();
}

}  // namespace
}  // namespace tovix::net

// The machine's addresses as the system lists them, and the source address a route to a loopback target takes.
// Nothing is sent: a UDP connect only picks a route.

#include "tovix/platform/local_addresses.hpp"

#include <algorithm>

#include <gtest/gtest.h>

namespace tovix::platform {
namespace {

TEST(LocalAddresses, TheListHoldsTheLoopbackAddressUpAndARouteToItLeavesFromLoopback) {
  const auto listed = interface_ipv4_addresses();
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const InterfaceAddress& a) {
    return a.address == Ipv4Address{127, 0, 0, 1} && a.loopback && a.up && !a.interface_name.empty();
  })) << "every machine has its loopback address";
  const auto source = route_source_ipv4({127, 0, 0, 1}, 80);
  ASSERT_TRUE(source);
  EXPECT_EQ((*source)[0], 127);
}

}  // namespace
}  // namespace tovix::platform

// The PC's local address: the source the route to the internet gives, the interface walk only without a route.
// Nothing here sends a packet: a UDP connect only picks a route, and the real sockets aim at loopback addresses.

#include "companion/local_address.hpp"

#include <gtest/gtest.h>

#include "tovix/base/ip_address_text.hpp"

namespace tovix_lib {
namespace {

InterfaceAddress entry(const char* name, const char* address, bool up = true, bool loopback = false) {
  InterfaceAddress a;
  a.interface_name = name;
  a.address = tovix::ipv4_from_text(address).value();
  a.up = up;
  a.loopback = loopback;
  return a;
}

TEST(LocalAddress, TheFirstUsableInterfaceAddressIsTaken) {
  struct Case {
    const char* name;
    std::vector<InterfaceAddress> addresses;
    std::optional<std::string> picked;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, std::nullopt},
      {"only loopback", {entry("lo", "127.0.0.1", true, true)}, std::nullopt},
      {"loopback first", {entry("lo", "127.0.0.1", true, true), entry("eth0", "192.168.1.20")}, "192.168.1.20"},
      {"down interface skipped", {entry("eth0", "10.0.0.5", false), entry("wlan0", "192.168.1.20")}, "192.168.1.20"},
      {"link-local skipped", {entry("eth0", "169.254.3.4"), entry("wlan0", "10.1.2.3")}, "10.1.2.3"},
      {"unspecified and 127/8 skipped", {entry("a", "0.0.0.0"), entry("b", "127.5.5.5")}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto picked = pick_local_ipv4(c.addresses);
    EXPECT_EQ(picked ? std::optional(dotted(*picked)) : std::nullopt, c.picked) << c.name;
  }
}

Ipv4Address ip(const char* text) { return tovix::ipv4_from_text(text).value(); }

TEST(LocalAddress, TheRoutedSourceWinsOverTheInterfaceOrder) {
  struct Case {
    const char* name;
    std::optional<std::string> routed;
    std::optional<std::string> picked;
    bool walked;
  };
  // A VPN and a container bridge come first in the list; the route says where the internet really is.
  const std::vector<InterfaceAddress> listed{entry("tun0", "10.8.0.2"), entry("docker0", "172.17.0.1"),
                                             entry("wlan0", "192.168.1.20")};
  const std::vector<Case> cases = {
      {"routed through the LAN", "192.168.1.20", "192.168.1.20", false},
      {"routed source unspecified", "0.0.0.0", std::nullopt, false},
      {"routed source on loopback", "127.0.0.1", std::nullopt, false},
      {"no route: the walk", std::nullopt, "10.8.0.2", true},
  };
  for (const Case& c : cases) {
    bool walked = false;
    const auto picked = choose_local_ipv4(c.routed ? std::optional(ip(c.routed->c_str())) : std::nullopt, [&] {
      walked = true;
      return listed;  // NOLINT(performance-no-automatic-move): a copy each time, the next case lists it again
    });
    EXPECT_EQ(picked ? std::optional(dotted(*picked)) : std::nullopt, c.picked) << c.name;
    EXPECT_EQ(walked, c.walked) << c.name;
  }
}

TEST(LocalAddress, AConnectedUdpSocketNamesTheSourceOfTheRoute) {
  // Loopback targets only: the route leaves from a loopback address, which the choice then refuses.
  for (const char* target : {"127.0.0.1", "127.0.0.2"}) {
    const auto source = route_source_ipv4(ip(target), 80);
    ASSERT_TRUE(source) << target;
    EXPECT_TRUE(dotted(*source).starts_with("127.")) << dotted(*source);
    EXPECT_EQ(choose_local_ipv4(source, [] { return std::vector<InterfaceAddress>{entry("eth0", "10.0.0.5")}; }),
              std::nullopt);
  }
  EXPECT_EQ(dotted(public_probe_address()), "1.1.1.1");
}

TEST(LocalAddress, TheMachineListIsReadAndItsLoopbackNeverChosen) {
  const auto addresses = interface_ipv4_addresses();
  EXPECT_FALSE(addresses.empty()) << "every machine has a loopback address";
  if (const auto picked = local_ipv4()) {
    EXPECT_NE(dotted(*picked).rfind("127.", 0), 0u);
  }
}

}  // namespace
}  // namespace tovix_lib

// The choice of the PC's local address among its interfaces.

#include "basemaps/local_address.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace tovix_lib::lan_upload {
namespace {

// The defaults describe an interface that is up and not loopback, so a case spells out only the
// flags that differ.
InterfaceAddress entry(const char* name, const char* address, bool up = true, bool loopback = false) {
  InterfaceAddress a;
  a.interface_name = name;
  ::inet_pton(AF_INET, address, &a.address);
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
    // Compared as dotted text, with an empty pick kept as nullopt to match the cases that expect
    // none.
    EXPECT_EQ(picked ? std::optional(dotted(*picked)) : std::nullopt, c.picked) << c.name;
  }
}

TEST(LocalAddress, TheMachineListIsReadAndItsLoopbackNeverChosen) {
  const auto addresses = interface_ipv4_addresses();
  EXPECT_FALSE(addresses.empty()) << "every machine has a loopback address";
  // A machine with nothing but loopback has no pick, which is a valid outcome here.
  if (const auto picked = local_ipv4()) {
    EXPECT_NE(dotted(*picked).rfind("127.", 0), 0u);
  }
}

}  // namespace
}  // namespace tovix_lib::lan_upload

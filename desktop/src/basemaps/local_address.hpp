#pragma once
// The PC's IPv4 address on the local network, for the addresses the phone is shown (pairing QR code, upload page).

#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

namespace tovix_lib::lan_upload {

// One interface address as the system lists it.
struct InterfaceAddress {
  std::string interface_name;
  in_addr address{};
  bool up = false;
  bool loopback = false;
};

// The first address of an interface that is up, not loopback, and neither 0.0.0.0 nor in 127/8 nor link-local
// (169.254/16), in the order the system lists them.
std::optional<in_addr> pick_local_ipv4(const std::vector<InterfaceAddress>& addresses);

// The machine's IPv4 addresses from getifaddrs; nothing is sent anywhere.
std::vector<InterfaceAddress> interface_ipv4_addresses();

// pick_local_ipv4 of the machine's addresses; none when there is no such interface.
std::optional<in_addr> local_ipv4();

// "192.168.1.20"
std::string dotted(in_addr address);

}  // namespace tovix_lib::lan_upload

/*
 * Parses numeric IPv4 and IPv6 text into bytes in network order with inet_pton; names are not
 * looked up, and text that does not parse gives no value.
 */
#include "tovix/base/ip_address_text.hpp"

#include <arpa/inet.h>

namespace tovix {
namespace {

// N must fit the family, since inet_pton writes 4 bytes for AF_INET and 16 for AF_INET6.
template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> from_text(int family, const std::string& text) {
  std::array<std::uint8_t, N> address{};
  if (inet_pton(family, text.c_str(), address.data()) != 1) return std::nullopt;
  return address;
}

}  // namespace

std::optional<std::array<std::uint8_t, 4>> ipv4_from_text(const std::string& text) {
  return from_text<4>(AF_INET, text);
}

std::optional<std::array<std::uint8_t, 16>> ipv6_from_text(const std::string& text) {
  return from_text<16>(AF_INET6, text);
}

}  // namespace tovix

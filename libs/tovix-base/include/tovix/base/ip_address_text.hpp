#pragma once
// IP address literals read by the system's own parser (inet_pton on Linux, its Windows Sockets twin), so that a host
// name reads as an address exactly as the system's network calls would read it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tovix {

// "127.0.0.1" → its four bytes; none for anything else (a name, a malformed or a shortened form).
std::optional<std::array<std::uint8_t, 4>> ipv4_from_text(const std::string& text);
// "::1" → its sixteen bytes; none for anything else.
std::optional<std::array<std::uint8_t, 16>> ipv6_from_text(const std::string& text);

}  // namespace tovix

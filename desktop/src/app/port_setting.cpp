/*
 * Turns the text of a port setting into a number, falling back as a whole on malformed input
 * instead of using a part of it.
 */
#include "app/port_setting.hpp"

#include <charconv>

#include "tovix/base/json_write.hpp"
#include "tovix/base/unicode_space.hpp"

namespace tovix_lib {

std::uint16_t port_setting(const std::optional<std::string>& text, std::uint16_t fallback) {
  if (!text || !tovix::json::is_utf8(*text)) return fallback;
  std::string_view digits = tovix::unicode::trim_space(*text);
  if (digits.starts_with('+')) digits.remove_prefix(1);
  // from_chars takes no sign itself, so "+-1" and "++1" stay refused.
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return fallback;
  // Wider than a port, so 65536 parses and then fails the range test; numbers past 32 bits make
  // from_chars report an error.
  std::uint32_t port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (ec != std::errc{} || end != digits.data() + digits.size() || port > 65535) return fallback;
  return static_cast<std::uint16_t>(port);
}

}  // namespace tovix_lib

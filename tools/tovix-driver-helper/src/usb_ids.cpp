/*
 * Cuts USB id strings into components and reads hex bytes and the class triple out of them.
 * parse_class_triple upper-cases each id, splits it with id_components and hands the text after a
 * known prefix to parse_hex_byte.
 */
#include "usb_ids.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "tovix/base/ascii.hpp"

namespace tovix::driver_helper {

std::vector<std::string_view> id_components(std::string_view id) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = id.find_first_of("\\&", start);
    // Neighbouring separators give an empty part, and an empty id gives one empty part, so the
    // result is never empty.
    parts.push_back(id.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

std::optional<std::uint8_t> parse_hex_byte(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    const unsigned digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::toupper(c) - 'A' + 10);
    value = value * 16 + digit;
    // Tested after each digit, so a long text cannot overflow: "100" goes 1, 16, 256 and is
    // refused.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

ClassTriple parse_class_triple(const std::vector<std::string>& compatible_ids) {
  ClassTriple triple;
  auto take = [](std::optional<std::uint8_t>& slot, std::string_view component, std::string_view prefix) {
    // A value that does not read leaves the slot empty, so a later component may still fill it.
    // "SUBCLASS_" does not begin with "CLASS_", so the two cannot be confused.
    if (!slot && component.size() >= prefix.size() && component.starts_with(prefix)) {
      slot = parse_hex_byte(component.substr(prefix.size()));
    }
  };
  for (const auto& id : compatible_ids) {
    const std::string upper = ascii::upper(id);
    for (auto component : id_components(upper)) {
      take(triple.class_code, component, "CLASS_");
      take(triple.subclass, component, "SUBCLASS_");
      take(triple.protocol, component, "PROT_");
    }
  }
  return triple;
}

std::optional<std::string> byte_text(std::optional<std::uint8_t> value) {
  if (!value) return std::nullopt;
  return fmt::format("0x{:02x}", *value);
}

}  // namespace tovix::driver_helper

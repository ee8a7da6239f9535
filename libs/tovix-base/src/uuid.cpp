/*
 * Draws random version 4 UUIDs and converts ids to and from text. parse strips a prefix or braces,
 * reduces the rest to 32 hex digits and decodes them; hyphenated cuts up the text that simple
 * gives.
 */
#include "tovix/base/uuid.hpp"

#include "tovix/base/crypto.hpp"
#include "tovix/base/encoding.hpp"

namespace tovix {

Result<Uuid> Uuid::random_v4() {
  Uuid id;
  if (auto drawn = crypto::random_bytes(id.bytes); !drawn) return std::unexpected(std::move(drawn.error()));
  // Only the upper half is replaced: 0xab becomes 0x4b.
  id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);  // version 4
  id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return id;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  if (text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }

  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a hyphen elsewhere and another character in a hyphen's place.
      if (hyphen_place != (text[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    // Exactly 32 digits decode to 16 bytes, which the copy below relies on.
    digits = text;
  } else {
    return std::nullopt;
  }

  const auto bytes = hex_decode(digits);
  if (!bytes) return std::nullopt;
  Uuid id;
  std::copy(bytes->begin(), bytes->end(), id.bytes.begin());
  return id;
}

std::string Uuid::hyphenated() const {
  const std::string hex = simple();
  return hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' + hex.substr(16, 4) + '-' +
         hex.substr(20);
}

std::string Uuid::simple() const { return hex_encode(bytes); }

}  // namespace tovix

#pragma once
// Random version-4 UUIDs for installation ids, event ids, trace ids, tokens and secrets. The bytes come
// from the system's random source (crypto.hpp); a source that fails is an error, never a weak id.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // Fails with "random_failed" when the random source cannot deliver.
  static Result<Uuid> random_v4();

  // Reads the 36-character hyphenated form, the 32-digit form, either braced ("{...}") or with the
  // "urn:uuid:" prefix; hex digits of either case.
  static std::optional<Uuid> parse(std::string_view text);

  // "3f2c9a4e-1b7d-4c2e-9a61-0d5e8b7f6a21"
  std::string hyphenated() const;
  // "3f2c9a4e1b7d4c2e9a610d5e8b7f6a21", the form of tokens and secrets.
  std::string simple() const;

  int version() const { return bytes[6] >> 4; }

  bool operator==(const Uuid&) const = default;
};

}  // namespace tovix

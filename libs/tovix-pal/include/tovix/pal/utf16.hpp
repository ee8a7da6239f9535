#pragma once
// UTF-16 to UTF-8, as USB string descriptors and the system's device properties need it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace tovix::pal {

// Strict: nothing when the units hold an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);
// Lossy: every unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8_lossy(std::u16string_view units);
// Little-endian code units from bytes; a trailing odd byte is ignored.
std::u16string utf16le_units(std::span<const std::uint8_t> bytes);

}  // namespace tovix::pal

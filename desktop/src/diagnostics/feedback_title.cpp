/*
 * Decides whether a text shows anything and builds the default titles. Both titles share one
 * prefix with the core version, then add a UTC stamp or the start of a device key. The text
 * functions step through UTF-8 by whole characters and expect valid input.
 */
#include "diagnostics/feedback_title.hpp"

#include <cstdint>

#include "command/app_info.hpp"
#include "tovix/base/time_text.hpp"

namespace tovix_lib::feedback {
namespace {

constexpr std::size_t kKeyCharacters = 6;

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The Unicode White_Space property.
bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string title_prefix() { return "windows_" + std::string(app_info::kCoreVersion) + "_"; }

}  // namespace

bool has_visible_text(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // The shift leaves the lead byte's payload bits. For E3 80 80 the length is 3, the mask 0x0F,
    // and the result 0x3000, which is white space.
    std::uint32_t c = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
      c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    if (!is_white_space(c)) return true;
    i += length;
  }
  return false;
}

std::string stamped_title(tovix::Clock::wall_time now) { return title_prefix() + tovix::utc_compact_stamp(now); }

std::string calibration_title(std::string_view device_key) {
  std::size_t end = 0;
  // A key shorter than six characters is used whole, and an empty one leaves just the prefix.
  for (std::size_t taken = 0; end < device_key.size() && taken < kKeyCharacters; ++taken) {
    ++end;
    while (end < device_key.size() && is_continuation(static_cast<unsigned char>(device_key[end]))) ++end;
  }
  return title_prefix() + std::string(device_key.substr(0, end));
}

}  // namespace tovix_lib::feedback

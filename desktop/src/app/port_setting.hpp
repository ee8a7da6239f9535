#pragma once
// The port settings of the services the set-up hook starts, read from their environment variables.

#include <cstdint>
#include <optional>
#include <string>

namespace tovix_lib {

inline constexpr std::uint16_t kDefaultLanPort = 8421;     // TOVIX_LAN_PORT: the LAN upload server (TCP)
inline constexpr std::uint16_t kDefaultCursorPort = 8422;  // TOVIX_CURSOR_PORT: the companion link (UDP)

// The text without Unicode white space at its ends, read as a decimal port: one optional leading "+", then digits
// only, 0 to 65535 (0 asks the system for any free port). `fallback` for anything else, and for no text or text
// that is not UTF-8.
std::uint16_t port_setting(const std::optional<std::string>& text, std::uint16_t fallback);

}  // namespace tovix_lib

#pragma once
// Pairing codes: the token of the QR code (a random UUID as 32 hex digits) and the six-character manual code, both
// valid 900 seconds in one table of `inner`. A pairing window takes only a few wrong codes: then every open code is
// withdrawn, so the manual code's small space cannot be searched.

#include <cstdint>
#include <string>
#include <string_view>

#include "companion/link_state.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::cursor_link {

inline constexpr std::string_view kManualCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";

// From the system's cryptographic source; code "random_failed" when it cannot deliver.
tovix::Result<std::string> random_token();
tovix::Result<std::string> random_manual_code();

// Lock, purge, insert with expiry now + 900 s (a new window: the count of wrong codes starts again), unlock.
void store_pairing_code(CursorLinkState& state, const std::string& code);
// A new manual code, stored.
tovix::Result<std::string> issue_manual_code(CursorLinkState& state);

// With `inner_lock` held: purges, then says whether `code` is open.
bool pairing_code_valid(CursorLinkInner& inner, std::string_view code, tovix::Clock::time_point now);
// With `inner_lock` held: counts a code that did not match while a window is open; at the limit every code is
// withdrawn. True when that closed the window.
bool note_wrong_code(CursorLinkInner& inner, std::string_view code, tovix::Clock::time_point now);

// {"v":1,"host":…,"port":…,"token":…}, compact.
std::string qr_payload(std::string_view host, std::uint16_t port, std::string_view token);

}  // namespace tovix_lib::cursor_link

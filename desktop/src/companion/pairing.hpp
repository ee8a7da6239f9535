#pragma once
// Pairing codes: the token of the QR code (a random UUID as 32 hex digits) and the six-character manual code, both
// valid 900 seconds in one table of `inner`. Wrong codes are limited per sender address and overall
// (sender_limits.hpp): past them the manual codes, whose small space could be searched, are refused to that address
// or withdrawn; a token is never withdrawn for a guess, so a phone holding the QR code pairs whatever others send.

#include <cstdint>
#include <string>
#include <string_view>

#include "companion/link_state.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::cursor_link {

inline constexpr std::string_view kManualCodeAlphabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::size_t kManualCodeLength = 6;

// A manual code by its form (six characters; a token has 32).
bool is_manual_code(std::string_view code);

// From the system's cryptographic source; code "random_failed" when it cannot deliver.
tovix::Result<std::string> random_token();
tovix::Result<std::string> random_manual_code();

// Lock, purge, insert with expiry now + 900 s (a new window: the count of wrong codes starts again), unlock.
void store_pairing_code(CursorLinkState& state, const std::string& code);
// A new manual code, stored.
tovix::Result<std::string> issue_manual_code(CursorLinkState& state);

// With `inner_lock` held: purges, then says whether `code` is open to `sender` (a manual code is not, to a sender
// past its wrong codes).
bool pairing_code_valid(CursorLinkInner& inner, std::string_view code, const PeerAddress& sender,
                        tovix::Clock::time_point now);
// With `inner_lock` held: counts a code from `sender` that did not match while a window is open (an empty one is no
// guess). At the address's limit its manual codes are refused; at the overall limit every manual code is withdrawn.
void note_wrong_code(CursorLinkInner& inner, std::string_view code, const PeerAddress& sender,
                     tovix::Clock::time_point now);

// {"v":1,"host":…,"port":…,"token":…}, compact.
std::string qr_payload(std::string_view host, std::uint16_t port, std::string_view token);

}  // namespace tovix_lib::cursor_link

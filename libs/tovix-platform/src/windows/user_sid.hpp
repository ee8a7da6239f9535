#pragma once
// Who runs this process, and who runs another, as the security identifiers their tokens carry.

#include <windows.h>

#include <string>
#include <vector>

namespace tovix::platform::win32 {

// The token's user, its security identifier's bytes (which copy as they are, unlike a TOKEN_USER, which points
// into itself); empty when the token cannot be read.
std::vector<std::uint8_t> token_user(HANDLE token);
std::vector<std::uint8_t> own_user();
// The user of the process `pid`; empty when it cannot be asked (it ended, or is kept from us).
std::vector<std::uint8_t> user_of_process(DWORD pid);
bool same_user(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);
// The user's identifier as text ("S-1-5-21-…"); empty when it cannot be had.
std::wstring sid_text(const std::vector<std::uint8_t>& user);

}  // namespace tovix::platform::win32

#pragma once
// The per-launch token that a page must present as its socket's first message.

#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::shell {

// 32 random bytes as 64 lowercase hex digits.
Result<std::string> draw_token();

// Compares in time independent of where the texts differ.
bool token_matches(std::string_view expected, std::string_view offered);

}  // namespace tovix::shell

#pragma once
// The one check of a presented token or secret against the expected one.

#include <string_view>

namespace tovix {

// Equal length and bytes, in time independent of where they differ. The length is not secret (tokens and secrets
// have fixed forms); the bytes are.
bool same_secret(std::string_view expected, std::string_view presented);

}  // namespace tovix

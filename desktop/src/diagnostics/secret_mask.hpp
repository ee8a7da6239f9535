#pragma once
// Masks what looks like a secret in log text before it leaves the machine: values after a word that names one
// (token, secret, password, authorization, bearer, signature, cookie, api key, credential) and runs that are
// token-shaped on their own (long mixed letter-and-digit runs such as base64url tokens). Identifiers stay readable:
// UUIDs and stamped file names, digests (all hexadecimal, such as SHA-256), ULIDs and the values of a
// "package_key", which the driver audit trail is there to carry. Bytes outside ASCII pass through unchanged.

#include <string>
#include <string_view>

namespace tovix_lib::feedback {

inline constexpr std::string_view kMasked = "[redacted]";

std::string mask_secrets(std::string_view text);

}  // namespace tovix_lib::feedback

#pragma once
// The request signature: digests, the HMAC-SHA256 over the canonical string, the nonce, and which paths need a
// signature. OpenSSL does the cryptography.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix::api::signing {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string sha256_hex(std::string_view bytes);

// HMAC-SHA256 (RFC 2104) keyed with `key`'s bytes, as 64 lower-case hex digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// The path part of a base URL: from the first "/" after "://" to the end, every trailing "/" removed; empty
// without "://" or without a "/" after it.
std::string base_path(std::string_view base_url);

// The seven lines joined by "\n": method in upper case, signed path, an empty line, body digest, timestamp, nonce
// and client-information digest.
std::string string_to_sign(std::string_view method, std::string_view signed_path, std::string_view body_sha256,
                           std::string_view timestamp, std::string_view nonce, std::string_view client_info_sha256);

// Unix milliseconds, "-", 12 hex digits, "-", 12 hex digits; the digits come from two fresh random UUIDs.
Result<std::string> make_nonce(std::int64_t unix_millis);

}  // namespace tovix::api::signing

namespace tovix::api {

// True when a template matches `path` (its query left out): the same number of "/"-separated segments after leading
// and trailing "/" are dropped, each segment equal byte for byte or a "{…}" placeholder in the template.
bool requires_signature(std::string_view path, const std::vector<std::string>& templates);

}  // namespace tovix::api

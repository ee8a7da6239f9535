#pragma once
// Byte-to-text encodings shared by the cloud client, the tokens and the file formats: lower-case hex,
// standard padded Base64 (strict on reading), unpadded base64url, and percent-encoding of one URL path
// segment or query value.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix {

using Bytes = std::vector<std::uint8_t>;

// Views text as its bytes, for the encoders below.
inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex_encode(std::span<const std::uint8_t> bytes);
// Either case; an odd length or another character fails with "invalid_hex".
Result<Bytes> hex_decode(std::string_view text);

// Standard alphabet with "=" padding.
std::string base64_encode(std::span<const std::uint8_t> bytes);
// Strict: length a multiple of four, padding only at the end, no white space, unused bits zero.
// Fails with "invalid_base64".
Result<Bytes> base64_decode(std::string_view text);

// "-" and "_" for "+" and "/", no padding.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
// Strict as base64_decode; padding is refused. Fails with "invalid_base64".
Result<Bytes> base64url_decode(std::string_view text);

// Percent-encodes every byte except ASCII letters, digits, "-", ".", "_" and "~", with upper-case hex
// ("a b/ü" -> "a%20b%2F%C3%BC"). Fit for one path segment or one query value.
std::string percent_encode(std::string_view text);

}  // namespace tovix

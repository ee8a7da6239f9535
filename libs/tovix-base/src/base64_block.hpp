#pragma once
// Base64 of one block (at most a few MiB, whole groups of the standard alphabet), by the system's own coder:
// OpenSSL's on Linux, Crypt32's on Windows. encoding.cpp checks the text and cuts it into blocks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovix {

// Writes the padded text of `bytes` at `out` (room for (size + 2) / 3 * 4 + 1 characters); returns its length.
std::size_t encode_base64_block(std::span<const std::uint8_t> bytes, char* out);

// Writes the bytes of a checked block at `out`, counting a padding character as a byte (the caller drops those at
// the end); returns their number, or -1 for malformed text.
int decode_base64_block(std::string_view text, std::uint8_t* out);

}  // namespace tovix

/*
 * Maps the base64 block functions onto OpenSSL's EVP calls.
 */
#include <openssl/evp.h>

#include "base64_block.hpp"

namespace tovix {

// OpenSSL also writes a closing zero byte, so out needs one byte more than the text: 3 bytes give
// 4 characters and take 5.
std::size_t encode_base64_block(std::span<const std::uint8_t> bytes, char* out) {
  return static_cast<std::size_t>(
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), bytes.data(), static_cast<int>(bytes.size())));
}

// The result is negative for malformed text. Padding is counted as bytes: "QQ==" gives 3, though
// only the first is data.
int decode_base64_block(std::string_view text, std::uint8_t* out) {
  return EVP_DecodeBlock(out, reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

}  // namespace tovix

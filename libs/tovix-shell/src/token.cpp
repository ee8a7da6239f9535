/*
 * Draws a token from OpenSSL's random generator and compares offered tokens with it.
 */
#include "token.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace tovix::shell {

Result<std::string> draw_token() {
  std::array<unsigned char, 32> bytes{};
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) return fail("random_unavailable", "RAND_bytes failed");
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

bool token_matches(std::string_view expected, std::string_view offered) {
  // CRYPTO_memcmp reads expected.size() bytes from both texts, so unequal lengths must be turned
  // away first.
  if (expected.size() != offered.size()) return false;
  return CRYPTO_memcmp(expected.data(), offered.data(), expected.size()) == 0;
}

}  // namespace tovix::shell

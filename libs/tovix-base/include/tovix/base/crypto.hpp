#pragma once
// The hashes, the MAC, the cipher and the random source the program uses, from the system's own cryptography:
// OpenSSL on Linux, BCrypt on Windows. Nothing here is written by hand; this is only the one door to them.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::crypto {

using Sha256 = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;
using Aes256Key = std::array<std::uint8_t, 32>;
using GcmNonce = std::array<std::uint8_t, 12>;
inline constexpr std::size_t kGcmTagBytes = 16;

Sha256 sha256(std::string_view bytes);

// HMAC-SHA-256; a key longer than the hash's block is replaced by its digest, as RFC 2104 says.
Sha256 hmac_sha256(std::string_view key, std::string_view message);

// MD5 over a stream of pieces (the update server names its files by it; nothing trusts it for safety).
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void update(std::string_view bytes);
  // The digest of everything given so far; the object is spent afterwards.
  Md5Digest finish();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Fills `out` from the system's random source. Error code "random_failed" with the system's reason: a source
// that fails is an error, never weak bytes.
Result<void> random_bytes(std::span<std::uint8_t> out);

// AES-256-GCM without associated data: the ciphertext followed by its 16-byte tag.
Result<std::string> aes_256_gcm_seal(const Aes256Key& key, const GcmNonce& nonce, std::string_view plain);
// The plain text of what aes_256_gcm_seal gave. Error code "unsealable" when the tag does not match (a wrong key,
// a changed byte) or the input is shorter than a tag.
Result<std::string> aes_256_gcm_open(const Aes256Key& key, const GcmNonce& nonce, std::string_view sealed);

}  // namespace tovix::crypto

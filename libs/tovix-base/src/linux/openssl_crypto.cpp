/*
 * Provides SHA-256, HMAC, MD5, random bytes and AES-256-GCM on top of OpenSSL. The hashes return
 * digests of fixed size, while random bytes and the cipher report failure through a Result. A
 * sealed text is the ciphertext followed by its tag; the nonce is not part of it, so opening needs
 * the same key and nonce again from the caller.
 */
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <climits>

#include "tovix/base/crypto.hpp"

namespace tovix::crypto {
namespace {

// OpenSSL's own reason for its last failure, else `otherwise`.
std::string openssl_reason(const char* otherwise) {
  char reason[256] = {};
  // ERR_get_error takes the oldest entry off this thread's error queue; 0 means that the queue is
  // empty.
  if (const unsigned long code = ERR_get_error(); code != 0) {
    ERR_error_string_n(code, reason, sizeof reason);
    return reason;
  }
  return otherwise;
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Sha256 sha256(std::string_view bytes) {
  Sha256 digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

Sha256 hmac_sha256(std::string_view key, std::string_view message) {
  Sha256 mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes_of(message), message.size(), mac.data(), &size);
  return mac;
}

struct Md5::State {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Md5::Md5() : state_(std::make_unique<State>()) {
  if (state_->context != nullptr) EVP_DigestInit_ex(state_->context.get(), EVP_md5(), nullptr);
}

// Defined here because destroying state_ needs the complete State, which only this file knows.
Md5::~Md5() = default;

void Md5::update(std::string_view bytes) { EVP_DigestUpdate(state_->context.get(), bytes.data(), bytes.size()); }

// This ends the computation and nothing here starts another, so one Md5 object serves for one
// digest.
Md5Digest Md5::finish() {
  Md5Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length);
  return digest;
}

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // RAND_bytes takes its length as an int, so larger requests go in pieces: 3221225472 bytes
  // become 2147483647 and then 1073741825. An empty span succeeds without a call.
  for (std::size_t at = 0; at < out.size(); at += INT_MAX) {
    const std::size_t n = std::min<std::size_t>(out.size() - at, INT_MAX);
    if (RAND_bytes(out.data() + at, static_cast<int>(n)) != 1)
      return fail("random_failed", openssl_reason("random source failed"));
  }
  return {};
}

// The caller has to bring a nonce not yet used with this key, since GCM's protection rests on
// that.
Result<std::string> aes_256_gcm_seal(const Aes256Key& key, const GcmNonce& nonce, std::string_view plain) {
  // GCM adds no padding, so the ciphertext is as long as the plain text and the tag starts at
  // plain.size().
  std::string sealed(plain.size() + kGcmTagBytes, '\0');
  auto* body = reinterpret_cast<unsigned char*>(sealed.data());
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The chain stops at the first step that fails. The order matters: the tag can be fetched only
  // after the final step.
  const bool ok = context &&
                  EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                  EVP_EncryptUpdate(context.get(), body, &length, bytes_of(plain), static_cast<int>(plain.size())) ==
                      1 &&
                  EVP_EncryptFinal_ex(context.get(), body + length, &length) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kGcmTagBytes, body + plain.size()) == 1;
  if (!ok) return fail("seal_failed", openssl_reason("the cipher failed"));
  return sealed;
}

Result<std::string> aes_256_gcm_open(const Aes256Key& key, const GcmNonce& nonce, std::string_view sealed) {
  // Keeps the subtraction below from wrapping around. A text exactly as long as the tag passes and
  // opens to an empty string.
  if (sealed.size() < kGcmTagBytes) return fail("unsealable", "shorter than its tag");
  const std::size_t body_size = sealed.size() - kGcmTagBytes;
  // Copied because OpenSSL takes the tag through a pointer to non-const data.
  std::string tag(sealed.substr(body_size));
  std::string plain(body_size, '\0');
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  Cipher context(EVP_CIPHER_CTX_new());
  int length = 0;
  // The tag is compared only in the final step, when the decrypted bytes are already in plain;
  // they are returned only if that step succeeds.
  const bool ok = context &&
                  EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
                  EVP_DecryptUpdate(context.get(), out, &length, bytes_of(sealed), static_cast<int>(body_size)) == 1 &&
                  EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kGcmTagBytes, tag.data()) == 1 &&
                  EVP_DecryptFinal_ex(context.get(), out + length, &length) == 1;
  // A failed opening leaves entries in the thread's error queue, which openssl_reason would
  // otherwise report for a later, unrelated failure.
  ERR_clear_error();
  if (!ok) return fail("unsealable", "the tag does not match");
  return plain;
}

}  // namespace tovix::crypto

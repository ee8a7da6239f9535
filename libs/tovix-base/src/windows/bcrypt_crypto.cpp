/*
 * Computes SHA-256, HMAC-SHA-256 and MD5, draws random bytes, and seals or opens AES-256-GCM
 * messages through Windows' BCrypt. Algorithm owns a provider handle; Hash and GcmCall each hold
 * one and build a hash or a key on it. A Hash is constructed, updated as often as needed and
 * finished once. Sealing and opening construct a GcmCall, check its status and only then hand its
 * key and info to BCrypt. An Md5 object keeps its Hash between updates; the other functions set up
 * what they need per call.
 */
#include <windows.h>
#include <bcrypt.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "tovix/base/crypto.hpp"

namespace tovix::crypto {
namespace {

// Warnings and errors have the top bit set and so are negative; informational codes count as
// success.
bool succeeded(NTSTATUS status) { return status >= 0; }

// BCrypt declares its input buffers without const, so the cast is for inputs only: nothing may be
// written through this pointer.
PUCHAR bytes_of(std::string_view text) { return reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())); }

// A provider opened for one call: the programs hash and seal a handful of times a minute.
class Algorithm {
 public:
  Algorithm(LPCWSTR name, ULONG flags) { status_ = BCryptOpenAlgorithmProvider(&handle_, name, nullptr, flags); }
  ~Algorithm() {
    if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  BCRYPT_ALG_HANDLE get() const { return handle_; }
  NTSTATUS status() const { return status_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

// One hash (or MAC, with a key) from start to finish.
class Hash {
 public:
  // The null object buffer leaves the hash's memory to BCrypt. A plain hash passes an empty key.
  // If either step fails, handle_ stays null and the destructor has no hash to destroy.
  Hash(LPCWSTR name, ULONG flags, std::string_view key) : algorithm_(name, flags) {
    if (succeeded(algorithm_.status()))
      BCryptCreateHash(algorithm_.get(), &handle_, nullptr, 0, bytes_of(key), static_cast<ULONG>(key.size()), 0);
  }
  // Runs before algorithm_ is destroyed, so the hash goes before the provider it was made from.
  ~Hash() {
    if (handle_ != nullptr) BCryptDestroyHash(handle_);
  }
  Hash(const Hash&) = delete;
  Hash& operator=(const Hash&) = delete;

  void update(std::string_view bytes) {
    // BCrypt takes at most 4 GiB a call.
    while (handle_ != nullptr && !bytes.empty()) {
      // At most 1 GiB a step, which fits a ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
      const auto n = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
      BCryptHashData(handle_, bytes_of(bytes), n, 0);
      bytes.remove_prefix(n);
    }
  }
  // N must be the algorithm's exact digest length, 32 for SHA-256 and 16 for MD5. The hash is not
  // created as reusable, so nothing can be added afterwards.
  template <std::size_t N>
  std::array<std::uint8_t, N> finish() {
    std::array<std::uint8_t, N> digest{};
    if (handle_ != nullptr) BCryptFinishHash(handle_, digest.data(), N, 0);
    return digest;
  }

 private:
  Algorithm algorithm_;
  BCRYPT_HASH_HANDLE handle_ = nullptr;
};

// The key and the authenticated-cipher description of one AES-256-GCM call.
class GcmCall {
 public:
  // Each step runs only if the one before succeeded, and status_ keeps the first failure. The tag
  // pointer is kept, not its bytes: BCrypt writes there when sealing and reads there when opening,
  // so the caller's buffer must outlive the call.
  GcmCall(const Aes256Key& key, const GcmNonce& nonce, std::uint8_t* tag)
      : algorithm_(BCRYPT_AES_ALGORITHM, 0), nonce_(nonce) {
    auto* mode = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM));
    status_ = algorithm_.status();
    if (succeeded(status_))
      status_ = BCryptSetProperty(algorithm_.get(), BCRYPT_CHAINING_MODE, mode, sizeof BCRYPT_CHAIN_MODE_GCM, 0);
    if (succeeded(status_))
      status_ = BCryptGenerateSymmetricKey(algorithm_.get(), &key_, nullptr, 0, const_cast<PUCHAR>(key.data()),
                                           static_cast<ULONG>(key.size()), 0);
    // The macro clears the structure and sets its size and version, so it has to come before the
    // fields are filled.
    BCRYPT_INIT_AUTH_MODE_INFO(info_);
    // Points into this object's own copy of the nonce, which stays put because GcmCall cannot be
    // copied.
    info_.pbNonce = nonce_.data();
    info_.cbNonce = static_cast<ULONG>(nonce_.size());
    info_.pbTag = tag;
    info_.cbTag = kGcmTagBytes;
  }
  ~GcmCall() {
    if (key_ != nullptr) BCryptDestroyKey(key_);
  }
  GcmCall(const GcmCall&) = delete;
  GcmCall& operator=(const GcmCall&) = delete;

  NTSTATUS status() const { return status_; }
  BCRYPT_KEY_HANDLE key() const { return key_; }
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO* info() { return &info_; }

 private:
  Algorithm algorithm_;
  GcmNonce nonce_;
  NTSTATUS status_;
  BCRYPT_KEY_HANDLE key_ = nullptr;
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info_;
};

std::string status_text(NTSTATUS status) {
  // The cast makes a negative status print as its usual unsigned code: -1073741811 becomes
  // 0xc000000d. The width of 10 counts the 0x.
  return fmt::format("the system's cryptography failed (status {:#010x})", static_cast<unsigned long>(status));
}

}  // namespace

Sha256 sha256(std::string_view bytes) {
  Hash hash(BCRYPT_SHA256_ALGORITHM, 0, {});
  hash.update(bytes);
  return hash.finish<32>();
}

Sha256 hmac_sha256(std::string_view key, std::string_view message) {
  Hash hash(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, key);
  hash.update(message);
  return hash.finish<32>();
}

struct Md5::State {
  Hash hash{BCRYPT_MD5_ALGORITHM, 0, {}};
};

Md5::Md5() : state_(std::make_unique<State>()) {}

// Defined here because destroying state_ needs the complete State, which only this source file
// has.
Md5::~Md5() = default;

void Md5::update(std::string_view bytes) { state_->hash.update(bytes); }

Md5Digest Md5::finish() { return state_->hash.finish<16>(); }

Result<void> random_bytes(std::span<std::uint8_t> out) {
  // An empty span makes no call and succeeds. After a failure, the earlier chunks are already
  // filled, but the result as a whole is an error.
  for (std::size_t at = 0; at < out.size(); at += 1u << 30) {
    const auto n = static_cast<ULONG>(std::min<std::size_t>(out.size() - at, 1u << 30));
    const NTSTATUS status = BCryptGenRandom(nullptr, out.data() + at, n, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!succeeded(status)) return fail("random_failed", status_text(status));
  }
  return {};
}

// Returns the ciphertext followed by the tag; the nonce is not included, so the caller must keep
// it for opening. A nonce must not be used twice with the same key.
Result<std::string> aes_256_gcm_seal(const Aes256Key& key, const GcmNonce& nonce, std::string_view plain) {
  std::string sealed(plain.size() + kGcmTagBytes, '\0');
  auto* body = reinterpret_cast<PUCHAR>(sealed.data());
  // The tag is written straight behind the ciphertext, so sealed must not be resized from here on.
  GcmCall call(key, nonce, body + plain.size());
  NTSTATUS status = call.status();
  ULONG written = 0;
  if (succeeded(status))
    status = BCryptEncrypt(call.key(), bytes_of(plain), static_cast<ULONG>(plain.size()), call.info(), nullptr, 0, body,
                           static_cast<ULONG>(plain.size()), &written, 0);
  if (!succeeded(status)) return fail("seal_failed", status_text(status));
  return sealed;
}

Result<std::string> aes_256_gcm_open(const Aes256Key& key, const GcmNonce& nonce, std::string_view sealed) {
  // Keeps the subtraction below from wrapping. Input of exactly the tag's size goes on and opens
  // to an empty text if the tag fits.
  if (sealed.size() < kGcmTagBytes) return fail("unsealable", "shorter than its tag");
  const std::size_t body_size = sealed.size() - kGcmTagBytes;
  std::array<std::uint8_t, kGcmTagBytes> tag{};
  // Copied because the cipher info takes a writable pointer, while sealed is a read-only view.
  std::memcpy(tag.data(), sealed.data() + body_size, kGcmTagBytes);
  std::string plain(body_size, '\0');
  GcmCall call(key, nonce, tag.data());
  NTSTATUS status = call.status();
  ULONG written = 0;
  if (succeeded(status))
    status = BCryptDecrypt(call.key(), bytes_of(sealed), static_cast<ULONG>(body_size), call.info(), nullptr, 0,
                           reinterpret_cast<PUCHAR>(plain.data()), static_cast<ULONG>(body_size), &written, 0);
  if (!succeeded(status)) return fail("unsealable", "the tag does not match");
  return plain;
}

}  // namespace tovix::crypto

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tovix/base/store_file.hpp"
#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
using Key = std::array<std::uint8_t, kKeyBytes>;

std::optional<Key> key_from_hex(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// What the key file says: the key itself (no keyring held one), that the key lives in the keyring (written beside a
// keyring key, so that a keyring that does not answer is never taken for one without a key), or nothing usable. An
// empty or short file (a write cut by a crash) counts as no file.
struct KeyFile {
  std::optional<Key> key;
  bool keyring_holds_key = false;
};

constexpr std::string_view kKeyringMarker = "keyring";

// A file others could read is tightened first.
KeyFile read_key_file(const std::filesystem::path& path) {
  if (path.empty()) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  KeyFile found;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    if ((info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    std::array<char, 2 * kKeyBytes + 2> text{};
    const ssize_t got = ::read(fd, text.data(), text.size());
    const std::string_view content(text.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
    if (content.size() >= 2 * kKeyBytes) found.key = key_from_hex(content.substr(0, 2 * kKeyBytes));
    found.keyring_holds_key = content.starts_with(kKeyringMarker);
  }
  ::close(fd);
  return found;
}

// The key file written as every store is (temporary file, fsync, rename, under the folder's lock).
Result<void> write_key_file(const std::filesystem::path& path, std::string_view text) {
  if (path.empty()) return fail(std::string(kDataProtectionUnavailable), "no folder to keep the key in");
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(std::string(kDataProtectionUnavailable), "key folder: " + ec.message());
  (void)::chmod(path.parent_path().c_str(), 0700);
  auto folder = store::FolderLock::acquire(path.parent_path());
  if (!folder) return fail(std::string(kDataProtectionUnavailable), "key file: " + folder.error().message);
  if (auto written = store::replace_file(*folder, path, text); !written)
    return fail(std::string(kDataProtectionUnavailable), "key file: " + written.error().message);
  return {};
}

struct CipherDeleter {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherDeleter>;

class UserDataProtection final : public DataProtection {
 public:
  UserDataProtection(std::shared_ptr<CredentialStore> keyring, UserKeyPlace place)
      : keyring_(std::move(keyring)), place_(std::move(place)) {}

  Result<Bytes> protect(std::span<const std::uint8_t> plain) override {
    auto keys = user_keys(false);
    if (!keys) return std::unexpected(keys.error());
    const Key* key = &keys->front();
    Bytes sealed(1 + kNonceBytes + plain.size() + kTagBytes);
    sealed[0] = kVersion;
    std::uint8_t* nonce = sealed.data() + 1;
    std::uint8_t* body = nonce + kNonceBytes;
    if (RAND_bytes(nonce, static_cast<int>(kNonceBytes)) != 1)
      return fail(std::string(kDataProtectionUnavailable), "random source failed");
    Cipher ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
                    EVP_EncryptUpdate(ctx.get(), body, &length, plain.data(), static_cast<int>(plain.size())) == 1 &&
                    EVP_EncryptFinal_ex(ctx.get(), body + length, &length) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, body + plain.size()) == 1;
    if (!ok) return fail(std::string(kDataProtectionUnavailable), "sealing failed");
    return sealed;
  }

  // Tries every key the program holds (the keyring's and the key file's), so a value sealed in a run whose keyring
  // did not answer still opens in the next.
  Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) override {
    if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed[0] != kVersion)
      return fail(std::string(kDataProtectionInvalid), "not a sealed value");
    for (const bool again : {false, true}) {
      auto keys = user_keys(again);
      if (!keys) return std::unexpected(keys.error());
      for (const Key& key : *keys) {
        if (auto plain = open_with(key, sealed)) return std::move(*plain);
      }
      if (!again && !keyring_may_hold_more()) break;
    }
    return fail(std::string(kDataProtectionInvalid), "the sealed value does not open with this user's key");
  }

  static std::optional<Bytes> open_with(const Key& key, std::span<const std::uint8_t> sealed) {
    const std::uint8_t* nonce = sealed.data() + 1;
    const std::uint8_t* body = nonce + kNonceBytes;
    const std::size_t body_size = sealed.size() - 1 - kNonceBytes - kTagBytes;
    std::array<std::uint8_t, kTagBytes> tag{};
    std::copy_n(body + body_size, kTagBytes, tag.begin());
    Bytes plain(body_size);
    Cipher ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body, static_cast<int>(body_size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) == 1;
    if (!ok) return std::nullopt;
    return plain;
  }

  bool keyring_may_hold_more() {
    std::lock_guard lock(key_lock_);
    return !keyring_answered_;
  }

  // The keys, found or made once, the sealing key first; a failure is not remembered, so a keyring that comes up
  // later is used then. `ask_again` looks again when the keyring did not answer last time.
  Result<std::vector<Key>> user_keys(bool ask_again) {
    std::lock_guard lock(key_lock_);
    if (!keys_.empty() && !(ask_again && !keyring_answered_)) return keys_;
    auto found = find_keys();
    if (found) keys_ = *found;
    return found;
  }

  // A key is made only when no key exists anywhere: a keyring that did not answer may hold one, and when the key
  // file says it does, no new key is made until it answers.
  Result<std::vector<Key>> find_keys() {
    auto stored = keyring_ ? keyring_->read(place_.service, place_.entry)
                           : Result<std::optional<std::string>>(std::unexpected(Error{"no_keyring", ""}));
    keyring_answered_ = stored.has_value();
    const KeyFile file = read_key_file(place_.key_file);
    std::vector<Key> keys;
    std::optional<Key> keyring_key;
    if (stored && *stored) keyring_key = key_from_hex(**stored);
    if (keyring_key) keys.push_back(*keyring_key);
    if (file.key) keys.push_back(*file.key);
    if (!keys.empty()) {
      if (keyring_key && !file.key && !file.keyring_holds_key)
        (void)write_key_file(place_.key_file, std::string(kKeyringMarker) + "\n");
      return keys;
    }
    if (!stored && file.keyring_holds_key)
      return fail(std::string(kDataProtectionUnavailable), "the keyring that holds the key does not answer");

    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
      return fail(std::string(kDataProtectionUnavailable), "random source failed");
    if (stored && keyring_->write(place_.service, place_.entry, hex_encode(key))) {
      (void)write_key_file(place_.key_file, std::string(kKeyringMarker) + "\n");
      return std::vector<Key>{key};
    }
    if (auto written = write_key_file(place_.key_file, hex_encode(key) + "\n"); !written)
      return std::unexpected(written.error());
    return std::vector<Key>{key};
  }

 private:
  std::shared_ptr<CredentialStore> keyring_;
  const UserKeyPlace place_;
  std::mutex key_lock_;  // guards keys_ and keyring_answered_
  std::vector<Key> keys_;
  bool keyring_answered_ = false;
};

}  // namespace

std::unique_ptr<DataProtection> make_user_data_protection(std::shared_ptr<CredentialStore> keyring,
                                                          UserKeyPlace place) {
  return std::make_unique<UserDataProtection>(std::move(keyring), std::move(place));
}

}  // namespace tovix::platform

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

#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {

namespace {

constexpr std::uint8_t kVersion = 1;
constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;
using Key = std::array<std::uint8_t, kKeyBytes>;

std::string errno_text(int error) { return std::strerror(error); }

std::optional<Key> key_from_hex(std::string_view text) {
  auto bytes = hex_decode(text);
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  Key key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The key file's text, or none when there is no usable file. A file others could read is tightened first.
std::optional<Key> read_key_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<Key> key;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid()) {
    if ((info.st_mode & 077) != 0) (void)::fchmod(fd, 0600);
    std::array<char, 2 * kKeyBytes + 2> text{};
    const ssize_t got = ::read(fd, text.data(), text.size());
    if (got >= static_cast<ssize_t>(2 * kKeyBytes)) key = key_from_hex(std::string_view(text.data(), 2 * kKeyBytes));
  }
  ::close(fd);
  return key;
}

Result<void> write_key_file(const std::filesystem::path& path, const Key& key) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail(std::string(kDataProtectionUnavailable), "key folder: " + ec.message());
  (void)::chmod(path.parent_path().c_str(), 0700);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(std::string(kDataProtectionUnavailable), "key file: " + errno_text(errno));
  const std::string text = hex_encode(key) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!written) {
    ::unlink(path.c_str());
    return fail(std::string(kDataProtectionUnavailable), "key file: " + errno_text(error));
  }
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
    auto key = user_key();
    if (!key) return std::unexpected(key.error());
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

  Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) override {
    if (sealed.size() < 1 + kNonceBytes + kTagBytes || sealed[0] != kVersion)
      return fail(std::string(kDataProtectionInvalid), "not a sealed value");
    auto key = user_key();
    if (!key) return std::unexpected(key.error());
    const std::uint8_t* nonce = sealed.data() + 1;
    const std::uint8_t* body = nonce + kNonceBytes;
    const std::size_t body_size = sealed.size() - 1 - kNonceBytes - kTagBytes;
    std::array<std::uint8_t, kTagBytes> tag{};
    std::copy_n(body + body_size, kTagBytes, tag.begin());
    Bytes plain(body_size);
    Cipher ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
                    EVP_DecryptUpdate(ctx.get(), plain.data(), &length, body, static_cast<int>(body_size)) == 1 &&
                    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
                    EVP_DecryptFinal_ex(ctx.get(), plain.data() + length, &length) == 1;
    if (!ok) return fail(std::string(kDataProtectionInvalid), "the sealed value does not open with this user's key");
    return plain;
  }

 private:
  // The key, found or made once; a failure is not remembered, so a keyring that comes up later is used then.
  Result<Key> user_key() {
    std::lock_guard lock(key_lock_);
    if (key_) return *key_;
    auto found = find_key();
    if (found) key_ = *found;
    return found;
  }

  Result<Key> find_key() {
    auto stored = keyring_ ? keyring_->read(place_.service, place_.entry)
                           : Result<std::optional<std::string>>(std::unexpected(Error{"no_keyring", ""}));
    if (stored && *stored) {
      if (auto key = key_from_hex(**stored)) return *key;
    }
    if (auto key = read_key_file(place_.key_file)) return *key;
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1)
      return fail(std::string(kDataProtectionUnavailable), "random source failed");
    if (stored && keyring_->write(place_.service, place_.entry, hex_encode(key))) return key;
    if (auto written = write_key_file(place_.key_file, key); !written) return std::unexpected(written.error());
    return key;
  }

  std::shared_ptr<CredentialStore> keyring_;
  const UserKeyPlace place_;
  std::mutex key_lock_;  // guards key_
  std::optional<Key> key_;
};

}  // namespace

std::unique_ptr<DataProtection> make_user_data_protection(std::shared_ptr<CredentialStore> keyring, UserKeyPlace place) {
  return std::make_unique<UserDataProtection>(std::move(keyring), std::move(place));
}

}  // namespace tovix::platform

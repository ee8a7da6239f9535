#pragma once
// Sealing small secrets so that only the current user can read them back, for secrets the program must keep in its
// own files (the companion phone's shared secret). The sealed bytes carry their own integrity check: a sealed value
// that was changed, or that was sealed for another user, fails to unseal instead of giving wrong bytes.

#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "tovix/base/encoding.hpp"
#include "tovix/base/error.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {

// The error code when no key can be had (neither the keyring nor the key file works).
inline constexpr std::string_view kDataProtectionUnavailable = "data_protection_unavailable";
// The error code of a sealed value that does not unseal with this user's key.
inline constexpr std::string_view kDataProtectionInvalid = "data_protection_invalid";

class DataProtection {
 public:
  virtual ~DataProtection() = default;

  virtual Result<Bytes> protect(std::span<const std::uint8_t> plain) = 0;
  virtual Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) = 0;
};

// Where the user's key is kept: an entry of the credential store, and the file used instead when no keyring answers.
struct UserKeyPlace {
  std::string service;  // the credential store's service name
  std::string entry;    // the credential store's entry name
  // Mode 0600 (its folder 0700): the key when the keyring cannot hold it, else a note that the keyring holds it.
  // Empty: no file, the key is only ever kept in the keyring.
  std::filesystem::path key_file;
};

// AES-256-GCM under a random 256-bit key of the user's, taken on first use: the keyring's entry when there is one,
// and an existing key file's key; a new key only when neither exists anywhere, stored in the keyring (the key file
// then notes that the keyring holds it) or, when that fails, in the key file. While a keyring that holds the key does
// not answer, no key is made and sealing fails with kDataProtectionUnavailable. Unsealing tries every key held.
// Sealed form: version byte 1, a random 12-byte nonce, the cipher text, the 16-byte tag.
// On Windows the key is the user's own DPAPI key (CryptProtectData, no prompt), which the system keeps: `keyring`
// and the key file are not used, and the place's service and entry make the seal's entropy, so that a value sealed
// for one use does not unseal for another. Sealed form: the DPAPI blob.
std::unique_ptr<DataProtection> make_user_data_protection(std::shared_ptr<CredentialStore> keyring, UserKeyPlace place);

// A credential store in one file of the user's (mode 0600, its folder 0700), the whole content sealed by
// `protection`, so nothing of it is in the clear on disk: where no keyring answers, the credentials still survive a
// restart. Every call reads the file afresh (another process may have written it) and writes by the stores' rule
// under the folder's lock. A file that does not unseal or read is an error ("credential_file_unreadable"), never
// taken for an empty store nor written over; a seal that cannot be made is "credential_file_unwritable". The file's
// folder is locked while it is written, so it must not be the folder of `protection`'s key file.
std::unique_ptr<CredentialStore> make_sealed_file_credential_store(std::filesystem::path file,
                                                                   std::shared_ptr<DataProtection> protection);

}  // namespace tovix::platform

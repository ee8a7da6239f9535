// The user's data protection on Windows: DPAPI, whose key the system derives from the user's logon and keeps.

#include <windows.h>
#include <dpapi.h>

#include <memory>
#include <system_error>

#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {

namespace {

// Borrows the bytes without copying, so they must outlive the call. The const_cast is there
// because DATA_BLOB has no const form; DPAPI just reads its inputs.
DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

// Takes over a blob that DPAPI allocated: copies it, wipes it, then frees it with LocalFree. The
// wipe must come before the free, since after unprotect() the buffer holds plain text. The
// caller's blob is left dangling and must not be used again.
Bytes taken(DATA_BLOB& out) {
  Bytes bytes(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

class DpapiDataProtection final : public DataProtection {
 public:
  explicit DpapiDataProtection(std::string purpose) : purpose_(std::move(purpose)) {}

  Result<Bytes> protect(std::span<const std::uint8_t> plain) override {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    // With UI forbidden the call fails rather than showing a prompt, so it can run where nobody
    // could answer one.
    if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return fail_os(std::string(kDataProtectionUnavailable),
                     std::error_code(static_cast<int>(GetLastError()), std::system_category()), "sealing");
    return taken(out);
  }

  // A changed blob, one of another user or sealed for another use: DPAPI refuses each alike.
  Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) override {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB entropy = entropy_blob();
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
      return fail_os(std::string(kDataProtectionInvalid),
                     std::error_code(static_cast<int>(GetLastError()), std::system_category()), "unsealing");
    return taken(out);
  }

 private:
  // Points into purpose_, so the blob is valid just while this object lives and purpose_ is
  // unchanged. The same bytes must be given to seal and to unseal.
  DATA_BLOB entropy_blob() {
    return DATA_BLOB{static_cast<DWORD>(purpose_.size()), reinterpret_cast<BYTE*>(purpose_.data())};
  }

  std::string purpose_;
};

}  // namespace

// The credential store goes unused, as the system keeps the key; a null one will do.
std::unique_ptr<DataProtection> make_user_data_protection(std::shared_ptr<CredentialStore>, UserKeyPlace place) {
  // The line break keeps the two parts apart: "a" with "bc" and "ab" with "c" would otherwise both
  // give "abc". Changing this text makes existing seals unopenable.
  return std::make_unique<DpapiDataProtection>(place.service + "\n" + place.entry);
}

}  // namespace tovix::platform

// The user's data protection on Windows: CryptProtectData seals under a key the system keeps for the user's logon,
// so no key of ours is kept anywhere (the keyring and the key file of the other systems are not needed). The sealed
// bytes are the system's own blob, which carries its integrity check.

#include <windows.h>

#include <dpapi.h>

#include "tovix/base/win32_text.hpp"
#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {
namespace {

DATA_BLOB blob_of(std::span<const std::uint8_t> bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), const_cast<BYTE*>(bytes.data())};
}

Bytes taken(DATA_BLOB& out) {
  Bytes bytes(out.pbData, out.pbData + out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  return bytes;
}

class DpapiDataProtection final : public DataProtection {
 public:
  Result<Bytes> protect(std::span<const std::uint8_t> plain) override {
    DATA_BLOB in = blob_of(plain);
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return fail(std::string(kDataProtectionUnavailable), win32::system_message(GetLastError()));
    }
    return taken(out);
  }

  Result<Bytes> unprotect(std::span<const std::uint8_t> sealed) override {
    DATA_BLOB in = blob_of(sealed);
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return fail(std::string(kDataProtectionInvalid), win32::system_message(GetLastError()));
    }
    return taken(out);
  }
};

}  // namespace

std::unique_ptr<DataProtection> make_user_data_protection(std::shared_ptr<CredentialStore>, UserKeyPlace) {
  return std::make_unique<DpapiDataProtection>();
}

}  // namespace tovix::platform

// The Credential Manager: one generic credential of the user's per entry, kept on this machine (it follows no
// roaming profile: a session token is this installation's).

#include <windows.h>
#include <wincred.h>

#include <memory>
#include <string>
#include <system_error>

#include "tovix/base/json_write.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {

namespace {

std::wstring wide(std::string_view utf8) { return path_from_text(utf8).wstring(); }

// The target is the service, a slash and the entry, as in "svc/user". Reading, writing and
// removing all build it here, so changing the form would orphan credentials already stored.
std::wstring target_name(std::string_view service, std::string_view entry) {
  return wide(std::string(service) + "/" + std::string(entry));
}

// ERROR_NO_SUCH_LOGON_SESSION: this logon keeps no credentials at all, the one failure that says there is no store.
std::unexpected<Error> failure(std::string_view what, std::string_view entry, DWORD code) {
  const std::string context = std::string(what) + " " + std::string(entry);
  const std::error_code error(static_cast<int>(code), std::system_category());
  if (code == ERROR_NO_SUCH_LOGON_SESSION) return fail_os(std::string(kCredentialStoreUnavailable), error, context);
  return fail_os("credential_store_failed", error, context);
}

// The system allocates what CredReadW returns, and it must go back through CredFree, not delete.
struct CredentialFree {
  void operator()(CREDENTIALW* credential) const { CredFree(credential); }
};
using HeldCredential = std::unique_ptr<CREDENTIALW, CredentialFree>;

// The credential in the entry's place; none when there is no such credential.
Result<HeldCredential> find(std::string_view service, std::string_view entry) {
  CREDENTIALW* found = nullptr;
  if (!CredReadW(target_name(service, entry).c_str(), CRED_TYPE_GENERIC, 0, &found)) {
    const DWORD code = GetLastError();
    // Absence is a successful result holding a null pointer, so callers test twice: first the
    // Result for a failure, then the pointer for an entry.
    if (code == ERROR_NOT_FOUND) return HeldCredential();
    return failure("reading", entry, code);
  }
  // Owned before the check below, so the early return for a foreign credential frees it too.
  HeldCredential held(found);
  // Ownership is told by the user name: write() stores the entry's name there, so a credential
  // with another name, or with none, counts as another program's. The comparison is exact,
  // including case.
  if (found->UserName == nullptr || wide(entry) != found->UserName)
    return fail(std::string(kCredentialEntryForeign),
                "the credential " + std::string(service) + "/" + std::string(entry) + " belongs to another program");
  return held;
}

// Keeps no state of its own: each call goes to the system afresh. All three operations pass
// through find() first, so a foreign credential in the entry's place stops each of them with the
// same error.
class CredentialManagerStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    auto found = find(service, entry);
    if (!found) return std::unexpected(found.error());
    if (!*found) return std::optional<std::string>{};
    // The blob is counted bytes with no terminator, so its size must be given.
    const std::string secret(reinterpret_cast<const char*>((*found)->CredentialBlob), (*found)->CredentialBlobSize);
    // The search for a zero byte is needed beside the UTF-8 check: a password stored as UTF-16,
    // such as "t" as the bytes 74 00, is still valid UTF-8. A secret written with a zero byte in
    // it would be refused here as well.
    if (!json::is_utf8(secret) || secret.find('\0') != std::string::npos)
      return fail(std::string(kCredentialEntryCorrupt), "the credential " + std::string(entry) + " is no UTF-8 text");
    return std::optional<std::string>{secret};
  }

  Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override {
    // Checked before anything is touched, so an oversized secret leaves the old entry as it was.
    // The limit counts bytes, not characters.
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
      return fail("credential_too_large", "the credential " + std::string(entry) + " is longer than " +
                                              std::to_string(CRED_MAX_CREDENTIAL_BLOB_SIZE) + " bytes");
    // Just a failure matters here: an absent entry and one of our own both go on to be written,
    // and the contents are not examined, so a corrupt entry can be replaced.
    if (auto found = find(service, entry); !found) return std::unexpected(found.error());
    // CREDENTIALW takes pointers to writable text, so these are local copies, and they must live
    // until CredWriteW returns.
    std::wstring target = target_name(service, entry);
    std::wstring user = wide(entry);
    std::string blob(secret);
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = target.data();
    credential.UserName = user.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(blob.data());
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    const bool written = CredWriteW(&credential, 0);
    // Read at once, before a later call can replace the thread's last error.
    const DWORD code = GetLastError();
    // Clears this copy of the secret on success and failure alike; SecureZeroMemory is used
    // because a plain memset before the string dies may be optimised away.
    SecureZeroMemory(blob.data(), blob.size());
    if (!written) return failure("writing", entry, code);
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view entry) override {
    auto found = find(service, entry);
    if (!found) return std::unexpected(found.error());
    // Removing an absent entry is an error, whereas reading one is an empty answer.
    if (!*found) return fail("credential_not_found", "no such entry");
    if (!CredDeleteW(target_name(service, entry).c_str(), CRED_TYPE_GENERIC, 0))
      return failure("removing", entry, GetLastError());
    return {};
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() { return std::make_unique<CredentialManagerStore>(); }

// No GLib stands below the Credential Manager: nothing can end the program for a thread refused.
void end_program_when_glib_is_refused_a_thread(std::function<void(std::string_view what)>) {}

}  // namespace tovix::platform

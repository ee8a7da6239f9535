// Until the Credential Manager store is written, this system has no store of secrets: every call fails as a store
// that cannot be reached does, so the program keeps its credentials in its sealed file instead.

#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {
namespace {

class UnsupportedCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view, std::string_view) override { return unavailable(); }
  Result<void> write(std::string_view, std::string_view, std::string_view) override { return unavailable(); }
  Result<void> remove(std::string_view, std::string_view) override { return unavailable(); }

 private:
  static std::unexpected<Error> unavailable() {
    return fail(std::string(kCredentialStoreUnavailable), "the credential store is not supported on this platform");
  }
};

}  // namespace

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<UnsupportedCredentialStore>();
}

// No GLib lies below a Windows store.
void end_program_when_glib_is_refused_a_thread(std::function<void(std::string_view what)>) {}

}  // namespace tovix::platform

#pragma once
// The operating system's store of secrets, addressed by a service name and an entry name. The cloud client keeps
// its session credentials and the installation id here.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::platform {

// The error code of a store that cannot be reached at all (no keyring answers); other failures carry other codes.
inline constexpr std::string_view kCredentialStoreUnavailable = "credential_store_unavailable";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored text, std::nullopt when there is no such entry, an error when the store cannot be reached.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) = 0;
  virtual Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) = 0;
  virtual Result<void> remove(std::string_view service, std::string_view entry) = 0;
};

// A store that lives only as long as the process: for tests, and for machines without a secret service.
std::unique_ptr<CredentialStore> make_memory_credential_store();

// The desktop's Secret Service (GNOME Keyring, KWallet…) through libsecret. Every call is bounded by `timeout`: a
// keyring that does not answer in time, or a session without a D-Bus bus, fails with
// kCredentialStoreUnavailable instead of holding start-up; after one such failure the store stops asking.
std::unique_ptr<CredentialStore> make_secret_service_credential_store(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace tovix::platform

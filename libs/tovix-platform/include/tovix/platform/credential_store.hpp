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
// The error code of a store that is there but has not answered within its bound (its first start, an unlock
// prompt): the call goes on, a write still lands, and a later call is answered once the store is back.
inline constexpr std::string_view kCredentialStoreSlow = "credential_store_slow";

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

// The desktop's Secret Service (GNOME Keyring, KWallet…) through libsecret. Calls reach the keyring one at a time,
// in the order made. A caller waits at most `timeout`: a keyring that has not answered by then fails the call with
// kCredentialStoreSlow (the call itself goes on; while it is outstanding, reads fail with kCredentialStoreSlow at
// once and writes and removals are queued behind it). D-Bus giving up on a call (its own deadline for a reply or
// for starting the service) is a slow keyring too, however long it waited: the read fails with
// kCredentialStoreSlow and is made afresh when asked again, a write or removal is made again until it lands. Only a
// session without a D-Bus bus, or a bus without a Secret Service (none there, none it can start), fails with
// kCredentialStoreUnavailable, and the store stops asking.
std::unique_ptr<CredentialStore> make_secret_service_credential_store(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000));

}  // namespace tovix::platform

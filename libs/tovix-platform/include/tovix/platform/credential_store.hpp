#pragma once
// The operating system's store of secrets, addressed by a service name and an entry name. The cloud client keeps
// its session credentials and the installation id here.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix::platform {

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

}  // namespace tovix::platform

#pragma once
// A credential store for tests: entries in memory that a test can look at and change, and failures on demand
// (the whole store unreachable, or reachable with failing operations), with a count of calls.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  enum class Mode {
    working,
    unreachable,  // every call fails with kCredentialStoreUnavailable
    failing,      // reads, writes and removals fail with "credential_store_failed"; nothing changes
    slow,         // every call fails with kCredentialStoreSlow; writes and removals still land, as they do late
  };

  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override;
  Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override;
  Result<void> remove(std::string_view service, std::string_view entry) override;

  void set_mode(Mode mode);
  // The stored value, or none.
  std::optional<std::string> entry(std::string_view service, std::string_view entry) const;
  void put(std::string_view service, std::string_view entry, std::string_view secret);
  int calls() const;

 private:
  Result<void> check_mode() const;

  mutable std::mutex entries_lock_;
  Mode mode_ = Mode::working;
  int calls_ = 0;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace tovix::platform

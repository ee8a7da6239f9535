/*
 * Credential store that keeps its secrets in a map for the life of the object, behind one mutex.
 * Callers get it through the factory as a plain CredentialStore, with no modes or counters to set.
 */
#include <map>
#include <mutex>
#include <utility>

#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix::platform {

namespace {

class MemoryCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    std::lock_guard lock(entries_mutex_);
    auto found = entries_.find(key(service, entry));
    // An empty optional means no such entry; a stored empty secret comes back as an empty string
    // instead.
    if (found == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
  }

  Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override {
    std::lock_guard lock(entries_mutex_);
    entries_[key(service, entry)] = std::string(secret);
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view entry) override {
    std::lock_guard lock(entries_mutex_);
    // Removing a missing entry succeeds, so repeating a removal does no harm.
    entries_.erase(key(service, entry));
    return {};
  }

 private:
  static std::pair<std::string, std::string> key(std::string_view service, std::string_view entry) {
    return {std::string(service), std::string(entry)};
  }

  std::mutex entries_mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace

std::unique_ptr<CredentialStore> make_memory_credential_store() { return std::make_unique<MemoryCredentialStore>(); }

}  // namespace tovix::platform

/*
 * Credential store kept in memory that can be told to fail. Calls to read, write and remove are
 * counted and then pass through check_mode, which turns the chosen mode into success or an error.
 * put, entry and set_mode go round both, so a test can arrange and inspect the contents in any
 * mode without changing the count. One lock guards the entries, the mode and the count.
 */
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::platform {

namespace {
std::pair<std::string, std::string> key(std::string_view service, std::string_view entry) {
  return {std::string(service), std::string(entry)};
}
}  // namespace

// Reads mode_ without locking: the caller already holds entries_lock_.
Result<void> FakeCredentialStore::check_mode() const {
  switch (mode_) {
    case Mode::working:
      return {};
    case Mode::unreachable:
      return fail(std::string(kCredentialStoreUnavailable), "no keyring answers");
    case Mode::failing:
      return fail("credential_store_failed", "the keyring refused the call");
    case Mode::slow:
      return fail(std::string(kCredentialStoreSlow), "the keyring has not answered yet");
  }
  return {};
}

Result<std::optional<std::string>> FakeCredentialStore::read(std::string_view service, std::string_view entry) {
  std::lock_guard lock(entries_lock_);
  ++calls_;
  if (auto ok = check_mode(); !ok) return std::unexpected(ok.error());
  auto found = entries_.find(key(service, entry));
  // A missing entry is a success with an empty optional, not an error.
  if (found == entries_.end()) return std::optional<std::string>{};
  return std::optional<std::string>{found->second};
}

Result<void> FakeCredentialStore::write(std::string_view service, std::string_view entry, std::string_view secret) {
  std::lock_guard lock(entries_lock_);
  ++calls_;
  // In slow mode the secret is stored although the caller gets an error, as when a keyring
  // finishes the work after the caller gave up waiting.
  if (mode_ == Mode::slow) entries_[key(service, entry)] = std::string(secret);
  if (auto ok = check_mode(); !ok) return ok;
  entries_[key(service, entry)] = std::string(secret);
  return {};
}

Result<void> FakeCredentialStore::remove(std::string_view service, std::string_view entry) {
  std::lock_guard lock(entries_lock_);
  ++calls_;
  // Erased before the error goes back, so a slow removal takes effect and a missing entry goes
  // unreported.
  if (mode_ == Mode::slow) entries_.erase(key(service, entry));
  if (auto ok = check_mode(); !ok) return ok;
  if (entries_.erase(key(service, entry)) == 0) return fail("credential_not_found", "no such entry");
  return {};
}

void FakeCredentialStore::set_mode(Mode mode) {
  std::lock_guard lock(entries_lock_);
  mode_ = mode;
}

std::optional<std::string> FakeCredentialStore::entry(std::string_view service, std::string_view entry) const {
  std::lock_guard lock(entries_lock_);
  auto found = entries_.find(key(service, entry));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void FakeCredentialStore::put(std::string_view service, std::string_view entry, std::string_view secret) {
  std::lock_guard lock(entries_lock_);
  entries_[key(service, entry)] = std::string(secret);
}

int FakeCredentialStore::calls() const {
  std::lock_guard lock(entries_lock_);
  return calls_;
}

}  // namespace tovix::platform

#include "tovix/core/api/session.hpp"

#include <fmt/format.h>

#include "tovix/base/log.hpp"

#include "tovix/base/json_read.hpp"
#include "tovix/base/json_write.hpp"

namespace tovix::api {

Result<Secret> Secret::from_json(std::string_view text) {
  auto secret = json::from_text<Secret>(text);
  if (!secret) return std::unexpected(secret.error().to_error("invalid_secret"));
  return std::move(*secret);
}

std::string Secret::to_json() const { return json::to_text(*this); }

KeyringSessionStore::KeyringSessionStore(std::string service, std::shared_ptr<platform::CredentialStore> keyring,
                                         std::shared_ptr<platform::CredentialStore> persisted)
    : service_(std::move(service)), keyring_(std::move(keyring)), persisted_(std::move(persisted)) {}

namespace {

constexpr const char* kSessionLogTarget = "tovix_core::api::session";

bool unreachable(const Error& error) { return error.code == platform::kCredentialStoreUnavailable; }
bool slow(const Error& error) { return error.code == platform::kCredentialStoreSlow; }
bool refused(const Error& error) { return error.code == platform::kCredentialStoreThreadRefused; }
bool locked(const Error& error) { return error.code == platform::kCredentialStoreLocked; }

}  // namespace

void KeyringSessionStore::warn_unavailable(std::string_view key, const Error& error) {
  tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                   fmt::format("keyring entry {} unavailable: {}", key, error.message), {});
  if (!told_memory_only_.exchange(true))
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                     persisted_ ? "no keyring answers: credentials are kept in a sealed file of the user's instead"
                                : "no keyring answers: credentials are kept in memory for this run only",
                     {});
}

StoredEntry KeyringSessionStore::fallback_value(std::string_view key, bool persisted_too) {
  StoredEntry entry;
  entry.from_keyring = false;
  {
    std::lock_guard lock(fallback_lock_);
    if (auto found = fallback_.find(key); found != fallback_.end()) {
      entry.value = found->second;
      return entry;
    }
  }
  if (!persisted_ || !persisted_too) return entry;
  auto stored = persisted_->read(service_, key);
  if (!stored) {
    // Neither an empty store nor one to write over: the person must learn that their credentials cannot be read.
    bool told = false;
    {
      std::lock_guard lock(fallback_lock_);
      told = told_unreadable_ == stored.error().message;
      told_unreadable_ = stored.error().message;
    }
    if (!told)
      tovix::log::emit(kSessionLogTarget, tovix::log::Level::err,
                       fmt::format("stored credentials cannot be read: {}", stored.error().message), {});
    entry.unreadable = std::move(stored.error());
    return entry;
  }
  entry.value = std::move(*stored);
  return entry;
}

std::optional<std::string> KeyringSessionStore::get(std::string_view key) { return lookup(key).value; }

StoredEntry KeyringSessionStore::lookup(std::string_view key) {
  auto stored = keyring_->read(service_, key);
  if (stored) return {true, *stored, std::nullopt, true};  // a missing entry is an answer: the fallback is not asked
  if (slow(stored.error())) return {false, std::nullopt, std::nullopt, true};
  // Not asked at all: neither the keyring's answer nor a reason to read the fallback instead.
  if (refused(stored.error())) return {false, std::nullopt, stored.error(), true};
  // Locked and not unlocked: the entry may well be there, so nothing is taken for missing, nor read elsewhere.
  if (locked(stored.error())) {
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                     fmt::format("keyring entry {} unavailable: {}", key, stored.error().message), {});
    return {false, std::nullopt, stored.error(), true};
  }
  const bool unreached = unreachable(stored.error());
  if (unreached)
    warn_unavailable(key, stored.error());
  else
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                     fmt::format("keyring get {} failed: {}", key, stored.error().message), {});
  // Only where no keyring is there does the sealed file stand in for it; a keyring that failed once is still the
  // place of the credentials.
  return fallback_value(key, unreached);
}

void KeyringSessionStore::set(std::string_view key, std::string_view value) { (void)keep(key, value); }

Result<void> KeyringSessionStore::keep(std::string_view key, std::string_view value) {
  auto written = keyring_->write(service_, key, value);
  if (written || slow(written.error())) return {};  // a slow keyring still takes the write, in its turn
  const bool unreached = unreachable(written.error());
  if (!refused(written.error()) && !locked(written.error())) {
    std::lock_guard lock(fallback_lock_);
    fallback_.insert_or_assign(std::string(key), std::string(value));
  }
  if (!unreached) {
    // The keyring is there (it answered, or was not even asked) and did not keep it: never taken for kept, nor
    // kept in the sealed file, where the next start, keyring up, would not look.
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::err,
                     fmt::format("credential {} not written: {}", key, written.error().message), {});
    return std::unexpected(written.error());
  }
  warn_unavailable(key, written.error());
  if (!persisted_) return {};
  // The sealed file is where the next start reads: a write it did not take is not kept, nor read back from the
  // map as if it were (an installation id drawn now would be another at the next start).
  if (auto kept = persisted_->write(service_, key, value); !kept) {
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::err,
                     fmt::format("credential {} not written: {}", key, kept.error().message), {});
    std::lock_guard lock(fallback_lock_);
    if (auto found = fallback_.find(key); found != fallback_.end()) fallback_.erase(found);
    return kept;
  }
  return {};
}

void KeyringSessionStore::remove(std::string_view key) {
  // A failed deletion, a missing entry included, is not worth a line; only an unreachable store is.
  if (auto removed = keyring_->remove(service_, key); !removed && unreachable(removed.error()))
    warn_unavailable(key, removed.error());
  {
    std::lock_guard lock(fallback_lock_);
    if (auto found = fallback_.find(key); found != fallback_.end()) fallback_.erase(found);
  }
  // Gone everywhere, so that an entry of a run without a keyring never comes back in a later one.
  if (persisted_) (void)persisted_->remove(service_, key);
}

}  // namespace tovix::api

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

std::string Secret::to_json() const {
  return json::to_text(*this);
}

KeyringSessionStore::KeyringSessionStore(std::string service, std::shared_ptr<platform::CredentialStore> keyring,
                                         std::shared_ptr<platform::CredentialStore> persisted)
    : service_(std::move(service)), keyring_(std::move(keyring)), persisted_(std::move(persisted)) {}

namespace {

constexpr const char* kSessionLogTarget = "tovix_core::api::session";

bool unreachable(const Error& error) { return error.code == platform::kCredentialStoreUnavailable; }
bool slow(const Error& error) { return error.code == platform::kCredentialStoreSlow; }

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

std::optional<std::string> KeyringSessionStore::fallback_value(std::string_view key) {
  {
    std::lock_guard lock(fallback_lock_);
    if (auto found = fallback_.find(key); found != fallback_.end()) return found->second;
  }
  if (!persisted_) return std::nullopt;
  auto stored = persisted_->read(service_, key);
  if (!stored) return std::nullopt;  // an unreadable file counts as no entry, and is never written over
  return *stored;
}

std::optional<std::string> KeyringSessionStore::get(std::string_view key) { return lookup(key).value; }

StoredEntry KeyringSessionStore::lookup(std::string_view key) {
  auto stored = keyring_->read(service_, key);
  if (stored) return {true, *stored};  // a missing entry is an answer, not a failure: the fallback is not asked
  if (slow(stored.error())) return {false, std::nullopt};
  if (unreachable(stored.error()))
    warn_unavailable(key, stored.error());
  else
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                     fmt::format("keyring get {} failed: {}", key, stored.error().message), {});
  return {true, fallback_value(key)};
}

void KeyringSessionStore::set(std::string_view key, std::string_view value) {
  auto written = keyring_->write(service_, key, value);
  if (written || slow(written.error())) return;  // a slow keyring still takes the write, in its turn
  if (unreachable(written.error())) warn_unavailable(key, written.error());
  {
    std::lock_guard lock(fallback_lock_);
    fallback_.insert_or_assign(std::string(key), std::string(value));
  }
  if (persisted_) (void)persisted_->write(service_, key, value);
}

void KeyringSessionStore::remove(std::string_view key) {
  // A failed deletion, a missing entry included, is not worth a line; only an unreachable store is.
  if (auto removed = keyring_->remove(service_, key); !removed && unreachable(removed.error()))
    warn_unavailable(key, removed.error());
  {
    std::lock_guard lock(fallback_lock_);
    if (auto found = fallback_.find(key); found != fallback_.end()) fallback_.erase(found);
  }
  if (persisted_) (void)persisted_->remove(service_, key);
}

}  // namespace tovix::api

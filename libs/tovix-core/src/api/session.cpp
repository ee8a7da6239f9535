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

KeyringSessionStore::KeyringSessionStore(std::string service, std::shared_ptr<platform::CredentialStore> keyring)
    : service_(std::move(service)), keyring_(std::move(keyring)) {}

namespace {

constexpr const char* kSessionLogTarget = "tovix_core::api::session";

bool unreachable(const Error& error) { return error.code == platform::kCredentialStoreUnavailable; }

}  // namespace

void KeyringSessionStore::warn_unavailable(std::string_view key, const Error& error) {
  tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                   fmt::format("keyring entry {} unavailable: {}", key, error.message), {});
  if (!told_memory_only_.exchange(true))
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                     "no keyring answers: credentials are kept in memory for this run only", {});
}

std::optional<std::string> KeyringSessionStore::get(std::string_view key) {
  auto stored = keyring_->read(service_, key);
  if (stored) return *stored;  // a missing entry is an answer, not a failure: the map is not asked
  if (unreachable(stored.error()))
    warn_unavailable(key, stored.error());
  else
    tovix::log::emit(kSessionLogTarget, tovix::log::Level::warn,
                     fmt::format("keyring get {} failed: {}", key, stored.error().message), {});
  std::lock_guard lock(fallback_lock_);
  auto found = fallback_.find(key);
  if (found == fallback_.end()) return std::nullopt;
  return found->second;
}

void KeyringSessionStore::set(std::string_view key, std::string_view value) {
  auto written = keyring_->write(service_, key, value);
  if (written) return;
  if (unreachable(written.error())) warn_unavailable(key, written.error());
  std::lock_guard lock(fallback_lock_);
  fallback_.insert_or_assign(std::string(key), std::string(value));
}

void KeyringSessionStore::remove(std::string_view key) {
  // A failed deletion, a missing entry included, is not worth a line; only an unreachable store is.
  if (auto removed = keyring_->remove(service_, key); !removed && unreachable(removed.error()))
    warn_unavailable(key, removed.error());
  std::lock_guard lock(fallback_lock_);
  if (auto found = fallback_.find(key); found != fallback_.end()) fallback_.erase(found);
}

}  // namespace tovix::api

/*
 * Each token is stored with the moment it expires, so no timer runs: old entries are dropped when
 * a token is next issued or checked. The public methods take the mutex themselves and must not
 * call one another, since it is not recursive; prune_locked counts on its caller holding it.
 */
#include "basemaps/lan_upload_state.hpp"

#include "tovix/base/secret.hpp"

namespace tovix_lib::lan_upload {

void LanUploadState::prune_locked(tovix::Clock::time_point now) {
  // Issued at second 0, a token still passes at 899 and is gone at exactly 900.
  std::erase_if(tokens_, [now](const auto& entry) { return entry.second <= now; });
}

bool LanUploadState::token_valid(std::string_view token) {
  std::lock_guard lock(lock_);
  prune_locked(clock_->now());
  // No map lookup: its comparisons would stop at the first differing byte.
  bool found = false;
  for (const auto& entry : tokens_) found |= tovix::same_secret(entry.first, token);
  return found;
}

void LanUploadState::issue(std::string token) {
  std::lock_guard lock(lock_);
  const auto now = clock_->now();
  prune_locked(now);
  // Issuing a token that is already there restarts its lifetime.
  tokens_.insert_or_assign(std::move(token), now + kTokenLifetime);
}

void LanUploadState::revoke(std::string_view token) {
  std::lock_guard lock(lock_);
  if (auto it = tokens_.find(token); it != tokens_.end()) tokens_.erase(it);
}

std::optional<std::uint16_t> LanUploadState::port() {
  std::lock_guard lock(lock_);
  return port_;
}

void LanUploadState::set_port(std::uint16_t port) {
  std::lock_guard lock(lock_);
  port_ = port;
}

}  // namespace tovix_lib::lan_upload

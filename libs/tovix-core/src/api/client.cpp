#include "tovix/core/api/client.hpp"

#include "tovix/base/json_write.hpp"
#include "tovix/base/uuid.hpp"

#ifndef TOVIX_DEFAULT_API_BASE_URL
#define TOVIX_DEFAULT_API_BASE_URL "https://api.tovix.app/api/v1"
#endif

namespace tovix::api {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<Secret> stored_secret(SessionStore& store, std::string_view key) {
  auto text = store.get(key);
  if (!text) return std::nullopt;
  auto secret = Secret::from_json(*text);
  if (!secret) return std::nullopt;  // an unreadable entry counts as no identity; the entry stays as it is
  return *secret;
}

}  // namespace

std::string default_base_url() { return TOVIX_DEFAULT_API_BASE_URL; }

std::string base_url_from(const std::optional<std::string>& env_value) {
  if (!env_value || tovix::json::lossy_utf8(*env_value) != *env_value) return default_base_url();
  std::string_view value = *env_value;
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  if (value.empty()) return default_base_url();
  while (!value.empty() && value.back() == '/') value.remove_suffix(1);
  return std::string(value);
}

std::vector<std::string> default_signature_required_paths() {
  return {
      "/profiles/{profileId}/runtime-token",
      "/profiles/{profileId}/runtime-config",
      "/profiles/{profileId}/runtime-package",
      "/basemaps/upload-sessions",
      "/basemaps/{baseMapId}/download-url",
      "/basemaps/{baseMapId}/thumbnail-url",
      "/driver-packages/lookup",
      "/sharing/import",
      "/feedback/logs/upload-sessions",
      "/feedback/logs",
  };
}

Result<std::shared_ptr<ApiClient>> ApiClient::build(std::string base_url, ClientDescription description,
                                                    std::unique_ptr<SessionStore> store, HttpSettings http) {
  ClientState state;
  state.base_url = std::move(base_url);
  state.description = std::move(description);
  state.anonymous = stored_secret(*store, "anonymous");
  state.user = stored_secret(*store, "user");
  if (auto id = store->get("install_id"); id && !id->empty()) {
    state.install_id = *id;
  } else {
    auto fresh = Uuid::random_v4();
    if (!fresh) return std::unexpected(fresh.error());
    state.install_id = fresh->hyphenated();
    store->set("install_id", state.install_id);
  }
  state.signature_required_for = default_signature_required_paths();
  return std::shared_ptr<ApiClient>(new ApiClient(std::move(store), std::move(http), std::move(state)));
}

ApiClient::ApiClient(std::unique_ptr<SessionStore> store, HttpSettings http, ClientState state)
    : store_(std::move(store)), http_(std::move(http)), state_(std::move(state)) {}

ClientState ApiClient::state() const {
  std::lock_guard lock(state_lock_);
  return state_;
}

}  // namespace tovix::api

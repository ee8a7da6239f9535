/*
 * Describes the linked phone in two steps: brand, model and API level are copied under
 * `inner_lock`, then the app version comes from the trust file and stays empty when no record
 * loads.
 */
#include "companion/device_snapshot.hpp"

#include <mutex>

#include "companion/trust_store.hpp"

namespace tovix_lib::cursor_link {

std::optional<LogUploadPhone> connected_device_snapshot(CursorLinkState& state) {
  LogUploadPhone phone;
  {
    std::lock_guard lock(state.inner_lock);
    if (!state.inner.device) return std::nullopt;
    phone.brand = state.inner.device->brand;
    phone.model = state.inner.device->model;
    phone.android_api = state.inner.device->api;
  }
  // The trust file is read only after `inner` is released.
  if (const auto trusted = load_trust_store(state.services.trust_store)) phone.app_version = trusted->app_version;
  return phone;
}

}  // namespace tovix_lib::cursor_link

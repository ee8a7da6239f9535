#include "diagnostics/feedback_phone.hpp"

#include <mutex>

#include "companion/trust_store.hpp"

namespace tovix_lib::cursor_link {

std::optional<tovix::api::LogUploadPhone> connected_device_snapshot(CursorLinkState& state) {
  std::optional<DeviceFingerprint> device;
  {
    std::lock_guard lock(state.inner_lock);
    device = state.inner.device;
  }
  if (!device) return std::nullopt;
  // Read outside the lock: the store is a file, and only its app version is taken.
  const auto trusted = load_trust_store(state.services.trust_store);
  return tovix::api::LogUploadPhone{device->brand, device->model, trusted ? trusted->app_version : std::string(),
                                    device->api};
}

std::optional<std::filesystem::path> latest_calibration_log(CursorLinkState& state) {
  std::lock_guard lock(state.last_log_path_lock);
  return state.last_log_path;
}

}  // namespace tovix_lib::cursor_link

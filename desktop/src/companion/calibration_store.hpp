#pragma once
// The stores of device calibrations ("device-calibrations.json": one record per phone model, kept as the page wrote
// it) and of each profile's calibration selection ("profile-calibration-selections.json"). Nothing is held in
// memory: every command reads the file afresh and every change rewrites it whole, pretty, keys in byte order.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/base/error.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix_lib::calibration_store {

inline constexpr std::string_view kDeviceStoreFile = "device-calibrations.json";
inline constexpr std::string_view kSelectionStoreFile = "profile-calibration-selections.json";

struct Store {
  std::uint64_t version = 1;
  std::map<std::string, nlohmann::json> devices;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("Store", field("version", &Store::version), field("devices", &Store::devices))
        .accept_array();
  }
};

struct SelectionStore {
  std::uint64_t version = 1;
  std::map<std::string, nlohmann::json> profiles;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("SelectionStore", field("version", &SelectionStore::version),
                               field("profiles", &SelectionStore::profiles))
        .accept_array();
  }
};

// A store as read: `unreadable` when the file exists but could not be read or held no valid store; the store is
// then the empty one.
template <class S>
struct Loaded {
  S store;
  bool unreadable = false;
};

// The application's data folder; "calibration_no_app_data_dir" with the reason when none is known.
tovix::Result<std::filesystem::path> app_data_dir();

Loaded<Store> load_device_store(const std::filesystem::path& dir);
Loaded<SelectionStore> load_selection_store(const std::filesystem::path& dir);
// Error codes "calibration_dir_failed" and "calibration_write_failed", the system's text as message.
tovix::Result<void> save_device_store(const std::filesystem::path& dir, const Store& store);
tovix::Result<void> save_selection_store(const std::filesystem::path& dir, const SelectionStore& store);

// The screen rotations a device record offers for manual choice: its integer `requiredRotations`, else the
// integer keys of `orientationByRotation` in key order, else none.
std::vector<std::int64_t> allowed_rotations(const nlohmann::json& record);

// Command handlers.
void calibration_get(tovix::shell::Invocation call);
void calibration_save(tovix::shell::Invocation call);
void calibration_list(tovix::shell::Invocation call);
void calibration_delete(tovix::shell::Invocation call);
void profile_calibration_get(tovix::shell::Invocation call);
void profile_calibration_select(tovix::shell::Invocation call);
void profile_calibration_set_manual_rotation(tovix::shell::Invocation call);

}  // namespace tovix_lib::calibration_store

#pragma once
// What the helper itself put into the driver store. A recovery point lies in the user's own folder, where anyone
// running as the user can rewrite it, so it is never proof that a driver is ours: the record is. It is kept in a
// folder that only an elevated run can write, and believed only while it is owned so, which makes a binding of any
// package (whatever its provider or INF name) one the product can undo, and no other.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "facilities.hpp"
#include "response.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix::driver_helper::install_record {

// The record's file inside the facilities' record folder.
inline constexpr const char* kRecordFileName = "installed-drivers.json";

// One driver the helper installed: as the store listed it right after its install (`is_tovix` true; records
// written by earlier versions may hold a published name alone, `is_tovix` false), and which add it was. A published
// name is given again once its package is gone, so the add is told by its own id, which its recovery point carries
// too; entries of earlier versions have none. The listing's members stand flat, as in a `TempDriver`, so that the
// files earlier versions wrote (an array of those) still read.
struct RecordedDriver {
  std::string published_name;
  std::optional<std::string> original_name;
  std::optional<std::string> provider_name;
  std::optional<std::string> class_name;
  std::optional<std::string> class_guid;
  std::optional<std::string> driver_version;
  std::optional<std::string> signer_name;
  bool is_tovix = false;
  std::optional<std::string> instance_id;  // the interface the add bound
  std::optional<std::string> install_id;

  static RecordedDriver of(const TempDriver& listed, std::optional<std::string> instance_id = std::nullopt,
                           std::optional<std::string> install_id = std::nullopt);
  TempDriver listing() const;

  static auto json_record() {
    using T = RecordedDriver;
    return json::record("RecordedDriver", json::field("published_name", &T::published_name),
                        json::field("original_name", &T::original_name),
                        json::field("provider_name", &T::provider_name), json::field("class_name", &T::class_name),
                        json::field("class_guid", &T::class_guid), json::field("driver_version", &T::driver_version),
                        json::field("signer_name", &T::signer_name), json::field("is_tovix", &T::is_tovix),
                        json::field("instance_id", &T::instance_id).omit_if_none(),
                        json::field("install_id", &T::install_id).omit_if_none());
  }
};

// The recorded drivers. Empty when no folder is configured, the file is missing, or the file or its folder could
// have been written by someone else (a warning is logged then).
std::vector<RecordedDriver> load(const Facilities& facilities);

// True when `listed` is a recorded driver: the same published name (ASCII case ignored) and, for an entry recorded
// with its listing, the same listed values, so a published name the store has since given to another package is
// not taken for ours.
bool is_recorded(const std::vector<RecordedDriver>& record, const TempDriver& listed);

// The record's entry of `published_name` (ASCII case ignored), if any.
std::optional<RecordedDriver> entry_of(const Facilities& facilities, std::string_view published_name);

// Adds the driver just installed, as the store lists it now (`listed`, whose values are kept with it), with the
// interface it bound and the add's id. Only an elevated run writes the record; a failure is logged and changes
// nothing else, since the driver is installed by then.
void remember(Facilities& facilities, TempDriver listed, std::optional<std::string> instance_id = std::nullopt,
              std::optional<std::string> install_id = std::nullopt);

// Drops every entry of `published_name` once the store no longer holds it. Failures are logged.
void forget(Facilities& facilities, std::string_view published_name);

// The file of the installs begun and not yet settled, beside the record.
inline constexpr const char* kPendingFileName = "pending-installs.json";

// An install about to be made, written before the driver-store tool adds anything, so that a helper ended at any
// point (the runner's time limit, a crash) leaves what it added findable: the package the store lists afterwards
// under a name it did not list before, with the INF's file name.
struct PendingInstall {
  std::string instance_id;
  std::string original_name;              // the INF's file name, as the store lists it (ASCII case ignored)
  std::vector<std::string> known_before;  // the published names the store listed before the install
  std::optional<std::string> install_id;  // the add's id (none in files of earlier versions)

  static auto json_record() {
    using T = PendingInstall;
    return json::record("PendingInstall", json::field("instance_id", &T::instance_id),
                        json::field("original_name", &T::original_name), json::field("known_before", &T::known_before),
                        json::field("install_id", &T::install_id).omit_if_none());
  }
};

// What a pending install turned out to have added.
struct SettledInstall {
  std::string instance_id;
  std::string published_name;
  std::optional<std::string> install_id;
};

// Writes `pending` (replacing one of the same add, and one of the same instance id that has no id). With no record
// folder configured there is nothing to write; otherwise a failure is the error, and the store must not be touched.
Result<void> intend(Facilities& facilities, PendingInstall pending);

// Whether an install of `instance_id` is pending.
bool is_pending(const Facilities& facilities, std::string_view instance_id);

// Every pending install whose package `listed` (the store's listing) now holds is recorded as the helper's own and
// marked so in `listed`; the pending entries stay until dropped, so settling again gives the same.
std::vector<SettledInstall> settle(Facilities& facilities, std::vector<TempDriver>& listed);

// Drops the pending installs of `instance_id`, the one of the add `install_id`, or every one whose package is
// `published_name`. Failures are logged.
void drop_pending(Facilities& facilities, std::string_view instance_id);
void drop_pending_install(Facilities& facilities, std::string_view install_id);
void drop_pending_of(Facilities& facilities, const std::vector<SettledInstall>& settled,
                     std::string_view published_name);

}  // namespace tovix::driver_helper::install_record

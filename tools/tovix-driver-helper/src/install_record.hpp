#pragma once
// What the helper itself put into the driver store. A recovery point lies in the user's own folder, where anyone
// running as the user can rewrite it, so it is never proof that a driver is ours: the record is. It is kept in a
// folder that only an elevated run can write, and believed only while it is owned so, which makes a binding of any
// package (whatever its provider or INF name) one the product can undo, and no other.

#include <sys/types.h>

#include <filesystem>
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

// The recorded drivers: each as the store listed it right after its install (`is_tovix` true); records written by
// earlier versions may hold a published name alone (`is_tovix` false). Empty when no folder is configured, the file is missing, or the
// file or its folder could have been written by someone else (a warning is logged then).
std::vector<TempDriver> load(const Facilities& facilities);

// True when `listed` is a recorded driver: the same published name (ASCII case ignored) and, for an entry recorded
// with its listing, the same listed values, so a published name the store has since given to another package is
// not taken for ours.
bool is_recorded(const std::vector<TempDriver>& record, const TempDriver& listed);

// True when the record holds an entry of `published_name` (ASCII case ignored).
bool holds_name(const Facilities& facilities, std::string_view published_name);

// Adds the driver just installed, as the store lists it now (`listed`, whose values are kept with it). Only an
// elevated run writes the record; a failure is logged and changes nothing else, since the driver is installed by
// then.
void remember(Facilities& facilities, TempDriver listed);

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

  static auto json_record() {
    using T = PendingInstall;
    return json::record("PendingInstall", json::field("instance_id", &T::instance_id),
                        json::field("original_name", &T::original_name), json::field("known_before", &T::known_before));
  }
};

// What a pending install turned out to have added.
struct SettledInstall {
  std::string instance_id;
  std::string published_name;
};

// Writes `pending` (replacing one of the same instance id). With no record folder configured there is nothing to
// write; otherwise a failure is the error, and the store must not be touched.
Result<void> intend(Facilities& facilities, PendingInstall pending);

// Whether an install of `instance_id` is pending.
bool is_pending(const Facilities& facilities, std::string_view instance_id);

// Every pending install whose package `listed` (the store's listing) now holds is recorded as the helper's own and
// marked so in `listed`; the pending entries stay until dropped, so settling again gives the same.
std::vector<SettledInstall> settle(Facilities& facilities, std::vector<TempDriver>& listed);

// Drops the pending install of `instance_id`, or every one whose package is `published_name`. Failures are
// logged.
void drop_pending(Facilities& facilities, std::string_view instance_id);
void drop_pending_of(Facilities& facilities, const std::vector<SettledInstall>& settled,
                     std::string_view published_name);

}  // namespace tovix::driver_helper::install_record

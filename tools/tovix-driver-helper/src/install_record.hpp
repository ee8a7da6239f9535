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

// Adds the driver just installed, as the store lists it now (`listed`, whose values are kept with it). Only an
// elevated run writes the record; a failure is logged and changes nothing else, since the driver is installed by
// then.
void remember(Facilities& facilities, TempDriver listed);

// Drops every entry of `published_name` once the store no longer holds it. Failures are logged.
void forget(Facilities& facilities, std::string_view published_name);

}  // namespace tovix::driver_helper::install_record

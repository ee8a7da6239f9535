#pragma once
// "restore" and "list-recovery-points": undoing a binding from its recovery point, and the list of recovery
// points newest first.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cli.hpp"
#include "facilities.hpp"
#include "recovery_state.hpp"
#include "response.hpp"

namespace tovix::driver_helper::commands {

// Errors "not_elevated", the state file's ("state_missing", "state_decode"), "not_tovix" (real runs only: the
// recorded name is not a live temporary driver of the product), the listing's, "pnputil_spawn", "pnputil_failed",
// and the rewrite's ("state_io", "state_encode"). A dry run runs no tool: it answers the recorded name.
std::expected<RestorePayload, HelperError> restore(const RestoreCommand& command, Facilities& facilities);

// The points of the named state folder, else of the default one. Errors of the state folder only ("no_appdata",
// "state_io", "state_dir_refused"); unreadable entries are left out.
std::expected<RecoveryPointsPayload, HelperError> list_recovery_points(
    const std::optional<std::string>& state_dir = std::nullopt);

// Clears the change of every point of the named state folder (else the default one) that names `published_name`,
// once that driver is gone from the store. Failures leave a point as it was.
void retire_points(const std::optional<std::string>& state_dir, std::string_view published_name);

RecoveryPoint recovery_point_from(const recovery_state::SavedState& state, const std::filesystem::path& file);

// "2026-05-17T08:30:12.123456700Z" (four-digit year, no sign); none outside years 0 to 9999 or for an offset
// with a seconds part.
std::optional<std::string> listing_time(const DateTime& t);

}  // namespace tovix::driver_helper::commands

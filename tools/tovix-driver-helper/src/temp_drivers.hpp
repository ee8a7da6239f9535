#pragma once
// The product's temporary drivers in the driver store: the listing, the test that tells the product's entries
// from every other vendor's, and the cleanup that re-checks each target against a fresh listing.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cli.hpp"
#include "facilities.hpp"
#include "install_record.hpp"
#include "response.hpp"

namespace tovix::driver_helper::commands {

// Every entry of the tool's listing output, in block order, with `is_tovix` set.
std::vector<TempDriver> parse_driver_listing(std::string_view stdout_text, std::string_view signer_name);

bool is_tovix_driver(const TempDriver& driver, std::string_view signer_name);

// Lists the store, settling every pending install it now shows (into `settled` when given). Errors
// "pnputil_spawn", "pnputil_enum_failed".
std::expected<std::vector<TempDriver>, HelperError> enum_temp_drivers(
    Facilities& facilities, std::vector<install_record::SettledInstall>* settled = nullptr);

// Errors "not_elevated" and the listing's.
std::expected<CleanupPayload, HelperError> cleanup(const CleanupCommand& command, Facilities& facilities);

}  // namespace tovix::driver_helper::commands

/*
 * Turns the driver store tool's listing into driver records, marks which are the product's, and
 * removes the chosen ones. The text is cut into blocks at blank lines and read by position, so the
 * wording of the labels does not matter. Cleanup lists first, because only names marked in that
 * listing may be deleted, and the same call yields the settled installs it needs later. Once a
 * name is gone, its record entry, pending install and recovery points are dropped too.
 */
#include "temp_drivers.hpp"

#include <fmt/format.h>

#include "driver_store_tool.hpp"
#include "install_record.hpp"
#include "recovery_state.hpp"
#include "restore.hpp"
#include "text.hpp"
#include "tovix/base/ascii.hpp"

namespace tovix::driver_helper::commands {
namespace {

using Block = std::vector<std::string_view>;

// A blank line opens a new block only if the current one has lines, so "a", two blank lines and
// "b" give two blocks, and empty text gives none. The blocks are views into `text`, which must
// outlive them.
std::vector<Block> blocks_of(std::string_view text) {
  std::vector<Block> blocks(1);
  for (auto line : split_lines(text)) {
    if (trim_unicode_space(line).empty()) {
      if (!blocks.back().empty()) blocks.emplace_back();
    } else {
      blocks.back().push_back(line);
    }
  }
  if (blocks.back().empty()) blocks.pop_back();
  return blocks;
}

// The values of a block by position: the trimmed text after the first colon of each line that has one.
std::vector<std::optional<std::string>> values_of(const Block& block) {
  std::vector<std::optional<std::string>> values;
  for (auto line : block) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view value = trim_unicode_space(line.substr(colon + 1));
    // An empty value still takes its place; dropping it would shift each later field by one.
    values.push_back(value.empty() ? std::nullopt : std::optional<std::string>(value));
  }
  return values;
}

}  // namespace

// Any one of three signs is enough: the original name's prefix, the provider with all spaces
// removed, or the configured signer. Case is ignored in each.
bool is_tovix_driver(const TempDriver& d, std::string_view signer_name) {
  if (d.original_name && ascii::lower(trim_unicode_space(*d.original_name)).starts_with("tovix")) return true;
  if (d.provider_name) {
    const std::string provider = ascii::lower(remove_unicode_space(*d.provider_name));
    if (provider == "tovix" || provider == "wexlo") return true;
  }
  // Without a configured signer nothing matches: an empty name must not make every unsigned driver ours.
  return !signer_name.empty() && d.signer_name && ascii::iequals(trim_unicode_space(*d.signer_name), signer_name);
}

std::vector<TempDriver> parse_driver_listing(std::string_view stdout_text, std::string_view signer_name) {
  std::vector<TempDriver> drivers;
  for (const auto& block : blocks_of(stdout_text)) {
    auto values = values_of(block);
    // Drops blocks that are not drivers, such as a heading, whose first value is no published
    // name.
    if (values.empty() || !values[0] || !is_published_name(*values[0])) continue;
    // Pads short blocks with empty values so the indexing below stays in range, and cuts off
    // anything past the seventh.
    values.resize(7);
    TempDriver d{*values[0], values[1], values[2], values[3], values[4], values[5], values[6], false};
    d.is_tovix = is_tovix_driver(d, signer_name);
    drivers.push_back(std::move(d));
  }
  return drivers;
}

std::expected<std::vector<TempDriver>, HelperError> enum_temp_drivers(
    Facilities& facilities, std::vector<install_record::SettledInstall>* settled) {
  auto run = enum_drivers(facilities);
  if (!run) return std::unexpected(HelperError::from(run.error()));
  if (run->exit_code != 0) {
    return std::unexpected(HelperError{"pnputil_enum_failed",
                                       fmt::format("pnputil /enum-drivers exit {}; stderr={}",
                                                   some_exit(run->exit_code), trim_white(run->stderr_text)),
                                       std::nullopt});
  }
  auto drivers = parse_driver_listing(run->stdout_text, facilities.signer_name);
  // What the helper installed itself is the product's whatever its package calls itself.
  const auto record = install_record::load(facilities);
  // The record can only add to the marks, never take one away.
  for (auto& d : drivers) d.is_tovix = d.is_tovix || install_record::is_recorded(record, d);
  // An install a helper was ended in the middle of is the helper's all the same.
  auto found = install_record::settle(facilities, drivers);
  if (settled != nullptr) *settled = std::move(found);
  return drivers;
}

std::expected<CleanupPayload, HelperError> cleanup(const CleanupCommand& c, Facilities& facilities) {
  if (!c.dry_run && !facilities.elevation.is_elevated()) {
    return std::unexpected(
        HelperError{"not_elevated", "cleanup requires the helper to run as administrator", std::nullopt});
  }
  std::vector<install_record::SettledInstall> settled;
  auto listed = enum_temp_drivers(facilities, &settled);
  if (!listed) return std::unexpected(std::move(listed.error()));
  std::vector<std::string> live;
  for (const auto& d : *listed) {
    if (d.is_tovix) live.push_back(d.published_name);
  }

  // Names given outright win over `all`; with neither, the list is empty and nothing is removed.
  // Ending on c.oem_inf again lets the reference bind without a copy.
  const std::vector<std::string>& targets = !c.oem_inf.empty() ? c.oem_inf : c.all ? live : c.oem_inf;
  CleanupPayload payload;
  payload.dry_run = c.dry_run;
  for (const auto& target : targets) {
    // "OEM12.INF" matches a live oem12.inf, and the caller's spelling is what goes to the tool and
    // the answer.
    const bool is_live = std::any_of(live.begin(), live.end(),
                                     [&](const std::string& name) { return ascii::iequals(name, target); });
    if (!is_live) {
      payload.skipped.push_back({target, "not_tovix"});
      continue;
    }
    if (c.dry_run) {
      payload.removed.push_back(target);
      continue;
    }
    auto run = delete_driver(facilities, target);
    if (!run) {
      // The spawn error's message already reads "spawn pnputil failed: ...".
      payload.skipped.push_back({target, run.error().message});
    } else if (says_no_such_package(run->exit_code)) {
      // Reported as skipped, but the package is gone all the same, so the bookkeeping is that of a
      // removal.
      payload.skipped.push_back({target, "not_found"});
      install_record::forget(facilities, target);
      install_record::drop_pending_of(facilities, settled, target);
      retire_points(c.state_dir, target);
    } else if (run->exit_code != 0) {
      // The driver may still be installed, so its record entry and points are kept.
      payload.skipped.push_back({target, fmt::format("pnputil_failed exit {}; stderr={}", some_exit(run->exit_code),
                                                     trim_white(run->stderr_text))});
    } else {
      payload.removed.push_back(target);
      install_record::forget(facilities, target);
      install_record::drop_pending_of(facilities, settled, target);
      // The points of what it removed are done: left naming it, they would remove the next add given its name.
      retire_points(c.state_dir, target);
    }
  }

  // Comes last, since retiring points works on files in the folder removed here.
  if (c.purge_state && !c.dry_run) {
    if (auto dir = recovery_state::state_dir(c.state_dir)) {
      payload.purged_state = recovery_state::remove_state_dir(*dir, recovery_state::state_dir_origin(c.state_dir));
    }
  }
  return payload;
}

}  // namespace tovix::driver_helper::commands

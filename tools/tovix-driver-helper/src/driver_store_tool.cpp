/*
 * Runs the driver-store tool for three fixed command lines and interprets its exit status and
 * names. Each command goes through run_driver_store_tool, which reports an error only when the
 * tool could not be run. A non-zero exit still comes back as a ToolRun, so callers must look at
 * exit_code themselves.
 */
#include "driver_store_tool.hpp"

#include <cctype>

#include <fmt/format.h>

#include "text.hpp"
#include "tovix/base/ascii.hpp"
#include "tovix/base/json.hpp"

namespace tovix::driver_helper {

Result<ToolRun> run_driver_store_tool(Facilities& facilities, std::vector<std::string> arguments) {
  if (facilities.driver_store_tool.empty()) {
    return fail("pnputil_spawn", "spawn pnputil failed: the driver-store tool is not configured");
  }
  // No deadline: the desktop program bounds the helper's whole run.
  platform::ProcessRequest request{facilities.driver_store_tool, std::move(arguments)};
  auto run = facilities.processes.run(request);
  if (!run) return fail("pnputil_spawn", "spawn pnputil failed: " + run.error().message);
  ToolRun out;
  out.exit_code = run->exit_code;
  // Decoding has to precede the moves below, which empty the captured buffers.
  out.stdout_text = json::lossy_utf8(run->stdout_bytes);
  out.stderr_text = json::lossy_utf8(run->stderr_bytes);
  out.stdout_raw = std::move(run->stdout_bytes);
  out.stderr_raw = std::move(run->stderr_bytes);
  return out;
}

Result<ToolRun> add_driver(Facilities& facilities, const std::string& inf_path) {
  return run_driver_store_tool(facilities, {"/add-driver", inf_path, "/install"});
}

Result<ToolRun> delete_driver(Facilities& facilities, const std::string& published_name) {
  // With pnputil, /uninstall also removes the package from devices that use it, and /force deletes
  // it even while it is in use.
  return run_driver_store_tool(facilities, {"/delete-driver", published_name, "/uninstall", "/force"});
}

Result<ToolRun> enum_drivers(Facilities& facilities) { return run_driver_store_tool(facilities, {"/enum-drivers"}); }

bool says_no_such_package(std::int32_t exit_code) {
  constexpr std::int32_t kWindowsNoMoreItems = 259;
  constexpr std::int32_t kLinuxNotFound = 2;
  return exit_code == kWindowsNoMoreItems || exit_code == kLinuxNotFound;
}

std::string some_exit(std::int32_t exit_code) { return fmt::format("Some({})", exit_code); }

std::string trim_white(std::string_view text) { return std::string(trim_unicode_space(text)); }

bool is_published_name(std::string_view name) {
  const std::string lower = ascii::lower(name);
  // Eight is the shortest valid length: oem, one digit and .inf. The digits take up size minus 7
  // characters, so oem12.inf, nine long, leaves two from offset 3. Checking the length first also
  // keeps that subtraction from wrapping.
  if (lower.size() < 8 || !lower.starts_with("oem") || !lower.ends_with(".inf")) return false;
  const std::string_view digits = std::string_view(lower).substr(3, lower.size() - 7);
  for (char c : digits) {
    // The cast matters because isdigit is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace tovix::driver_helper

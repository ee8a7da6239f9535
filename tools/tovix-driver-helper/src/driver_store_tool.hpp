#pragma once
// The driver-store tool (pnputil.exe on Windows) with the three command lines the helper speaks: add and install
// a driver, delete a published driver, list the store. Always started by its configured absolute path.

#include <cstdint>
#include <string>
#include <vector>

#include "facilities.hpp"
#include "tovix/base/error.hpp"

namespace tovix::driver_helper {

// What one run of the tool left.
struct ToolRun {
  std::int32_t exit_code = 0;
  std::string stdout_text;  // decoded as UTF-8, invalid sequences as U+FFFD
  std::string stderr_text;
  std::string stdout_raw;  // the captured bytes
  std::string stderr_raw;
};

// Error "pnputil_spawn", message "spawn pnputil failed: " and the system's text, when the tool cannot start.
Result<ToolRun> run_driver_store_tool(Facilities& facilities, std::vector<std::string> arguments);

Result<ToolRun> add_driver(Facilities& facilities, const std::string& inf_path);
Result<ToolRun> delete_driver(Facilities& facilities, const std::string& published_name);
Result<ToolRun> enum_drivers(Facilities& facilities);

// True for the exit status by which the tool says it holds no such published package: 259 from the Windows tool,
// 2 from the Linux one (an exit status there has eight bits).
bool says_no_such_package(std::int32_t exit_code);

// The exit status in the optional-value form messages quote: "Some(5)".
std::string some_exit(std::int32_t exit_code);

// Text with leading and trailing white space removed (Unicode white space of the Latin-1 range and the
// ASCII controls, which is what tool output holds).
std::string trim_white(std::string_view text);

// True for a published driver name: "oem", one or more ASCII digits, ".inf", ASCII case ignored.
bool is_published_name(std::string_view name);

}  // namespace tovix::driver_helper

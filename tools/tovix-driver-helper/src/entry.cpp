#include "entry.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli.hpp"
#include "commands.hpp"
#include "host.hpp"
#include "response.hpp"
#include "safe_file.hpp"
#include "tovix/base/descriptor.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/path_text.hpp"
#include "tovix/base/this_process.hpp"
#include "tovix/platform/device_nodes.hpp"
#include "tovix/platform/elevation.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::driver_helper {
namespace {

constexpr const char* kDefaultLogFilter = "info,tovix_driver_helper=debug";
constexpr const char* kLiteralFallback = R"({"ok":false,"error":{"code":"internal"}})";
// The driver-store tool's absolute path, when another than the system's (host.hpp) is to run: a fake store's in
// tests (EntryOptions says where it is read). A value that is not absolute is refused rather than searched for.
constexpr const char* kDriverStoreToolVariable = "TOVIX_DRIVER_STORE_TOOL";
// The signer name of the product's own driver packages, fixed when the helper is built: a run-time setting could
// make cleanup treat another vendor's drivers as the product's.
#ifndef TOVIX_DRIVER_SIGNER_NAME
#error "TOVIX_DRIVER_SIGNER_NAME is a build setting"
#endif
// The folder of the record of what the helper installed (host.hpp), which the variable overrides for test trees.
// The record is believed only while only an elevated run can have written it (record_folder.hpp), so a variable
// that a user sets for a direct run proves nothing.
constexpr const char* kRecordDirVariable = "TOVIX_DRIVER_HELPER_RECORD_DIR";

struct Answer {
  std::string text;
  bool is_fallback = false;
};

Answer encode(const HelperResponse& response) {
  auto text = serialize_response(response);
  if (text) return {std::move(*text), false};
  auto fallback = HelperResponse::failure(
      HelperError{"internal", "encode failed: " + text.error().message, std::nullopt});
  auto fallback_text = serialize_response(fallback);
  return {fallback_text ? std::move(*fallback_text) : std::string(kLiteralFallback), true};
}

void write_response_file(const std::string& path, const Answer& answer) {
  // Created exclusively, in a folder of the user who asked reached through no link: an elevated helper must not be
  // steered into writing where the caller could not write itself.
  const std::error_code error = write_file_at(path, answer.text, FileCreation::exclusive, PathOrigin::caller);
  if (!error || answer.is_fallback) return;
  json::Writer line;
  line.begin_object();
  line.member("level", "error");
  line.member("message", "write response file failed: " + os_error_text(error));
  line.member("path", path);
  line.end_object();
  (void)write_all(host::kStandardError, line.take() + "\n");
}

}  // namespace

int main_entry(int argc, char** argv, EntryOptions entry_options) {
  host::prepare_standard_streams();
  log::Options options;
  options.default_directives = kDefaultLogFilter;
  options.console_stream = log::ConsoleStream::standard_error;
  options.console_format = log::ConsoleFormat::json_lines;
  auto log_guard = log::install(options);

  const std::vector<std::string> args = host::arguments(argc, argv);
  auto parsed = parse_command_line(args);
  if (auto* exit = std::get_if<ParserExit>(&parsed)) {
    // A missing or closed handle counts as written: a helper without a console still finishes its run.
    (void)write_all(host::kStandardOutput, exit->stdout_text);
    (void)write_all(host::kStandardError, exit->stderr_text);
    return exit->status;
  }
  Cli cli = std::move(std::get<Cli>(parsed));

  auto device_nodes = host::device_nodes();
  auto elevation = platform::make_process_elevation_probe();
  auto processes = platform::make_process_runner();
  const auto tool = entry_options.driver_store_tool_from_environment ? environment_variable(kDriverStoreToolVariable)
                                                                     : std::nullopt;
  Facilities facilities{*device_nodes, *elevation, *processes,
                        tool ? path_from_text(*tool) : host::default_driver_store_tool(), TOVIX_DRIVER_SIGNER_NAME};
  const auto record_dir = environment_variable(kRecordDirVariable);
  facilities.install_record_dir = record_dir && !record_dir->empty() ? path_from_text(*record_dir)
                                                                     : host::default_record_dir();

  HelperResponse response = commands::run(std::move(cli.command), facilities);
  response.trace_id = cli.trace_id;
  const bool ok = response.ok;

  const Answer answer = encode(response);
  if (cli.response_file) write_response_file(*cli.response_file, answer);
  (void)write_all(host::kStandardOutput, answer.text + "\n");
  return ok ? 0 : 1;
}

}  // namespace tovix::driver_helper

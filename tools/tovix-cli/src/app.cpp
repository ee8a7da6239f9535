/*
 * Carries one command line through to an exit status. A status from the parser is returned at
 * once, before the log is set up; otherwise the log is installed and the visitor picks the flow by
 * the type of the parsed command. A failed flow gives its message on `err` and status 1.
 */
#include "app.hpp"

#include <ostream>

#include "cli.hpp"
#include "flows.hpp"
#include "tovix/base/log.hpp"

namespace tovix_cli {
namespace {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

}  // namespace

int run(std::span<const std::string> args, std::ostream& out, std::ostream& err, tovix::pal::UsbEnv& env) {
  ParseOutcome parsed = parse_command_line(args, out, err);
  if (const int* status = std::get_if<int>(&parsed)) return *status;
  const Cli& cli = std::get<Cli>(parsed);

  tovix::log::Options log_options;
  log_options.default_directives = "info,tovix_pal=debug";
  log_options.console_stream = tovix::log::ConsoleStream::standard_output;
  log_options.console_format = cli.json ? tovix::log::ConsoleFormat::json_lines : tovix::log::ConsoleFormat::text;
  // Needs its name: an unnamed guard would be destroyed at the end of this statement, before the
  // flow runs.
  const tovix::log::Guard log_guard = tovix::log::install(log_options);

  const Output io{out, err};
  const FlowResult result = std::visit(
      Overload{[&](const Enumerate&) { return run_enumerate(cli.json, io, env); },
               [&](const AoaActivate& c) { return run_aoa_activate(cli.json, c.platform_id, c.reenum_ms, io, env); },
               [&](const HidKeyboardTest& c) { return run_hid_keyboard_test(cli.json, c.platform_id, io, env); }},
      cli.command);
  if (result) return 0;
  err << "Error: " << result.error().message << "\n" << std::flush;
  return 1;
}

}  // namespace tovix_cli

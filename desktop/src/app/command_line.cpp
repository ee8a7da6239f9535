/*
 * Answers the program's own arguments before start-up and tells the caller, through an optional
 * exit code, whether to go on. Text goes to the two streams passed in, so a caller can capture it.
 */
#include "app/command_line.hpp"

#include <ostream>

#include "app/app_context.hpp"

namespace tovix_lib {

namespace {

constexpr std::string_view kUsage =
    "Usage: tovix [--help | --version]\n"
    "\n"
    "Drives an Android phone with this computer's keyboard and mouse.\n"
    "\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Environment:\n"
    "  TOVIX_WINDOW_HOST        browser (Chromium app windows; the default when DISPLAY is set)\n"
    "                           or none (print each window's URL as a JSON line on standard output)\n"
    "  TOVIX_DRIVER_STORE_TOOL  the helper's driver-store tool (default: tovix-driver-store beside the helper)\n"
    "  TOVIX_API_BASE_URL       the cloud service's address\n"
    "  TOVIX_LAN_PORT           the LAN upload server's TCP port (default 8421; 0 or a taken port: any free one)\n"
    "  TOVIX_CURSOR_PORT        the companion link's UDP port (default 8422; 0 or a taken port: any free one)\n"
    "  TOVIX_DEVICE_MONITOR     off: no \"tovix://device\" events (for USB emulators that serve one thread at a time)\n"
    "  SPDLOG_LEVEL             log filter, e.g. info or info,tovix_shell::browser=debug\n"
    "  NO_COLOR                 when set non-empty, no colour in the log on a terminal either\n";

}  // namespace

std::optional<int> answer_command_line(std::span<const std::string_view> args, std::ostream& out, std::ostream& err) {
  if (args.empty()) return std::nullopt;
  // The option must be the sole argument: with two or more, even a leading --help falls through to
  // the refusal below and yields 2.
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    out << kUsage;
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    out << "tovix " << kAppVersion << '\n';
    return 0;
  }
  // Only the first argument is named, however many there are. The usage goes to err here, so
  // standard output stays empty on a refusal.
  err << "tovix: unknown argument '" << args[0] << "'\n" << kUsage;
  return 2;
}

}  // namespace tovix_lib

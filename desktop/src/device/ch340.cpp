/*
 * Tells whether the CH340 adapter's driver works and starts the installer for it. Detection walks
 * the device nodes by index, matches the vendor in each node's hardware ids and takes a bound
 * service as the sign of a working driver. Installation resolves the installer's path, hands it to
 * an elevated launcher and reduces failures to short codes. The command handlers at the end run
 * these steps with the real device source, the program's resource roots and the process
 * environment.
 */
#include "device/ch340.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "command/command_error.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/pal/utf16.hpp"

namespace tovix_lib::ch340 {
namespace {

constexpr std::string_view kCh340LogTarget = "tovix_lib::ch340::win";
// Past this many indices any failing index ends the walk, so a broken device list cannot keep it going.
constexpr std::uint32_t kMaxIndices = 100'000;

// The hardware id list as one text: NULs as spaces, unpaired surrogates as U+FFFD, ASCII letters upper case.
std::string hardware_id_text(const std::vector<std::uint8_t>& bytes) {
  std::u16string units = tovix::pal::utf16le_units(bytes);
  // With a space for each NUL, a single search covers the whole list and a match cannot straddle
  // two neighbouring ids.
  std::replace(units.begin(), units.end(), u'\0', u' ');
  std::string text = tovix::pal::utf16_to_utf8_lossy(units);
  // The explicit a to z range does not depend on the locale and leaves the UTF-8 bytes of other
  // characters alone.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
  return text;
}

}  // namespace

std::string_view status_text(Ch340Status status) {
  switch (status) {
    case Ch340Status::ok:
      return "ok";
    case Ch340Status::needs_install:
      return "needs_install";
    case Ch340Status::absent:
      break;
  }
  return "absent";
}

// A missing driver is answered at once, but "ok" has to wait for the end of the walk, since a
// later adapter may still lack one. Two working adapters followed by one without a driver give
// needs_install.
Ch340Status detect(tovix::platform::DeviceNodeSource& source) {
  using tovix::platform::NodeLookup;
  using tovix::platform::NodeProperty;
  auto set = source.open_present();
  if (!set) {
    tovix::log::emit("tovix_lib::ch340::win", tovix::log::Level::warn,
                     "ch340 detect: SetupDiGetClassDevsW failed: " + set.error().message, {});
    // The caller sees the same answer as with no adapter plugged in; the log line is what tells
    // the two apart.
    return Ch340Status::absent;
  }
  bool working = false;
  for (std::uint32_t index = 0;; ++index) {
    const NodeLookup lookup = (*set)->node_at(index);
    if (lookup == NodeLookup::no_more_items) break;
    if (lookup == NodeLookup::failed) {
      if (index >= kMaxIndices) break;
      continue;
    }
    auto ids = (*set)->property(index, NodeProperty::hardware_ids);
    if (!ids || ids->empty()) continue;
    if (hardware_id_text(*ids).find("VID_1A86") == std::string::npos) continue;
    // A node works when a driver is bound to it; without one it reports "drivers not installed".
    const bool has_driver = (*set)->property(index, NodeProperty::service).has_value();
    if (!has_driver) {
      tovix::log::emit(kCh340LogTarget, tovix::log::Level::info, "ch340 detect: WCH node present but not working",
                       nlohmann::ordered_json{{"problem", kProblemNoDriver}});
      return Ch340Status::needs_install;
    }
    working = true;
  }
  return working ? Ch340Status::ok : Ch340Status::absent;
}

Ch340Status detect() {
  auto source = tovix::platform::make_system_device_node_source();
  return detect(*source);
}

// Resolves the path just as install_driver does, so with the same roots and environment the two
// agree unless files change in between.
bool installer_available(const ResourceRoots& roots, const EnvLookup& env) {
  return firmware::resolve_paths(kInstaller, roots, env).has_value();
}

tovix::Result<void> install_driver(tovix::platform::ElevatedLauncher& launcher, const ResourceRoots& roots,
                                   const EnvLookup& env) {
  auto setup = firmware::resolve_paths(kInstaller, roots, env);
  if (!setup) return tovix::fail("installer_not_bundled");
  tovix::log::emit(kCh340LogTarget, tovix::log::Level::info, "launching CH340 installer elevated",
                   nlohmann::ordered_json{{"setup", setup->string()}});
  const auto folder = setup->has_parent_path() ? setup->parent_path() : *setup;
  // The fields are the executable, its arguments (none), the working directory and whether to show
  // a window. Success means that the installer was started and says nothing about the driver, so
  // the status has to be read again afterwards.
  auto launched = launcher.launch({*setup, {}, folder, true});
  if (launched) return {};
  using Kind = tovix::platform::ElevatedLaunchError::Kind;
  // A refusal by the user returns before the warning below, so it is not logged as a failed
  // launch.
  if (launched.error().kind == Kind::cancelled) return tovix::fail("uac_cancelled");
  tovix::log::emit(kCh340LogTarget, tovix::log::Level::warn,
                   fmt::format("ch340 installer launch failed: {}; last_error={}", launched.error().description,
                               launched.error().system_code),
                   nlohmann::ordered_json::object());
  return tovix::fail("launch_failed");
}

namespace {

tovix::platform::ElevatedLauncher& system_launcher() {
  // Built on first use and shared by later calls; the language makes this initialisation happen
  // once even if two threads arrive together.
  static const auto launcher = tovix::platform::make_elevated_launcher(tovix::platform::make_process_runner(),
                                                                       tovix::platform::make_process_elevation_probe());
  return *launcher;
}

}  // namespace

void ch340_driver_status(tovix::shell::Invocation call) {
  call.reply.resolve(tovix::json::to_text(std::string(status_text(detect()))));
}

void ch340_installer_available(tovix::shell::Invocation call) {
  // The words true and false are already valid JSON, so they go out without conversion.
  call.reply.resolve(installer_available(program_resource_roots(), process_env()) ? "true" : "false");
}

void ch340_install_driver(tovix::shell::Invocation call) {
  answer(call.reply, install_driver(system_launcher(), program_resource_roots(), process_env()));
}

}  // namespace tovix_lib::ch340

#include "app/lifecycle.hpp"

#include "device/input_rest.hpp"
#include "engine/bridge.hpp"
#include "app/setup.hpp"
#include "command/shell_link.hpp"
#include "capture/mapping_native_capture.hpp"
#include "capture/native_capture_probe.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {

namespace {

constexpr const char* kLifecycleLogTarget = "tovix_lib::lifecycle";

}  // namespace

void on_run_event(tovix::shell::Shell& shell, const tovix::shell::RunEvent& event) {
  if (event.kind != tovix::shell::RunEventKind::exit) return;
  tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info, "shutdown: releasing inputs and stopping the hid session", {});
  bring_input_to_rest(shell);
  // The cursor must not stay confined once the program has gone.
  mapping_native_capture::force_release("app-exit");
  native_capture_probe::release_if_probe_window("native-probe");
}

void end_services(tovix::shell::Shell& shell) {
  stop_boot_services(shell);
  // The threads the releases left to end by themselves are waited for while what they use still exists.
  mapping_native_capture::end();
  native_capture_probe::end();
  runtime_engine::bridge::engine_bridge().stop();
  shell_link_of(shell)->detach();
  tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info, "shutdown: services ended", {});
}

}  // namespace tovix_lib

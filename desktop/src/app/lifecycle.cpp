#include "app/lifecycle.hpp"

#include <chrono>

#include "device/hid_session.hpp"
#include "engine/bridge.hpp"
#include "app/setup.hpp"
#include "command/shell_link.hpp"
#include "capture/mapping_native_capture.hpp"
#include "capture/native_capture_probe.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {

namespace {

constexpr const char* kLifecycleLogTarget = "tovix_lib::lifecycle";
// The engine answers within one pass of its loop; a stuck one must not hold the exit up.
constexpr std::chrono::milliseconds kReleaseWait{500};

}  // namespace

void bring_input_to_rest(tovix::shell::Shell& shell) {
  const auto released = runtime_engine::bridge::release_all_and_wait(kReleaseWait);
  if (released) {
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info, "runtime engine released its inputs", {});
  } else if (released.error().code == "engine_release_timeout") {
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::warn, "runtime engine did not release its inputs in time", {});
  } else if (released.error().code != "engine_not_running") {
    // The engine is gone; what it held was lifted, if at all, by its own end.
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::warn, "runtime engine could not release its inputs",
                     {{"code", released.error().code}});
  }
  hid_session::stop_from_lifecycle(shell);
}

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

#include "device/input_rest.hpp"

#include <chrono>

#include "device/hid_session.hpp"
#include "engine/bridge.hpp"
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
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::warn, "runtime engine did not release its inputs in time",
                     {});
  } else if (released.error().code != "engine_not_running") {
    // The engine is gone; what it held was lifted, if at all, by its own end.
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::warn, "runtime engine could not release its inputs",
                     {{"code", released.error().code}});
  }
  hid_session::stop_from_lifecycle(shell);
}

}  // namespace tovix_lib

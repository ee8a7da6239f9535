#include "app/lifecycle.hpp"

#include <chrono>
#include <memory>

#include <boost/asio/steady_timer.hpp>

#include "device/input_rest.hpp"
#include "engine/bridge.hpp"
#include "app/app_context.hpp"
#include "app/setup.hpp"
#include "command/shell_link.hpp"
#include "capture/mapping_native_capture.hpp"
#include "capture/native_capture_probe.hpp"
#include "tovix/base/log.hpp"
#include "tovix/shell/close_request.hpp"
#include "tovix/shell/window.hpp"

namespace tovix_lib {

namespace {

constexpr const char* kLifecycleLogTarget = "tovix_lib::lifecycle";

}  // namespace

namespace {

// How long the main page has, once told that the session ends, to keep its unsaved edits and close its window:
// well within what a desktop session gives a program at logout.
constexpr std::chrono::milliseconds kSessionEndWait{3000};

// What a signal began, per shell: the main page was told and the program ends with its window, or at the wait's end.
struct SessionEnd {
  bool told = false;
  // Ended with the program's exit, while the loop still runs.
  std::unique_ptr<boost::asio::steady_timer> wait;
};

}  // namespace

void end_session_on_signal(tovix::shell::Shell& shell) {
  auto ending = std::make_shared<SessionEnd>();
  (void)shell.manage<SessionEnd>(ending);
  (void)shell.manage(tovix::shell::ExitSignalHook{[ending](tovix::shell::Shell& shell) {
    tovix::shell::Window main(shell, std::string(kMainWindowLabel));
    if (ending->told || !main.emit(kSessionEnding, "null")) return shell.request_exit(0);
    ending->told = true;
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info,
                     "shutdown: the main window keeps its unsaved edits and closes; a second signal ends the program "
                     "at once",
                     {});
    ending->wait = std::make_unique<boost::asio::steady_timer>(shell.loop(), kSessionEndWait);
    ending->wait->async_wait([&shell](const boost::system::error_code& ec) {
      if (!ec) shell.request_exit(0);
    });
  }});
}

void on_run_event(tovix::shell::Shell& shell, const tovix::shell::RunEvent& event) {
  if (event.kind != tovix::shell::RunEventKind::exit) return;
  if (auto* ending = shell.state<SessionEnd>()) ending->wait.reset();
  tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info,
                   "shutdown: releasing inputs and stopping the hid session", {});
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

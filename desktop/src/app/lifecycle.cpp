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

namespace tovix_lib {

namespace {

constexpr const char* kLifecycleLogTarget = "tovix_lib::lifecycle";

}  // namespace

namespace {

// How long a page told of a signal's exit has to close its window or to say that it asks the person first.
constexpr std::chrono::milliseconds kCloseAnswerWait{1000};

// What a signal asked of the main window, per shell. The question is open from the signal until the window closes
// or the person keeps it open; a signal while it is open ends the program, one after it asks again.
struct ExitQuestion {
  bool asked = false;  // a signal asked the main window to close and its question is still open
  bool held = false;   // its page asks the person first
  // The wait for the page's word; ended with the program's exit, while the loop still runs.
  std::unique_ptr<boost::asio::steady_timer> answer;
};

}  // namespace

void ask_before_exit_on_signal(tovix::shell::Shell& shell) {
  auto question = std::make_shared<ExitQuestion>();
  (void)shell.manage<ExitQuestion>(question);
  (void)shell.manage(tovix::shell::ExitSignalHook{[question](tovix::shell::Shell& shell) {
    if (question->asked || !tovix::shell::request_close(shell, kMainWindowLabel)) return shell.request_exit(0);
    question->asked = true;
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info,
                     "shutdown: asked the main window to close; a second signal ends the program at once", {});
    question->answer = std::make_unique<boost::asio::steady_timer>(shell.loop(), kCloseAnswerWait);
    question->answer->async_wait([question, &shell](const boost::system::error_code& ec) {
      if (ec) return;
      if (!question->held) return shell.request_exit(0);
      tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info,
                       "shutdown: the main window asks before it closes; the program ends with it", {});
    });
  }});
}

void window_close_held(tovix::shell::Invocation call) {
  if (auto* question = call.shell->state<ExitQuestion>()) question->held = question->asked;
  call.reply.resolve("null");
}

void window_close_kept(tovix::shell::Invocation call) {
  if (auto* question = call.shell->state<ExitQuestion>(); question != nullptr && question->asked) {
    question->asked = false;
    question->held = false;
    question->answer.reset();
    tovix::log::emit(kLifecycleLogTarget, tovix::log::Level::info,
                     "shutdown: the main window stays open; the next signal asks again", {});
  }
  call.reply.resolve("null");
}

void on_run_event(tovix::shell::Shell& shell, const tovix::shell::RunEvent& event) {
  if (event.kind != tovix::shell::RunEventKind::exit) return;
  if (auto* question = shell.state<ExitQuestion>()) question->answer.reset();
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

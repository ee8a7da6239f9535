#pragma once
// Test support: the program's managed states and command handler on a running shell, with a page to call them.

#include <filesystem>
#include <functional>
#include <memory>

#include "app/app_states.hpp"
#include "app/dispatch.hpp"
#include "command/shell_link.hpp"
#include "testing/page_requests.hpp"
#include "testing/test_dir.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix::pal::fake {
struct FakeUsb;
}

namespace tovix_lib::testing {

// The states as start-up builds them, with an in-memory credential store and the journal under `dir`.
AppStates make_app_states(const std::filesystem::path& dir);

// An AppSetup's `adjust` that puts the program's USB layer on `usb`'s scripted bus.
std::function<void(AppStates&)> on_bus(tovix::pal::fake::FakeUsb& usb);

// What a test's shell runs with besides the program's states.
struct AppSetup {
  tovix::shell::CommandHandler handler = invoke_handler;  // empty: the shell answers no command
  std::function<void(AppStates&)> adjust = {};            // changes the states before they are managed
  std::function<void(tovix::shell::Shell&)> then = {};    // the test's own hooks, set after the handler
};

// A RunningShell's set-up: manages the states make_app_states builds under `dir` (the set-up stops there when
// they cannot be managed), then sets `setup`'s handler and hooks.
tovix::shell::testing::RunningShell::Configure app_shell(std::filesystem::path dir, AppSetup setup = {});

// Gives the running shell's ProgramState a link to the shell, as start-up does, and cuts it when it goes, as the exit
// path does before the shell is torn down. Made right after a test's RunningShell (before any command runs), it goes
// first, so a thread of the program still running then (the flasher's reader, the HID
// session's worker) finds the link empty instead of a freed shell.
class ShellLinkCut {
 public:
  explicit ShellLinkCut(tovix::shell::testing::RunningShell& running);
  ~ShellLinkCut();
  ShellLinkCut(const ShellLinkCut&) = delete;
  ShellLinkCut& operator=(const ShellLinkCut&) = delete;

 private:
  std::shared_ptr<ShellLink> link_;
};

}  // namespace tovix_lib::testing

/*
 * Builds the program's states for a test and installs them on a shell. app_shell returns a set-up
 * function that makes the states, lets the test adjust them, hands them to the shell and then sets
 * the handler and hooks. ShellLinkCut comes after that, because it looks up the ProgramState the
 * set-up has stored.
 */
#include "testing/app_fixture.hpp"

#include <gtest/gtest.h>

#include "app/lib.hpp"
#include "tovix/pal/fake/fake_usb.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix_lib::testing {

ShellLinkCut::ShellLinkCut(tovix::shell::testing::RunningShell& running)
    : link_(std::make_shared<ShellLink>(&running.shell())) {
  running.shell().state<ProgramState>()->shell_link = link_;
}

// Detaches the shared ShellLink itself instead of dropping a pointer, so other holders of the same
// link see the cut.
ShellLinkCut::~ShellLinkCut() { link_->detach(); }

AppStates make_app_states(const std::filesystem::path& dir) {
  // A cloud address where nothing listens, so no test ever sends a request off this machine.
  auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "TOVIX_API_BASE_URL") return "http://127.0.0.1:9/api/v1";
    return std::nullopt;
  };
  return AppStates{
      .program = {.log_guard = nullptr,
                  .driver_journal = std::make_shared<DriverJournal>(dir / "diagnostics"),
                  .shell_link = nullptr},  // a test that runs threads which emit makes one with ShellLinkCut
      .usb = {.usb_handle = std::make_shared<LibusbBackend>(),
              .hid_session_running = std::make_shared<std::atomic<bool>>(false)},
      .cloud = {.api = build_api_client(env, tovix::platform::make_memory_credential_store()).value()},
      .driver_helper = {.host = driver_helper::HelperHost::for_this_program()},
  };
}

// Captures `usb` by reference and gives the backend a pointer to its env, so the fake must outlive
// the states.
std::function<void(AppStates&)> on_bus(tovix::pal::fake::FakeUsb& usb) {
  return [&usb](AppStates& app) { app.usb.usb_handle = std::make_shared<LibusbBackend>(LibusbBackend{&usb.env}); };
}

tovix::shell::testing::RunningShell::Configure app_shell(std::filesystem::path dir, AppSetup setup) {
  // The set-up runs after app_shell has returned, so it owns `dir` and `setup`.
  return [dir = std::move(dir), setup = std::move(setup)](tovix::shell::Shell& shell) {
    AppStates app = make_app_states(dir);
    if (setup.adjust) setup.adjust(app);
    ASSERT_TRUE(manage_states(shell.states(), std::move(app)));
    if (setup.handler) shell.on_command(setup.handler);
    if (setup.then) setup.then(shell);
  };
}

}  // namespace tovix_lib::testing

#include "testing/app_fixture.hpp"

#include "app/lib.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix_lib::testing {

ShellLinkCut::ShellLinkCut(tovix::shell::testing::RunningShell& running)
    : link_(std::make_shared<ShellLink>(&running.shell())) {
  running.shell().state<ProgramState>()->shell_link = link_;
}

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

}  // namespace tovix_lib::testing

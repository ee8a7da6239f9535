#include "app/setup.hpp"

#include <nlohmann/json.hpp>

#include "app/lib.hpp"
#include "app/app_state.hpp"
#include "app/shell_link.hpp"
#include "basemaps/lan_upload.hpp"
#include "device/ch340.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {

namespace {

constexpr const char* kTarget = "tovix_lib";

// Snapshots of the managed USB handle's bus, sent to every window through the link, so that a monitor left behind
// at exit never reaches a shell that is gone.
std::shared_ptr<device::DeviceMonitor> start_monitor(tovix::shell::Shell& shell, const SetupInputs& inputs) {
  device::DeviceMonitor::Deps deps;
  deps.build = [usb = inputs.usb_handle](bool running) {
    return device::build_snapshot(running, usb->usb(), [] { return ch340::detect(); });
  };
  deps.emit = [link = shell_link_of(shell)](std::string payload) -> tovix::Result<void> {
    tovix::Result<void> sent = tovix::fail("shell_gone", "the shell has gone");
    link->with([&](tovix::shell::Shell& s) { sent = s.emit("tovix://device", std::move(payload)); });
    return sent;
  };
  deps.hid_session_running = inputs.hid_session_running;
  deps.clock = inputs.clock;
  auto monitor = std::make_shared<device::DeviceMonitor>(std::move(deps));
  monitor->start();
  return monitor;
}

// The upload server on TOVIX_LAN_PORT (any free port when that is taken). Its state is registered whether or not
// the server runs, so the upload commands answer "lan_server_unavailable" rather than miss their state.
std::shared_ptr<lan_upload::LanUploadServer> start_lan_upload(tovix::shell::Shell& shell) {
  auto state = std::make_shared<lan_upload::LanUploadState>();
  const auto* app = shell.state<AppState>();
  const auto port = lan_upload::lan_port_from(process_env()("TOVIX_LAN_PORT"));
  auto server = app ? lan_upload::start_program_server(shell, state, lan_upload::cloud_uploader(app->api), port)
                    : std::unexpected(tovix::Error{"app_state_missing", "no application state"});
  (void)shell.manage<lan_upload::LanUploadState>(std::move(state));
  if (!server) {
    tovix::log::emit(kTarget, tovix::log::Level::warn, "lan-upload server failed to start", {{"e", server.error().message}});
    return nullptr;
  }
  tovix::log::emit(kTarget, tovix::log::Level::info, "lan-upload server listening", {{"port", (*server)->port()}});
  return std::move(*server);
}

}  // namespace

void setup(tovix::shell::Shell& shell, const SetupInputs& inputs) {
  const auto hook_start = std::chrono::steady_clock::now();
  tovix::log::emit(kTarget, tovix::log::Level::info, "boot: setup entered",
                   nlohmann::ordered_json{{"elapsed_ms", elapsed_ms(inputs.boot_start)}});

  auto services = std::make_shared<BootServices>();
  services->device_monitor = start_monitor(shell, inputs);
  services->lan_server = start_lan_upload(shell);
  (void)shell.manage<BootServices>(std::move(services));

  tovix::log::emit(kTarget, tovix::log::Level::info, "boot: setup complete",
                   nlohmann::ordered_json{{"setup_ms", elapsed_ms(hook_start)},
                                          {"total_ms", elapsed_ms(inputs.boot_start)}});
}

void stop_boot_services(tovix::shell::Shell& shell) {
  auto* services = shell.state<BootServices>();
  if (services == nullptr) return;
  if (services->device_monitor) {
    services->device_monitor->stop();
    tovix::log::emit(kTarget, tovix::log::Level::info, "shutdown: device monitor stopped", {});
  }
  if (services->lan_server) services->lan_server->stop();
}

}  // namespace tovix_lib

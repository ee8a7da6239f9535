#include "app/setup.hpp"

#include <future>
#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "command/app_info.hpp"
#include "app/lib.hpp"
#include "app/port_setting.hpp"
#include "account/cloud_state.hpp"
#include "command/shell_link.hpp"
#include "basemaps/lan_upload.hpp"
#include "companion/socket_loop.hpp"
#include "device/ch340.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/named_thread.hpp"
#include "tovix/pal/validation_event.hpp"

namespace tovix_lib {

namespace {

constexpr const char* kSetupLogTarget = "tovix_lib";
using tovix::log::Level;

void info(const std::string& message, const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
  tovix::log::emit(kSetupLogTarget, Level::info, message, fields);
}
void warn(const std::string& message) {
  tovix::log::emit(kSetupLogTarget, Level::warn, message, nlohmann::ordered_json::object());
}
void error(const std::string& message) {
  tovix::log::emit(kSetupLogTarget, Level::err, message, nlohmann::ordered_json::object());
}

// The server on TOVIX_LAN_PORT (any free port when that one is taken); its state is registered in every case.
std::shared_ptr<lan_upload::LanUploadServer> start_lan_upload(tovix::shell::Shell& shell, const SetupInputs& inputs) {
  auto state = std::make_shared<lan_upload::LanUploadState>();
  std::shared_ptr<lan_upload::LanUploadServer> server;
  std::string failure;
  try {
    const CloudState& cloud = *shell.state<CloudState>();
    auto started = lan_upload::start_program_server(shell, state, lan_upload::cloud_uploader(cloud.api),
                                                    port_setting(inputs.env("TOVIX_LAN_PORT"), kDefaultLanPort),
                                                    inputs.spawn);
    if (started) {
      server = std::move(*started);
    } else if (started.error().code == "lan_spawn_failed") {
      failure = "spawn lan-upload thread: " + started.error().message;
    } else {
      failure = "bind lan-upload server: " + started.error().message;
    }
  } catch (const std::system_error& e) {
    failure = std::string("spawn lan-upload thread: ") + e.what();
  }
  if (server) {
    info("lan-upload server listening on 0.0.0.0:" + std::to_string(server->port()));
  } else {
    warn("lan-upload server failed to start: " + failure);
  }
  (void)shell.manage<lan_upload::LanUploadState>(std::move(state));
  return server;
}

// The link's socket on TOVIX_CURSOR_PORT; the link logs its own outcome. Its state is registered in every case.
std::shared_ptr<cursor_link::CursorLinkState> start_cursor_link(tovix::shell::Shell& shell, const SetupInputs& inputs,
                                                                const lan_upload::LanUploadServer* lan_server) {
  std::optional<std::uint16_t> upload_port;
  if (lan_server != nullptr) upload_port = lan_server->port();
  const auto port = port_setting(inputs.env("TOVIX_CURSOR_PORT"), kDefaultCursorPort);
  auto state = cursor_link::start_link(cursor_link::program_services(shell), upload_port, std::to_string(port));
  (void)shell.manage<cursor_link::CursorLinkState>(state);
  return state;
}

// Snapshots of the managed USB handle's bus, sent to every window through the program's link, so that a monitor
// left behind at exit never reaches a shell that has gone.
tovix::Result<std::shared_ptr<device::DeviceMonitor>> start_monitor(tovix::shell::Shell& shell,
                                                                    const SetupInputs& inputs) {
  device::DeviceMonitor::Deps deps;
  deps.build = [usb = inputs.usb_handle](bool running) {
    return device::build_snapshot(running, usb->usb(), [] { return ch340::detect(); });
  };
  deps.emit = [link = shell_link_of(shell)](std::string payload) -> tovix::Result<void> {
    tovix::Result<void> sent = tovix::fail("shell_gone");
    link->with([&](tovix::shell::Shell& s) { sent = s.emit("tovix://device", std::move(payload)); });
    return sent;
  };
  deps.hid_session_running = inputs.hid_session_running;
  deps.clock = inputs.clock;
  deps.spawn = inputs.spawn;
  auto monitor = std::make_shared<device::DeviceMonitor>(std::move(deps));
  if (auto started = monitor->start(); !started) return std::unexpected(started.error());
  return monitor;
}

// "tovix://diag" once per start, for the pages already listening; a failed emission is dropped.
void emit_boot_event(tovix::shell::Shell& shell) {
  auto event = tovix::pal::new_validation_event(
      tovix::pal::ValidationStep::Enumerate,
      "tovix started; core v" + std::string(app_info::kCoreVersion) + " on " + std::string(app_info::kPlatform));
  event.severity = tovix::pal::ValidationSeverity::Info;
  event.code = "core.boot";
  (void)shell.emit("tovix://diag", tovix::pal::write_validation_event(event));
}

// Runs `stop` on a thread of its own and waits for it at most `limit`; a stop that takes longer goes on alone,
// holding `service` alive until it ends. False when it did not end in time.
template <class Service, class Stop>
bool stop_within(const std::shared_ptr<Service>& service, Stop stop, std::chrono::milliseconds limit) {
  auto done = std::make_shared<std::promise<void>>();
  auto ended = done->get_future();
  try {
    tovix::spawn_named("tovix-stopping", [service, stop, done] {
      stop(*service);
      done->set_value();
    }).detach();
  } catch (const std::system_error&) {
    stop(*service);  // no thread to spare: stop here
    return true;
  }
  return ended.wait_for(limit) == std::future_status::ready;
}

template <class Service, class Stop>
void stop_service(const std::shared_ptr<Service>& service, const char* name, Stop stop,
                  std::chrono::milliseconds limit) {
  if (!service) return;
  if (stop_within(service, stop, limit)) {
    info(std::string("shutdown: ") + name + " stopped");
  } else {
    warn(std::string("shutdown: ") + name + " did not stop in time; left to end by itself");
  }
}

}  // namespace

void setup(tovix::shell::Shell& shell, const SetupInputs& inputs) {
  const auto hook_start = std::chrono::steady_clock::now();
  info("boot: setup entered", {{"elapsed_ms", elapsed_ms(inputs.boot_start)}});
  auto services = std::make_shared<BootServices>();

  services->lan_server = start_lan_upload(shell, inputs);
  info("boot: lan-upload server started", {{"step_ms", elapsed_ms(hook_start)}});

  services->cursor_link = start_cursor_link(shell, inputs, services->lan_server.get());
  info("boot: cursor-link socket started", {{"step_ms", elapsed_ms(hook_start)}});

  // A device monitor or a watchdog the system refuses a thread: start-up cannot go on. The program ends the
  // orderly way, stopping what has started, rather than run without them.
  const auto cannot_go_on = [&](const std::string& why) {
    error("boot: start-up cannot go on: " + why);
    (void)shell.manage<BootServices>(services);
    shell.request_exit(1);
  };
  // A USB emulator that cannot serve two threads at once (the tests' bus) runs the program without it.
  if (inputs.env("TOVIX_DEVICE_MONITOR") == "off") {
    info("device monitor off");
  } else {
    auto monitor = start_monitor(shell, inputs);
    if (!monitor) return cannot_go_on("spawn device monitor thread: " + monitor.error().message);
    services->device_monitor = std::move(*monitor);
  }
  emit_boot_event(shell);
  try {
    services->watchdog = std::make_shared<BootWatchdog>(shell_link_of(shell), inputs.clock, inputs.watchdog_delay,
                                                        inputs.spawn);
  } catch (const std::system_error& e) {
    return cannot_go_on(std::string("spawn boot watchdog thread: ") + e.what());
  }
  (void)shell.manage<BootServices>(std::move(services));

  info("boot: setup complete", {{"setup_ms", elapsed_ms(hook_start)}, {"total_ms", elapsed_ms(inputs.boot_start)}});
}

void stop_boot_services(tovix::shell::Shell& shell, std::chrono::milliseconds limit) {
  auto* services = shell.state<BootServices>();
  if (services == nullptr) return;
  stop_service(
      services->watchdog, "boot watchdog", [](BootWatchdog& w) { w.stop(); }, limit);
  stop_service(
      services->device_monitor, "device monitor", [](device::DeviceMonitor& m) { m.stop(); }, limit);
  stop_service(
      services->lan_server, "lan-upload server", [](lan_upload::LanUploadServer& s) { s.stop(); }, limit);
  stop_service(
      services->cursor_link, "cursor-link socket", [](cursor_link::CursorLinkState& s) { cursor_link::stop_link(s); },
      limit);
}

}  // namespace tovix_lib

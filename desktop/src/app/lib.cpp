#include "app/lib.hpp"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/app_context.hpp"
#include "command/app_info.hpp"
#include "app/dispatch.hpp"
#include "app/lifecycle.hpp"
#include "app/page_storage.hpp"
#include "app/path_plugin.hpp"
#include "app/single_copy.hpp"
#include "app/window_shell.hpp"
#include "capture/mapping_window.hpp"
#include "companion/trust_store.hpp"
#include "device/firmware.hpp"
#include "device/hid_session.hpp"
#include "device/runtime_perf.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/stack_thread.hpp"
#include "tovix/platform/credential_store.hpp"
#include "tovix/platform/data_protection.hpp"

namespace tovix_lib {

namespace {

constexpr const char* kLibLogTarget = "tovix_lib";

void boot_line(std::string_view message, std::chrono::steady_clock::time_point start) {
  tovix::log::emit(kLibLogTarget, tovix::log::Level::info, message,
                   nlohmann::ordered_json{{"elapsed_ms", elapsed_ms(start)}});
}

[[noreturn]] void fatal(std::string_view what) {
  tovix::log::emit(kLibLogTarget, tovix::log::Level::err, "fatal", {{"e", what}});
  std::fprintf(stderr, "tovix: fatal: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::_Exit(1);
}

// Runs `work` on a thread with an 8 MiB stack and waits for it: the context holds large tables built in place.
bool run_on_big_stack(const std::function<void()>& work) { return tovix::run_with_stack(8 * 1024 * 1024, work); }

// Moves the journal of earlier versions over and names the journal file; nothing is created for the journal itself.
std::shared_ptr<DriverJournal> locate_driver_journal(const EnvLookup& env,
                                                     const std::optional<std::filesystem::path>& app_data) {
  const auto dir = journal_dir(app_data);
  adopt_earlier_journal(earlier_journal_dir(env), dir);
  return std::make_shared<DriverJournal>(dir);
}

// Each later start's request brings the main window forward, on the loop.
void show_main_window_on_later_starts(tovix::platform::InstancePlace& place, tovix::shell::Shell& shell) {
  auto listening = place.listen([&shell](const std::string& request) {
    if (request != kShowMainWindowRequest) return;
    boost::asio::post(shell.loop(), [&shell] {
      tovix::log::emit(kLibLogTarget, tovix::log::Level::info, "another start asked for the main window", {});
      tovix::shell::Window main(shell, std::string(kMainWindowLabel));
      (void)main.show();
      (void)main.focus();
    });
  });
  if (!listening)
    tovix::log::emit(kLibLogTarget, tovix::log::Level::warn, "later starts will not find this copy",
                     {{"e", listening.error().message}});
}

}  // namespace

long long elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

std::shared_ptr<tovix::platform::CredentialStore> sealed_credential_file(const EnvLookup& env) {
  auto dir = app_data_dir(env);
  if (!dir) return nullptr;
  // Its own folder: the sealing key's file lies in the application-data folder, which the key's writes lock.
  return tovix::platform::make_sealed_file_credential_store(*dir / "credentials" / "cloud-session.sealed",
                                                            cursor_link::program_trust_store_place().protection);
}

tovix::Result<std::shared_ptr<tovix::api::ApiClient>> build_api_client(
    const EnvLookup& env, std::shared_ptr<tovix::platform::CredentialStore> keyring,
    std::shared_ptr<tovix::platform::CredentialStore> persisted) {
  tovix::api::ClientDescription description{
      .platform = std::string(app_info::kPlatform),
      .os_version = "",
      .app_version = std::string(kAppVersion),
      .app_channel = "dev",
      .device_name = "Tovix Desktop",
  };
  tovix::api::HttpSettings http{.user_agent = "Tovix/" + std::string(kAppVersion),
                                .request_timeout = std::chrono::seconds(15)};
  tovix::api::InstallationLock installation_lock;
  if (auto dir = app_data_dir(env)) installation_lock = [dir = *dir] { return lock_installation(dir); };
  return tovix::api::ApiClient::build(
      tovix::api::base_url_from(env("TOVIX_API_BASE_URL")), std::move(description),
      std::make_unique<tovix::api::KeyringSessionStore>(kAppIdentifier, std::move(keyring), std::move(persisted)),
      std::move(http), nullptr, std::move(installation_lock));
}

tovix::Result<void> manage_states(tovix::shell::StateRegistry& states, AppStates app) {
  if (auto r = manage_app_states(states, std::move(app)); !r) return r;
  if (auto r = states.manage<HidSessionState>(std::make_shared<HidSessionState>()); !r) return r;
  if (auto r = states.manage<RuntimePerfLog>(std::make_shared<RuntimePerfLog>()); !r) return r;
  if (auto r = states.manage<AimingDebugLog>(std::make_shared<AimingDebugLog>()); !r) return r;
  return states.manage<FirmwareState>(std::make_shared<FirmwareState>());
}

void install_handlers(tovix::shell::Shell& shell, SetupInputs setup_inputs) {
  shell.add_plugin(tovix::shell::make_opener_plugin(tovix::shell::xdg_open));
  shell.add_plugin(make_path_plugin(process_env()));
  shell.on_command(invoke_handler);
  route_arrivals(shell);
  shell.on_setup([inputs = std::move(setup_inputs)](tovix::shell::Shell& s) { setup(s, inputs); });
  shell.on_window_event(mapping_window::on_window_event);
  shell.on_run_event(on_run_event);
}

int run() {
  const EnvLookup env = process_env();

  // Logging first, so that everything after it is seen.
  const auto app_data = app_data_dir(env);
  if (app_data) make_app_data_private(*app_data);
  // Before anything touches the cloud session: a copy already running keeps it, and shows its window instead.
  std::unique_ptr<tovix::platform::InstancePlace> place;
  if (auto ended = claim_or_hand_over(app_data, place)) return *ended;
  tovix::log::Options log_options;
  if (app_data) log_options.log_dir = log_dir(*app_data);
  auto log_guard = std::make_shared<tovix::log::Guard>(tovix::log::install(log_options));
  if (const auto& refused = log_guard->writer_refused()) fatal(refused->message);
  const auto boot_start = std::chrono::steady_clock::now();

  // The browser takes longer to come up than all the rest of start-up: it starts now and comes up meanwhile. When
  // it cannot, the shell's own start below tries again and reports why.
  auto main_window = open_main_window_early(main_window_settings(), app_data);
  if (!main_window)
    tovix::log::emit(kLibLogTarget, tovix::log::Level::debug, "main window not opened ahead",
                     {{"e", main_window.error().message}});

  auto usb_handle = std::make_shared<LibusbBackend>();
  boot_line("boot: libusb backend ready", boot_start);

  // The desktop's keyring; when none answers, the session store keeps the secrets in memory.
  tovix::platform::end_program_when_glib_is_refused_a_thread([](std::string_view what) { fatal(what); });
  auto api = build_api_client(env, tovix::platform::make_system_credential_store(), sealed_credential_file(env));
  if (!api)
    fatal(api.error().code == tovix::platform::kCredentialStoreThreadRefused
              ? api.error().message
              : "random source failed: " + api.error().message);
  boot_line("boot: api client ready", boot_start);

  auto hid_session_running = std::make_shared<std::atomic<bool>>(false);
  SetupInputs setup_inputs{
      .usb_handle = usb_handle, .hid_session_running = hid_session_running, .boot_start = boot_start, .env = env};

  auto driver_journal = locate_driver_journal(env, app_data);
  auto shell_link = std::make_shared<ShellLink>();

  AppStates app{
      .program = {.log_guard = log_guard->writes_file() ? log_guard : nullptr,
                  .driver_journal = std::move(driver_journal),
                  .shell_link = shell_link},
      .usb = {.usb_handle = std::move(usb_handle), .hid_session_running = std::move(hid_session_running)},
      .cloud = {.api = std::move(*api)},
      .driver_helper = {.host = driver_helper::HelperHost::for_this_program()},
  };

  std::optional<tovix::shell::AppContext> context;
  if (!run_on_big_stack([&] { context = generate_context(); })) fatal("cannot start the context thread");
  // The served page carries the pages' settings, so it boots without asking for them first.
  context->page_head = page_storage::served_page_head;

  auto states = std::make_unique<tovix::shell::StateRegistry>();
  if (auto managed = manage_states(*states, std::move(app)); !managed) fatal(managed.error().message);
  auto shell = create_window_shell(std::move(*context), app_data, std::move(states),
                                   main_window ? std::optional(std::move(*main_window)) : std::nullopt);
  if (!shell) fatal("shell build failed: " + shell.error().code + ": " + shell.error().message);
  shell_link->attach(**shell);
  install_handlers(**shell, std::move(setup_inputs));
  if (place) show_main_window_on_later_starts(*place, **shell);

  // An interrupt or termination is a normal exit, once the main window has kept its unsaved edits: the loop ends and
  // the logs are flushed below.
  end_session_on_signal(**shell);

  const int code = (*shell)->run();
  // Held until the end: a start meanwhile waits for it, then takes it.
  if (place) place->stop_listening();
  end_services(**shell);  // nothing of ours may reach the shell once it is gone
  shell->reset();         // ends the shell and releases the managed states
  log_guard.reset();      // the last owner: drains the file queue and closes the file
  return code;
}

}  // namespace tovix_lib

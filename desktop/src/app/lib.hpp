#pragma once
// Start-up of the desktop program: logging, the USB layer's handle, the cloud client, the driver journal and the
// managed states, then the shell with its main window, command handler and hooks.

#include <atomic>
#include <chrono>
#include <memory>

#include "app/app_states.hpp"
#include "app/setup.hpp"
#include "command/app_paths.hpp"
#include "device/libusb_backend.hpp"
#include "drivers/helper_runner.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// The whole program: returns the exit code once the shell's loop has ended and the logs are flushed.
int run();

// Builds the cloud client as start-up does: base URL from TOVIX_API_BASE_URL, the client description, the
// session store on `keyring` (with `persisted`, when given, where the keyring cannot be reached), stored identities
// and the installation id, drawn under the installation's lock (lock_installation) when there is a data folder.
tovix::Result<std::shared_ptr<tovix::api::ApiClient>> build_api_client(
    const EnvLookup& env, std::shared_ptr<tovix::platform::CredentialStore> keyring,
    std::shared_ptr<tovix::platform::CredentialStore> persisted = nullptr);

// Where the credentials live when no keyring answers: a file of the application-data folder's "credentials" folder,
// sealed with the user's data protection (the companion secret's); none without an application-data folder.
std::shared_ptr<tovix::platform::CredentialStore> sealed_credential_file(const EnvLookup& env);

// Registers the managed states in their order: those of `app` (manage_app_states), HidSessionState, RuntimePerfLog,
// AimingDebugLog, FirmwareState. Start-up does it before the shell is built.
tovix::Result<void> manage_states(tovix::shell::StateRegistry& states, AppStates app);

// Registers the command handler, the hooks and the plug-ins of the program on a shell.
void install_handlers(tovix::shell::Shell& shell, SetupInputs setup_inputs);

// Whole milliseconds since `start`.
long long elapsed_ms(std::chrono::steady_clock::time_point start);

}  // namespace tovix_lib

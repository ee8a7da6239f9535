#pragma once
// Test support for the cases that run inside a private D-Bus session with a real GNOME Keyring
// (tests/with_slow_keyring.sh, tests/with_changing_keyring.sh, tests/with_prompted_keyring.sh): what the keyring
// holds, a cloud client on it, and the keyring daemon of the test's own bus ended or locked.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

#include "tovix/base/testing/eventually.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix::api::testing {

inline constexpr const char* kKeyringService = "com.wexlo.tovix";
// The installation id and the signed-in user that a case stores before the keyring changes.
inline constexpr const char* kStoredId = "5b0d7a3c-2e4f-4a61-8c9d-7e1f0a2b3c4d";
inline constexpr const char* kStoredUser =
    R"({"token":"ut","signing_secret":"us","sub_id":"session-7","expires_at":null})";

// A client of no reachable cloud whose session store is `keyring` under `service`; throws when none can be built.
inline std::shared_ptr<ApiClient> client_on_keyring(const std::shared_ptr<platform::CredentialStore>& keyring,
                                                    const std::string& service = kKeyringService) {
  auto built = ApiClient::build("http://127.0.0.1:1", {}, std::make_unique<KeyringSessionStore>(service, keyring), {});
  if (!built) throw std::runtime_error("no client: " + built.error().code + " " + built.error().message);
  return *built;
}

// What `command` prints on its standard output.
inline std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
  ::pclose(pipe);
  return out;
}

// The bus's answer to `method` about the keyring's name.
inline std::string ask_bus(const std::string& method) {
  return output_of("dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                   "org.freedesktop.DBus." +
                   method + " string:org.freedesktop.secrets 2>/dev/null");
}

inline bool keyring_on_bus() { return ask_bus("NameHasOwner").find("boolean true") != std::string::npos; }

// The keyring daemon of this test's own bus, ended by its process id; true once it has left the bus.
inline bool end_keyring() {
  const std::string reply = ask_bus("GetConnectionUnixProcessID");
  const auto at = reply.find("uint32 ");
  if (at == std::string::npos) return false;
  const pid_t pid = std::stoi(reply.substr(at + 7));
  if (pid <= 1 || ::kill(pid, SIGTERM) != 0) return false;
  return tovix::eventually([] { return !keyring_on_bus(); }, std::chrono::seconds(10));
}

inline void lock_keyring() {
  (void)output_of("dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
                  "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login "
                  ">/dev/null 2>&1");
}

}  // namespace tovix::api::testing

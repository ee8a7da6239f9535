#pragma once
// Test support for the cases that run inside a private D-Bus session with a real GNOME Keyring
// (tests/with_slow_keyring.sh, tests/with_changing_keyring.sh): what the keyring holds, and a cloud client on it.

#include <memory>
#include <stdexcept>
#include <string>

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

}  // namespace tovix::api::testing

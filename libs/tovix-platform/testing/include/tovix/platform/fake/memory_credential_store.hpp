#pragma once
// A credential store for tests that need a keyring and nothing more: entries that live only as long as the process.

#include <memory>

#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {

std::unique_ptr<CredentialStore> make_memory_credential_store();

}  // namespace tovix::platform

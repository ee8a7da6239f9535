#pragma once
// The operating system's store of secrets, addressed by a service name and an entry name. The cloud client keeps
// its session credentials and the installation id here.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/base/thread_starter.hpp"

namespace tovix::platform {

// The error code of a store that cannot be reached at all (no keyring answers); other failures carry other codes.
inline constexpr std::string_view kCredentialStoreUnavailable = "credential_store_unavailable";
// The error code of a store that is there but has not answered within its bound (its first start, an unlock
// prompt): the call goes on, a write still lands, and a later call is answered once the store is back.
inline constexpr std::string_view kCredentialStoreSlow = "credential_store_slow";
// The error code of a call for which the system gave no thread (a limit on the user's processes): the store was
// not asked at all, so nothing can be said of the entry, and it is no sign of a slow or an absent store.
inline constexpr std::string_view kCredentialStoreThreadRefused = "thread_refused";

// The error code of a keyring that is locked and was not unlocked when asked (its prompt dismissed, or no prompter
// to show it): the entry is neither missing nor to be written over, and the store may be unlocked later.
inline constexpr std::string_view kCredentialStoreLocked = "credential_store_locked";

// The error codes of an entry that is there but not one of ours, and of one that is ours but unreadable.
inline constexpr std::string_view kCredentialEntryForeign = "credential_entry_foreign";
inline constexpr std::string_view kCredentialEntryCorrupt = "credential_entry_corrupt";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;

  // The stored text, std::nullopt when there is no such entry, an error when the store cannot be reached.
  virtual Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) = 0;
  virtual Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) = 0;
  virtual Result<void> remove(std::string_view service, std::string_view entry) = 0;
};

// The user's own store of this system, as the program keeps its credentials: the Credential Manager on Windows
// (generic credentials, kept on this machine for this user), the desktop's Secret Service on Linux (with the bounds
// below). On Windows the entry (service, entry) is the generic credential "service/entry" with the user name
// `entry` and the secret as UTF-8; a user whose logon session keeps no credentials (a service's, a network logon's)
// fails every call with kCredentialStoreUnavailable. A credential in that place under another user name is another
// program's (kCredentialEntryForeign): never read, written over or removed. A secret that is no UTF-8 text (changed
// by hand in the Control Panel, which writes UTF-16) fails its read with kCredentialEntryCorrupt and is written over.
std::unique_ptr<CredentialStore> make_system_credential_store();

// The desktop's Secret Service (GNOME Keyring, KWallet…) through libsecret. Calls reach the keyring one at a time,
// in the order made. A caller waits at most `timeout`: a keyring that has not answered by then fails the call with
// kCredentialStoreSlow (the call itself goes on; while it is outstanding, reads fail with kCredentialStoreSlow at
// once and writes and removals are queued behind it). D-Bus giving up on a call (its own deadline for a reply or
// for starting the service) is a slow keyring too, however long it waited: the read fails with
// kCredentialStoreSlow and is made afresh when asked again, a write or removal is made again until it lands. A
// locked entry or collection is asked to unlock (the desktop's prompt); refused, the call fails with
// kCredentialStoreLocked. A call the bus or the keyring refuses on the connection made earlier (the keyring was
// restarted since) is made once more on a new connection. Only a session without a D-Bus bus, or a bus without a
// Secret Service (none there, none it can start), before the keyring answered any call of this store, fails with
// kCredentialStoreUnavailable, and the store stops asking; a keyring that answered once and has gone fails the
// call as any other failure, and is asked again next time. The calls' thread is started through `spawn` (empty:
// tovix::spawn_named); when the system refuses it the call fails with kCredentialStoreThreadRefused.
std::unique_ptr<CredentialStore> make_secret_service_credential_store(
    std::chrono::milliseconds timeout = std::chrono::milliseconds(2000), ThreadStarter spawn = {});

// GLib, below the Secret Service store, ends the process by a signal when the system refuses it a thread (its
// D-Bus worker). Once this is called, `end` is called instead, on the thread that asked, with what was refused;
// it must not return. For a program to call once, before the store's first call. Where no GLib lies below the
// store (Windows), there is nothing to hook and `end` is never called.
void end_program_when_glib_is_refused_a_thread(std::function<void(std::string_view what)> end);

}  // namespace tovix::platform

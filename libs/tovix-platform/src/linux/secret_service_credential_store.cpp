// The credential store on the desktop's Secret Service, through libsecret. libsecret's calls can wait on D-Bus for
// as long as 25 seconds (a keyring that hangs, an unlock prompt nobody answers), so each call runs on a thread of
// its own and is given up, and cancelled, after the store's time-out. A store that could not be reached once is
// not asked again: the callers then keep their secrets in memory for the rest of the run.

#include <libsecret/secret.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

#include "tovix/platform/credential_store.hpp"

namespace tovix::platform {

namespace {

const SecretSchema* schema() {
  static const SecretSchema credential_schema = [] {
    SecretSchema built{};
    built.name = "com.wexlo.tovix.Credential";
    built.flags = SECRET_SCHEMA_NONE;
    built.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    built.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return built;
  }();
  return &credential_schema;
}

// Without a session bus GLib would try to start one (X11 autolaunch); we would rather not start daemons.
bool session_bus_exists() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != 0) return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  return runtime_dir != nullptr && *runtime_dir != 0 && std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ignored);
}

// What one libsecret call gives back: a value (for lookups), or the error.
struct Outcome {
  bool ok = false;
  bool unreachable = false;
  std::optional<std::string> value;
  std::string message;
};

Outcome success(std::optional<std::string> value = std::nullopt) {
  Outcome outcome;
  outcome.ok = true;
  outcome.value = std::move(value);
  return outcome;
}

Outcome failure(bool unreachable, std::string message) {
  Outcome outcome;
  outcome.unreachable = unreachable;
  outcome.message = std::move(message);
  return outcome;
}

Outcome from_gerror(GError* error) {
  Outcome outcome;
  outcome.message = error->message != nullptr ? error->message : "unknown keyring error";
  // Errors of libsecret's own domain come from a keyring that answered; any other (D-Bus, I/O) means none did.
  outcome.unreachable = error->domain != SECRET_ERROR;
  g_error_free(error);
  return outcome;
}

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    auto outcome = bounded([service = std::string(service), entry = std::string(entry)](GCancellable* cancel) {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(schema(), cancel, &error, "service", service.c_str(), "entry",
                                                  entry.c_str(), nullptr);
      if (error != nullptr) return from_gerror(error);
      if (secret == nullptr) return success();
      Outcome found = success(std::string(secret));
      secret_password_free(secret);
      return found;
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return std::move(outcome.value);
  }

  Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override {
    auto outcome = bounded([service = std::string(service), entry = std::string(entry),
                            secret = std::string(secret)](GCancellable* cancel) {
      GError* error = nullptr;
      const std::string label = "Tovix " + entry;
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancel, &error,
                                 "service", service.c_str(), "entry", entry.c_str(), nullptr);
      if (error != nullptr) return from_gerror(error);
      return success();
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view entry) override {
    auto outcome = bounded([service = std::string(service), entry = std::string(entry)](GCancellable* cancel) {
      GError* error = nullptr;
      const gboolean removed = secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(),
                                                          "entry", entry.c_str(), nullptr);
      if (error != nullptr) return from_gerror(error);
      if (!removed) return failure(false, "no such entry");
      return success();
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return {};
  }

 private:
  Error to_error(const Outcome& outcome) {
    if (!outcome.unreachable) return Error{"credential_store_failed", outcome.message};
    given_up_ = true;
    return Error{std::string(kCredentialStoreUnavailable), outcome.message};
  }

  template <class Call>
  Outcome bounded(Call call) {
    if (given_up_) return failure(true, "keyring did not answer earlier");
    if (!session_bus_exists())
      return failure(true, "no D-Bus session bus");
    // The call owns its own state, so a call given up on can finish (or notice the cancel) after we returned.
    struct Pending {
      GCancellable* cancel = g_cancellable_new();
      std::promise<Outcome> done;
      ~Pending() { g_object_unref(cancel); }
    };
    auto pending = std::make_shared<Pending>();
    auto answer = pending->done.get_future();
    try {
      std::thread([pending, call = std::move(call)]() mutable { pending->done.set_value(call(pending->cancel)); })
          .detach();
    } catch (const std::system_error& failure_text) {
      return failure(true, failure_text.what());
    }
    if (answer.wait_for(timeout_) != std::future_status::ready) {
      g_cancellable_cancel(pending->cancel);
      return failure(true, "keyring gave no answer within " + std::to_string(timeout_.count()) + " ms");
    }
    return answer.get();
  }

  std::chrono::milliseconds timeout_;
  std::atomic<bool> given_up_{false};
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_credential_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceCredentialStore>(timeout);
}

}  // namespace tovix::platform

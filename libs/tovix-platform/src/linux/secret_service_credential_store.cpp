// The credential store on the desktop's Secret Service, through libsecret. libsecret's calls can wait on D-Bus for
// a long time (a keyring started on first use, an unlock prompt), so the calls run on a thread of their own and the
// caller stops waiting after the store's time-out; the call is not cancelled, so a keyring that is only slow still
// gets every write, in order, and answers the next call. A store that cannot be reached at all (no bus, no Secret
// Service on it) is not asked again.

#include <libsecret/secret.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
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
  bool slow = false;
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

// The keyring's calls, one at a time in the order made, on a thread that lives while there are calls. It is shared
// with that thread, so a call still outstanding when the store goes can finish on its own.
struct CallLine {
  using Call = std::function<Outcome()>;
  struct Job {
    Call call;
    std::shared_ptr<std::promise<Outcome>> done;
  };

  std::mutex lock;  // guards the members below
  std::deque<Job> jobs;
  bool running = false;
  bool overdue = false;  // a caller gave up waiting on the call now made
  bool given_up = false;

  static void drain(std::shared_ptr<CallLine> line) {
    std::unique_lock held(line->lock);
    while (!line->jobs.empty()) {
      Job job = std::move(line->jobs.front());
      line->jobs.pop_front();
      held.unlock();
      Outcome outcome = job.call();
      const bool unreachable = !outcome.ok && outcome.unreachable;
      job.done->set_value(std::move(outcome));
      held.lock();
      line->overdue = false;
      if (unreachable) line->given_up = true;
    }
    line->running = false;
  }
};

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    auto outcome = bounded(true, [service = std::string(service), entry = std::string(entry)] {
      GError* error = nullptr;
      gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "entry",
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
    auto outcome = bounded(false, [service = std::string(service), entry = std::string(entry),
                                   secret = std::string(secret)] {
      GError* error = nullptr;
      const std::string label = "Tovix " + entry;
      secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &error,
                                 "service", service.c_str(), "entry", entry.c_str(), nullptr);
      if (error != nullptr) return from_gerror(error);
      return success();
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view entry) override {
    auto outcome = bounded(false, [service = std::string(service), entry = std::string(entry)] {
      GError* error = nullptr;
      const gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                          "entry", entry.c_str(), nullptr);
      if (error != nullptr) return from_gerror(error);
      if (!removed) return failure(false, "no such entry");
      return success();
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return {};
  }

 private:
  static Error to_error(const Outcome& outcome) {
    if (outcome.slow) return Error{std::string(kCredentialStoreSlow), outcome.message};
    if (outcome.unreachable) return Error{std::string(kCredentialStoreUnavailable), outcome.message};
    return Error{"credential_store_failed", outcome.message};
  }

  static Outcome slow(std::string message) {
    Outcome outcome = failure(false, std::move(message));
    outcome.slow = true;
    return outcome;
  }

  // A read made while an earlier call is overdue would only wait behind it, and its answer would come too late to
  // be used: it fails at once. A write or removal is queued all the same, so that it lands in its order.
  Outcome bounded(bool is_read, CallLine::Call call) {
    if (!session_bus_exists()) return failure(true, "no D-Bus session bus");
    auto done = std::make_shared<std::promise<Outcome>>();
    auto answer = done->get_future();
    {
      std::lock_guard held(line_->lock);
      if (line_->given_up) return failure(true, "no keyring answered earlier");
      if (line_->overdue && is_read) return slow("the keyring has not answered an earlier call yet");
      line_->jobs.push_back({std::move(call), done});
      if (!line_->running) {
        try {
          std::thread(CallLine::drain, line_).detach();
        } catch (const std::system_error& refused) {
          line_->jobs.pop_back();
          return slow(std::string("no thread for the keyring call: ") + refused.what());
        }
        line_->running = true;
      }
      if (line_->overdue) return slow("queued behind a keyring call that has not been answered yet");
    }
    if (answer.wait_for(timeout_) == std::future_status::ready) return answer.get();
    std::lock_guard held(line_->lock);
    line_->overdue = true;
    return slow("keyring gave no answer within " + std::to_string(timeout_.count()) + " ms");
  }

  std::chrono::milliseconds timeout_;
  std::shared_ptr<CallLine> line_ = std::make_shared<CallLine>();
};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_credential_store(std::chrono::milliseconds timeout) {
  return std::make_unique<SecretServiceCredentialStore>(timeout);
}

}  // namespace tovix::platform

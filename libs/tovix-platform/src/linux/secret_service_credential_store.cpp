// The credential store on the desktop's Secret Service, through libsecret. libsecret's calls can wait on D-Bus for
// a long time (a keyring started on first use, an unlock prompt), so the calls run on a thread of their own and the
// caller stops waiting after the store's time-out; the call is not cancelled, so a keyring that is only slow still
// gets every write, in order, and answers the next call. A store that cannot be reached at all (no bus, no Secret
// Service on it) is not asked again.

#include <libsecret/secret.h>

#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "tovix/base/clock.hpp"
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
  return runtime_dir != nullptr && *runtime_dir != 0 &&
         std::filesystem::exists(std::filesystem::path(runtime_dir) / "bus", ignored);
}

// What one libsecret call gives back: a value (for lookups), or the error.
struct Outcome {
  bool ok = false;
  bool unreachable = false;
  bool slow = false;
  bool refused = false;   // no thread to make the call on: it was never made
  bool locked = false;    // the entry, or the collection a write goes to, is locked and was not unlocked
  bool from_bus = false;  // an error of the bus or the keyring's service, not of the entry itself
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

// D-Bus's own deadline passed (the bus's, for a reply or for starting the service, or the client's, about 25 s): a
// keyring is there, or being started, and has not answered yet.
bool timed_out(const GError* error) {
  if (error->domain == G_IO_ERROR) return error->code == G_IO_ERROR_TIMED_OUT;
  if (error->domain == G_DBUS_ERROR)
    return error->code == G_DBUS_ERROR_NO_REPLY || error->code == G_DBUS_ERROR_TIMEOUT ||
           error->code == G_DBUS_ERROR_TIMED_OUT;
  return false;
}

// No bus to talk to, or no Secret Service on it, nor one the bus can start: the only cases in which no keyring is
// there at all.
bool no_keyring(const GError* error) {
  if (error->domain == G_IO_ERROR) return error->code != G_IO_ERROR_DBUS_ERROR;  // the connection to the bus failed
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_FILE_NOT_FOUND:
    case G_DBUS_ERROR_BAD_ADDRESS:
    case G_DBUS_ERROR_NO_NETWORK:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SETUP_FAILED:
    case G_DBUS_ERROR_SPAWN_CONFIG_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_PERMISSIONS_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
      return true;
    default:
      return false;
  }
}

Outcome from_gerror(GError* error) {
  Outcome outcome;
  outcome.message = error->message != nullptr ? error->message : "unknown keyring error";
  // A keyring that is slow is still the keyring: its answer, however late, is the one that counts. Anything else
  // that is not a missing bus or service came from a keyring that answered (libsecret's own errors among them).
  outcome.slow = timed_out(error);
  outcome.unreachable = !outcome.slow && no_keyring(error);
  outcome.locked = error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED;
  outcome.from_bus = true;
  g_error_free(error);
  return outcome;
}

Outcome locked(std::string message) {
  Outcome outcome = failure(false, std::move(message));
  outcome.locked = true;
  return outcome;
}

struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Asks the keyring to unlock `object` (an item or a collection: the desktop's prompt); true once it is unlocked,
// else the outcome to answer with.
bool unlock(SecretService* keyring, gpointer object, bool (*still_locked)(gpointer), Outcome& refused) {
  GError* error = nullptr;
  GList* one = g_list_append(nullptr, object);
  ItemList unlocked;
  (void)secret_service_unlock_sync(keyring, one, nullptr, &unlocked.items, &error);
  g_list_free(one);
  if (error != nullptr) {
    refused = from_gerror(error);
    if (!refused.slow && !refused.unreachable) refused.locked = true;
    return false;
  }
  if (unlocked.items != nullptr && !still_locked(object)) return true;
  refused = locked("the keyring is locked and was not unlocked");
  return false;
}

bool item_locked(gpointer item) { return secret_item_get_locked(static_cast<SecretItem*>(item)) != FALSE; }
bool collection_locked(gpointer collection) {
  return secret_collection_get_locked(static_cast<SecretCollection*>(collection)) != FALSE;
}

// Whether "nothing found" can be believed: GNOME Keyring knows no item of a keyring that has been locked since it
// started, so a search of the collection our entries go to finds nothing there until it is unlocked. That
// collection, when locked, is asked to unlock first (the desktop's prompt); refused, the store is locked.
bool nothing_hidden(SecretService* keyring, Outcome& refused) {
  GError* error = nullptr;
  SecretCollection* collection = secret_collection_for_alias_sync(keyring, SECRET_COLLECTION_DEFAULT,
                                                                  SECRET_COLLECTION_NONE, nullptr, &error);
  if (error != nullptr) {
    refused = from_gerror(error);
    return false;
  }
  if (collection == nullptr) return true;  // no collection yet: a write makes one
  const bool open = !collection_locked(collection) || unlock(keyring, collection, collection_locked, refused);
  g_object_unref(collection);
  return open;
}

// The entry's text. libsecret's lookup answers a locked entry whose unlock was refused (the prompt dismissed, no
// prompter) as no entry at all; an entry that is there must never be taken for a missing one, so the entry is
// searched for first, the keyring asked to unlock it (the desktop's prompt), and a refusal is a locked store.
Outcome look_up(SecretService* keyring, GHashTable* attributes) {
  GError* error = nullptr;
  ItemList found;
  found.items = secret_service_search_sync(keyring, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
  if (error != nullptr) return from_gerror(error);
  if (found.items == nullptr) {
    Outcome refused;
    if (!nothing_hidden(keyring, refused)) return refused;
    found.items = secret_service_search_sync(keyring, schema(), attributes, SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) return from_gerror(error);
    if (found.items == nullptr) return success();
  }
  auto* item = static_cast<SecretItem*>(found.items->data);
  if (secret_item_get_locked(item)) {
    Outcome refused;
    if (!unlock(keyring, item, item_locked, refused)) return refused;
  }
  if (!secret_item_load_secret_sync(item, nullptr, &error)) {
    if (error != nullptr) return from_gerror(error);
    return locked("the keyring is locked and was not unlocked");
  }
  SecretValue* secret = secret_item_get_secret(item);
  if (secret == nullptr) return locked("the keyring is locked and was not unlocked");
  const gchar* text = secret_value_get_text(secret);
  Outcome outcome = text != nullptr ? success(std::string(text)) : failure(false, "the stored secret is not text");
  secret_value_unref(secret);
  return outcome;
}

// libsecret's password calls reach the keyring's service asynchronously, which GLib does on a pool thread; where
// the system refuses that thread, GLib says nothing and the call waits for ever. So the service is taken
// synchronously, on the call line's own thread (the threads GLib starts for it fail in the fatal way, which the
// program hears of), kept until a call finds it stale, and every call is made on it. Null, with the error as the
// call's outcome, when it cannot be. The caller holds a reference of its own to what this gives, so a connection
// dropped meanwhile stays usable to it.
std::mutex service_lock;           // guards service
SecretService* service = nullptr;  // the connection calls are made on

SecretService* take_service(Outcome& failed) {
  std::lock_guard held(service_lock);
  if (service == nullptr) {
    GError* error = nullptr;
    service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (service == nullptr) {
      failed = from_gerror(error);
      return nullptr;
    }
  }
  return static_cast<SecretService*>(g_object_ref(service));
}

// A keyring restarted since the connection was made (by D-Bus activation or by hand) knows neither its session
// for secrets ("The session wrapping the secret does not exist") nor its old address on the bus: the connection
// is made anew at the next call.
void drop_service(SecretService* stale) {
  std::lock_guard held(service_lock);
  if (service != stale) return;
  secret_service_disconnect();
  g_object_unref(service);
  service = nullptr;
}

// One call, made again on a new connection when the bus or the service refused it on the old one.
Outcome call_keyring(const std::function<Outcome(SecretService*)>& call) {
  Outcome outcome;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SecretService* keyring = take_service(outcome);
    if (keyring == nullptr) return outcome;
    outcome = call(keyring);
    const bool stale = !outcome.ok && outcome.from_bus && !outcome.slow && !outcome.locked;
    if (stale) drop_service(keyring);
    g_object_unref(keyring);
    if (!stale) break;
  }
  return outcome;
}

// The attributes of one entry, for the calls made on the service.
struct EntryAttributes {
  GHashTable* table;
  EntryAttributes(const std::string& service, const std::string& entry)
      : table(secret_attributes_build(schema(), "service", service.c_str(), "entry", entry.c_str(), nullptr)) {}
  ~EntryAttributes() { g_hash_table_unref(table); }
  EntryAttributes(const EntryAttributes&) = delete;
  EntryAttributes& operator=(const EntryAttributes&) = delete;
};

// How long a write that D-Bus gave up on waits before it is made again.
constexpr std::chrono::milliseconds kLateRetryPause{500};

// The keyring's calls, one at a time in the order made, on one thread that the first call starts and that ends once
// the store has gone and its calls are made. It is shared with that thread, so a call still outstanding when the
// store goes can finish on its own.
struct CallLine {
  using Call = std::function<Outcome(SecretService*)>;
  struct Job {
    Call call;
    std::shared_ptr<std::promise<Outcome>> done;
    bool retry_when_late = false;  // a write or removal, made again when D-Bus gave up on it: it must land
  };

  std::mutex lock;  // guards the members below
  std::condition_variable queued;
  std::deque<Job> jobs;
  bool running = false;
  bool closing = false;  // the store has gone
  bool overdue = false;  // a caller gave up waiting on the call now made
  bool given_up = false;
  bool answered = false;  // only the line's thread: the keyring answered a call of this store once

  static void drain(std::shared_ptr<CallLine> line) {
    std::unique_lock held(line->lock);
    for (;;) {
      line->queued.wait(held, [&] { return !line->jobs.empty() || line->closing; });
      if (line->jobs.empty()) return;
      Job job = std::move(line->jobs.front());
      line->jobs.pop_front();
      held.unlock();
      Outcome outcome = call_keyring(job.call);
      if (outcome.slow && job.retry_when_late) {
        // Made again first, before anything queued behind it, so that the calls still land in their order.
        tovix::system_clock().sleep_for(kLateRetryPause);
        held.lock();
        line->jobs.push_front(std::move(job));
        continue;
      }
      bool unreachable = !outcome.ok && outcome.unreachable;
      if (unreachable && line->answered) {
        // A keyring that answered in this run and has gone is still where the entries are: a failed call, asked
        // again next time, never a reason to keep them elsewhere.
        outcome.unreachable = false;
        outcome.message = "the keyring has gone: " + outcome.message;
        unreachable = false;
      }
      const bool answered = outcome.ok || (!outcome.unreachable && !outcome.slow && !outcome.refused);
      job.done->set_value(std::move(outcome));
      held.lock();
      line->overdue = false;
      if (answered) line->answered = true;
      if (unreachable) line->given_up = true;
    }
  }
};

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  SecretServiceCredentialStore(std::chrono::milliseconds timeout, tovix::ThreadStarter spawn)
      : timeout_(timeout), spawn_(tovix::or_spawn_named(std::move(spawn))) {}
  ~SecretServiceCredentialStore() override {
    {
      std::lock_guard held(line_->lock);
      line_->closing = true;
    }
    line_->queued.notify_all();
  }

  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    auto outcome = bounded(true, [service = std::string(service), entry = std::string(entry)](SecretService* keyring) {
      const EntryAttributes attributes(service, entry);
      return look_up(keyring, attributes.table);
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return std::move(outcome.value);
  }

  Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override {
    auto outcome = bounded(false, [service = std::string(service), entry = std::string(entry),
                                   secret = std::string(secret)](SecretService* keyring) {
      GError* error = nullptr;
      const std::string label = "Tovix " + entry;
      const EntryAttributes attributes(service, entry);
      SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
      secret_service_store_sync(keyring, schema(), attributes.table, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                nullptr, &error);
      secret_value_unref(value);
      if (error != nullptr) return from_gerror(error);
      return success();
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return {};
  }

  Result<void> remove(std::string_view service, std::string_view entry) override {
    auto outcome = bounded(false, [service = std::string(service), entry = std::string(entry)](SecretService* keyring) {
      GError* error = nullptr;
      const EntryAttributes attributes(service, entry);
      const gboolean removed = secret_service_clear_sync(keyring, schema(), attributes.table, nullptr, &error);
      if (error != nullptr) return from_gerror(error);
      if (!removed) return failure(false, "no such entry");
      return success();
    });
    if (!outcome.ok) return std::unexpected(to_error(outcome));
    return {};
  }

 private:
  static Error to_error(const Outcome& outcome) {
    if (outcome.refused) return Error{std::string(kCredentialStoreThreadRefused), outcome.message};
    if (outcome.locked) return Error{std::string(kCredentialStoreLocked), outcome.message};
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
      line_->jobs.push_back({std::move(call), done, !is_read});
      if (!line_->running) {
        try {
          spawn_("tovix-keyring", [line = line_] { CallLine::drain(line); }).detach();
        } catch (const std::system_error& refused) {
          line_->jobs.pop_back();
          Outcome outcome = failure(false, std::string("keyring call thread: ") + refused.what());
          outcome.refused = true;
          return outcome;
        }
        line_->running = true;
      }
      line_->queued.notify_all();
      if (line_->overdue) return slow("queued behind a keyring call that has not been answered yet");
    }
    if (answer.wait_for(timeout_) == std::future_status::ready) return answer.get();
    std::unique_lock held(line_->lock);
    // Answered meanwhile: the line must not be left marked overdue with no call out, or reads would fail for ever.
    if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      held.unlock();
      return answer.get();
    }
    line_->overdue = true;
    return slow("keyring gave no answer within " + std::to_string(timeout_.count()) + " ms");
  }

  std::chrono::milliseconds timeout_;
  tovix::ThreadStarter spawn_;
  std::shared_ptr<CallLine> line_ = std::make_shared<CallLine>();
};

std::function<void(std::string_view)>& glib_refused_end() {
  static std::function<void(std::string_view)> end;
  return end;
}

// Every GLib line passes here. GLib's error for a thread it could not start is fatal: it would stop the process by
// a signal once this returns.
GLogWriterOutput write_glib_line(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  if ((level & G_LOG_LEVEL_ERROR) != 0 && glib_refused_end()) {
    for (gsize i = 0; i < count; ++i) {
      if (std::string_view(fields[i].key) != "MESSAGE" || fields[i].length >= 0) continue;
      const std::string_view message(static_cast<const char*>(fields[i].value));
      if (message.starts_with("creating thread")) glib_refused_end()("keyring D-Bus thread: " + std::string(message));
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

void end_program_when_glib_is_refused_a_thread(std::function<void(std::string_view what)> end) {
  glib_refused_end() = std::move(end);
  g_log_set_writer_func(write_glib_line, nullptr, nullptr);
}

std::unique_ptr<CredentialStore> make_secret_service_credential_store(std::chrono::milliseconds timeout,
                                                                      tovix::ThreadStarter spawn) {
  return std::make_unique<SecretServiceCredentialStore>(timeout, std::move(spawn));
}

std::unique_ptr<CredentialStore> make_system_credential_store() { return make_secret_service_credential_store(); }

}  // namespace tovix::platform

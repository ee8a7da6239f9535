// The credential store of a machine without a keyring: the entries as one JSON object {service: {entry: secret}},
// sealed whole, in a file only the user can read.

#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tovix/base/path_text.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/platform/data_protection.hpp"

namespace tovix::platform {

namespace {

// The first code covers reading, unsealing and parsing the file; the second covers the folder, its
// lock, sealing and replacing the file.
constexpr std::string_view kUnreadable = "credential_file_unreadable";
constexpr std::string_view kUnwritable = "credential_file_unwritable";

// Keeps no entries in memory: each read or change loads the file again, so what another process
// saved is seen. Both write and remove go through change().
class SealedFileCredentialStore final : public CredentialStore {
 public:
  SealedFileCredentialStore(std::filesystem::path file, std::shared_ptr<DataProtection> protection)
      : file_(std::move(file)), protection_(std::move(protection)) {}

  Result<std::optional<std::string>> read(std::string_view service, std::string_view entry) override {
    std::lock_guard held(calls_lock_);
    auto entries = load();
    if (!entries) return std::unexpected(entries.error());
    const auto in_service = entries->find(std::string(service));
    // A missing service, a missing entry or a value of the wrong JSON type is a success with an
    // empty optional; an error means that the file itself could not be read.
    if (in_service == entries->end() || !in_service->is_object()) return std::optional<std::string>{};
    const auto found = in_service->find(std::string(entry));
    if (found == in_service->end() || !found->is_string()) return std::optional<std::string>{};
    return std::optional<std::string>{found->get<std::string>()};
  }

  Result<void> write(std::string_view service, std::string_view entry, std::string_view secret) override {
    return change([&](nlohmann::json& entries) {
      // Indexing adds a null for a new service. The next line makes that, or any other value that
      // is not an object, into an empty object, because a key cannot index other types.
      nlohmann::json& in_service = entries[std::string(service)];
      if (!in_service.is_object()) in_service = nlohmann::json::object();
      in_service[std::string(entry)] = std::string(secret);
      return true;
    });
  }

  Result<void> remove(std::string_view service, std::string_view entry) override {
    std::error_code ec;
    // Answered before change(), which would create the folder even though there is nothing to
    // remove.
    if (!std::filesystem::exists(file_, ec)) return fail("credential_not_found", "no such entry");
    // Set from inside the edit, because change() reports success both when it saved and when there
    // was nothing to save.
    bool removed = false;
    auto changed = change([&](nlohmann::json& entries) {
      const auto in_service = entries.find(std::string(service));
      if (in_service == entries.end() || !in_service->is_object()) return false;
      removed = in_service->erase(std::string(entry)) > 0;
      // The last entry takes its service with it. The iterator is invalid afterwards, so the
      // result comes from `removed`.
      if (in_service->empty()) entries.erase(in_service);
      return removed;
    });
    // Comes first, since `removed` is already true when the edit worked but saving it failed.
    if (!changed) return changed;
    if (!removed) return fail("credential_not_found", "no such entry");
    return {};
  }

 private:
  // The entries now on disk; none when there is no file yet.
  Result<nlohmann::json> load() const {
    auto sealed = store::read_whole_file(file_);
    if (!sealed) {
      // No file yet counts as an empty store, so the first write can start from it; other read
      // errors are passed on.
      if (sealed.error().code == "not_found") return nlohmann::json::object();
      return std::unexpected(unreadable(sealed.error().message));
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(sealed->data());
    auto plain = protection_->unprotect(std::span<const std::uint8_t>(bytes, sealed->size()));
    if (!plain) return std::unexpected(unreadable(plain.error().message));
    // The last argument turns exceptions off: text that is not JSON comes back as a discarded
    // value, tested next.
    auto entries = nlohmann::json::parse(plain->begin(), plain->end(), nullptr, false);
    if (entries.is_discarded() || !entries.is_object()) return std::unexpected(unreadable("not a credential file"));
    return entries;
  }

  // The file named, so that the person can find it.
  Error unreadable(std::string_view why) const {
    return Error{std::string(kUnreadable),
                 "the credentials file " + path_text(file_) + " cannot be read: " + std::string(why)};
  }

  // Reads, changes and writes back under the folder's lock; `edit` says whether anything changed.
  template <class Edit>
  Result<void> change(Edit edit) {
    // Held from loading to replacing, so no other call can save in between and have its change
    // overwritten. The mutex is not recursive: `edit` must not call back into the store.
    std::lock_guard held(calls_lock_);
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) return fail(std::string(kUnwritable), "credential folder: " + ec.message());
    std::filesystem::permissions(file_.parent_path(), std::filesystem::perms::owner_all, ec);
    auto folder = store::FolderLock::acquire(file_.parent_path());
    if (!folder) return fail(std::string(kUnwritable), folder.error().message);
    // The folder's lock is already held here, so the entries are current. An unreadable file ends
    // the change and is not replaced by a fresh one.
    auto entries = load();
    if (!entries) return std::unexpected(entries.error());
    // Nothing changed, so the file is neither sealed again nor rewritten.
    if (!edit(*entries)) return {};
    const std::string plain = entries->dump();
    auto sealed = protection_->protect(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    if (!sealed) return fail(std::string(kUnwritable), sealed.error().message);
    auto written = store::replace_file(
        *folder, file_, std::string_view(reinterpret_cast<const char*>(sealed->data()), sealed->size()), 0600);
    if (!written) return fail(std::string(kUnwritable), written.error().message);
    return {};
  }

  const std::filesystem::path file_;
  std::shared_ptr<DataProtection> protection_;
  std::mutex calls_lock_;  // one call of this process at a time; other processes are kept out by the folder's lock
};

}  // namespace

// Only builds the store; the file and its folder are first touched by a call to it.
std::unique_ptr<CredentialStore> make_sealed_file_credential_store(std::filesystem::path file,
                                                                   std::shared_ptr<DataProtection> protection) {
  return std::make_unique<SealedFileCredentialStore>(std::move(file), std::move(protection));
}

}  // namespace tovix::platform

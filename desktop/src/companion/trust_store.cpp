#include "companion/trust_store.hpp"

#include <chrono>

#include "command/app_paths.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/store_file.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix_lib::cursor_link {

namespace {

// The file as read: `version` must be an integer of any size when present; `device` may be missing or null.
struct TrustStoreFile {
  std::int64_t version = 1;
  std::optional<TrustedDevice> device;

  static tovix::json::Status read_version(const tovix::json::Value& v, const tovix::json::ReadContext& c,
                                          std::int64_t&) {
    using Kind = tovix::json::Value::Kind;
    if (v.kind() == Kind::integer || v.kind() == Kind::unsigned_integer) return {};
    return std::unexpected(c.invalid_type(v, "an integer"));
  }

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("TrustStore",
                               field("version", &TrustStoreFile::version).or_default().read_with(&read_version),
                               field("device", &TrustStoreFile::device))
        .accept_array();
  }
};

constexpr std::string_view kLogTarget = "tovix_lib::cursor_link::trust_store";

// The stored secret unsealed; the stored text itself when it is no sealed value of ours; none when it is sealed but
// no key can be had now.
std::optional<std::string> unseal(tovix::platform::DataProtection* protection, const std::string& stored) {
  if (protection == nullptr) return stored;
  auto sealed = tovix::base64_decode(stored);
  if (!sealed) return stored;
  auto plain = protection->unprotect(*sealed);
  if (!plain && plain.error().code == tovix::platform::kDataProtectionUnavailable) return std::nullopt;
  if (!plain) return stored;
  return std::string(plain->begin(), plain->end());
}

// A file changed within a clock tick of its reading may change again without a new stamp (the same size, a reused
// inode, a coarse time), so it is read again until its change lies safely in the past.
bool changed_well_before_now(const TrustFileStamp& stamp) {
  constexpr auto kTick = std::chrono::milliseconds(100);  // many times the file systems' time granularity
  return stamp.changed + kTick < std::chrono::system_clock::now();
}

// Caller holds memory.lock.
void log_unreadable_once(TrustStoreMemory& memory, const std::filesystem::path& file, const std::string& why) {
  if (memory.unreadable_logged) return;
  memory.unreadable_logged = true;
  tovix::log::emit(kLogTarget, tovix::log::Level::warn,
                   "the trust store cannot be read; no phone is trusted until it can",
                   {{"path", file.string()}, {"error", why}});
}

// The file read and unsealed; none for no file or one that holds no trusted phone. Caller holds memory.lock.
std::optional<TrustedDevice> read_trusted(const TrustStorePlace& place, const std::filesystem::path& file) {
  TrustStoreMemory& memory = *place.memory;
  auto text = tovix::store::read_whole_file(file);
  if (!text) {
    if (text.error().code != "not_found") log_unreadable_once(memory, file, text.error().message);
    return std::nullopt;
  }
  auto read = tovix::json::from_text<TrustStoreFile>(*text);
  if (!read || !read->device) return std::nullopt;
  TrustedDevice device = std::move(*read->device);
  auto secret = unseal(place.protection.get(), device.secret);
  if (!secret) {
    log_unreadable_once(memory, file, "the key that sealed its secret cannot be had now");
    memory.stamp.reset();  // asked again next time: the keyring may answer by then
    return std::nullopt;
  }
  device.secret = std::move(*secret);
  return device;
}

}  // namespace

TrustStorePlace program_trust_store_place() {
  static const TrustStorePlace place = [] {
    auto dir = app_data_dir(process_env());
    // Without a data folder nothing is stored, so the key has no file either: never one in a shared folder.
    tovix::platform::UserKeyPlace key{std::string(kAppIdentifier), "data-protection-key",
                                      dir ? *dir / "data-protection.key" : std::filesystem::path()};
    std::shared_ptr<tovix::platform::DataProtection> protection = tovix::platform::make_user_data_protection(
        tovix::platform::make_system_credential_store(), std::move(key));
    return TrustStorePlace{dir, std::move(protection)};
  }();
  return place;
}

std::optional<TrustedDevice> load_trust_store(const TrustStorePlace& place) {
  if (!place.app_data_dir) return std::nullopt;
  const auto file = *place.app_data_dir / kTrustFileName;
  TrustStoreMemory& memory = *place.memory;
  std::lock_guard lock(memory.lock);
  const auto found = tovix::file_stamp(file);
  if (!found) {
    memory.stamp.reset();
    memory.device.reset();
    if (found.error().code != "not_found") log_unreadable_once(memory, file, found.error().message);
    return std::nullopt;
  }
  const TrustFileStamp& stamp = *found;
  if (memory.stamp && memory.settled && *memory.stamp == stamp) return memory.device;
  memory.stamp = stamp;
  memory.settled = changed_well_before_now(stamp);
  memory.device = read_trusted(place, file);
  if (memory.device) memory.unreadable_logged = false;
  return memory.device;
}

tovix::Result<void> save_trust_store(const TrustStorePlace& place, const std::optional<TrustedDevice>& device) {
  if (!place.app_data_dir) return tovix::fail("cursor_link_no_app_data_dir");
  std::error_code ec;
  std::filesystem::create_directories(*place.app_data_dir, ec);
  if (ec) return tovix::fail("cursor_link_trust_dir", ec.message());

  TrustStoreFile stored;  // the secret sealed
  if (device) {
    if (!place.protection) return tovix::fail("cursor_link_trust_encode", "no data protection");
    auto sealed = place.protection->protect(tovix::as_bytes(device->secret));
    if (!sealed) return tovix::fail("cursor_link_trust_encode", sealed.error().message);
    stored.device = *device;
    stored.device->secret = tovix::base64_encode(*sealed);
  }
  const auto file = *place.app_data_dir / kTrustFileName;
  auto folder = tovix::store::FolderLock::acquire(*place.app_data_dir);
  if (!folder) return tovix::fail("cursor_link_trust_write", folder.error().message);
  if (auto written = tovix::store::replace_file(*folder, file,
                                                tovix::json::to_text(stored, tovix::json::Style::pretty));
      !written)
    return tovix::fail("cursor_link_trust_write", written.error().message);
  // Remember what was written under the stamp the file has now; no other writer can have followed, the lock is ours.
  TrustStoreMemory& memory = *place.memory;
  std::lock_guard lock(memory.lock);
  memory.stamp.reset();
  if (const auto written_stamp = tovix::file_stamp(file)) {
    memory.stamp = *written_stamp;
    memory.settled = true;
    memory.device = device;
    memory.unreadable_logged = false;
  }
  return {};
}

std::string error_text(const tovix::Error& error) {
  return error.message.empty() ? error.code : error.code + ": " + error.message;
}

}  // namespace tovix_lib::cursor_link

#include "companion/trust_store.hpp"

#include <fstream>
#include <iterator>

#include "app/app_paths.hpp"
#include "companion/file_replace.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/json.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix_lib::cursor_link {

namespace {

// The file as read: `version` must be an integer of any size when present; `device` may be missing or null.
struct TrustStoreFile {
  std::int64_t version = 1;
  std::optional<TrustedDevice> device;

  static tovix::json::Status read_version(const tovix::json::Value& v, const tovix::json::ReadContext& c, std::int64_t&) {
    using Kind = tovix::json::Value::Kind;
    if (v.kind() == Kind::integer || v.kind() == Kind::unsigned_integer) return {};
    return std::unexpected(c.invalid_type(v, "an integer"));
  }

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("TrustStore", field("version", &TrustStoreFile::version).or_default().read_with(&read_version),
                               field("device", &TrustStoreFile::device))
        .accept_array();
  }
};

// The stored secret unsealed, or the stored text itself when it is no sealed value of ours.
std::string unseal(tovix::platform::DataProtection* protection, const std::string& stored) {
  if (protection == nullptr) return stored;
  auto sealed = tovix::base64_decode(stored);
  if (!sealed) return stored;
  auto plain = protection->unprotect(*sealed);
  if (!plain) return stored;
  return std::string(plain->begin(), plain->end());
}

}  // namespace

TrustStorePlace program_trust_store_place() {
  static const TrustStorePlace place = [] {
    auto dir = app_data_dir(process_env());
    tovix::platform::UserKeyPlace key{std::string(kAppIdentifier), "data-protection-key",
                                      dir.value_or(std::filesystem::temp_directory_path()) / "data-protection.key"};
    std::shared_ptr<tovix::platform::DataProtection> protection =
        tovix::platform::make_user_data_protection(tovix::platform::make_secret_service_credential_store(), std::move(key));
    return TrustStorePlace{dir, std::move(protection)};
  }();
  return place;
}

std::optional<TrustedDevice> load_trust_store(const TrustStorePlace& place) {
  if (!place.app_data_dir) return std::nullopt;
  std::ifstream in(*place.app_data_dir / kTrustFileName, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto file = tovix::json::from_text<TrustStoreFile>(text);
  if (!file || !file->device) return std::nullopt;
  TrustedDevice device = std::move(*file->device);
  device.secret = unseal(place.protection.get(), device.secret);
  return device;
}

tovix::Result<void> save_trust_store(const TrustStorePlace& place, const std::optional<TrustedDevice>& device) {
  if (!place.app_data_dir) return tovix::fail("cursor_link_no_app_data_dir");
  std::error_code ec;
  std::filesystem::create_directories(*place.app_data_dir, ec);
  if (ec) return tovix::fail("cursor_link_trust_dir", ec.message());

  tovix::json::Writer w(tovix::json::Style::pretty);
  w.begin_object();
  w.member("version", 1);
  w.key("device");
  if (device) {
    if (!place.protection) return tovix::fail("cursor_link_trust_encode", "no data protection");
    auto sealed = place.protection->protect(tovix::as_bytes(device->secret));
    if (!sealed) return tovix::fail("cursor_link_trust_encode", sealed.error().message);
    TrustedDevice stored = *device;
    stored.secret = tovix::base64_encode(*sealed);
    w.value(stored);
  } else {
    w.null();
  }
  w.end_object();
  if (auto written = replace_file(*place.app_data_dir / kTrustFileName, w.take()); !written)
    return tovix::fail("cursor_link_trust_write", written.error().message);
  return {};
}

std::string error_text(const tovix::Error& error) {
  return error.message.empty() ? error.code : error.code + ": " + error.message;
}

}  // namespace tovix_lib::cursor_link

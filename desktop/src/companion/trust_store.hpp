#pragma once
// The one trusted phone: "cursor-link-trust.json" in the application's roaming data folder, holding the phone's key,
// its name and app version, when it last connected, and the secret the desktop gave it at pairing. The secret is
// kept sealed with the user's data protection (Base64 of the sealed bytes); callers only ever see it unsealed.
//
// Read by the handshake, the pairing commands, the LAN upload server (which accepts the trusted phone's secret)
// and the feedback upload (the connected phone's identity):
//
//   auto phone = cursor_link::load_trust_store(cursor_link::program_trust_store_place());
//   if (phone && phone->secret == presented) ...

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/base/file_stamp.hpp"
#include "tovix/base/json_record.hpp"
#include "tovix/platform/data_protection.hpp"

namespace tovix_lib::cursor_link {

inline constexpr std::string_view kTrustFileName = "cursor-link-trust.json";

struct TrustedDevice {
  std::string device_key;
  std::string secret;  // 32 lower-case hex digits, unsealed
  std::string name;
  std::string app_version;
  std::string last_connected_at;

  bool operator==(const TrustedDevice&) const = default;

  static auto json_record() {
    using tovix::json::field;
    return tovix::json::record("TrustedDevice", field("deviceKey", &TrustedDevice::device_key),
                               field("secret", &TrustedDevice::secret), field("name", &TrustedDevice::name),
                               field("appVersion", &TrustedDevice::app_version).or_default(),
                               field("lastConnectedAt", &TrustedDevice::last_connected_at))
        .accept_array();
  }
  // What the page is shown of the phone: everything but the secret.
  static auto shown_record() {
    using tovix::json::field;
    return tovix::json::record("TrustedDevice", field("deviceKey", &TrustedDevice::device_key),
                               field("name", &TrustedDevice::name), field("appVersion", &TrustedDevice::app_version),
                               field("lastConnectedAt", &TrustedDevice::last_connected_at));
  }
};

// The file's identity when it was last read: a write (always a rename of a fresh file) changes it.
using TrustFileStamp = tovix::FileStamp;

// The trusted record as last read or written, so that a flood of handshakes neither reads nor unseals the file per
// datagram; it is read again only when the file's stamp changes (another process wrote it, or a user restored it).
struct TrustStoreMemory {
  std::mutex lock;  // guards the members below
  std::optional<TrustFileStamp> stamp;
  bool settled = false;  // written here, or changed well before it was read: a later change must change the stamp
  std::optional<TrustedDevice> device;
  bool unreadable_logged = false;  // an unreadable file is logged once, until it reads again
};

// Where the store lives and how its secret is sealed. Copies share one memory of the record.
struct TrustStorePlace {
  std::optional<std::filesystem::path> app_data_dir;  // none: the folder is unknown
  std::shared_ptr<tovix::platform::DataProtection> protection;
  std::shared_ptr<TrustStoreMemory> memory = std::make_shared<TrustStoreMemory>();
};

// The program's: the roaming data folder of the process environment, and the user's data protection with its key
// in the Secret Service (or a 0600 key file in that folder when no keyring answers). One protection per process.
TrustStorePlace program_trust_store_place();

// The trusted phone, or none for a missing folder or file, an unreadable file (logged once) or any JSON fault; never
// an error. A secret that is not Base64 of a sealed value is taken as it stands (a file from before sealing); a
// sealed secret whose key cannot be had now (a keyring that does not answer) reads as no trusted phone, and the
// file stays as it is. The file is read only when it changed since the last read or write.
std::optional<TrustedDevice> load_trust_store(const TrustStorePlace& place);

// Replaces the file with {version 1, device} (null for none), pretty, the secret sealed; the secret is never
// written in clear. The write goes through a fresh temporary file renamed over the old one, under the folder's lock,
// so two writers (threads or processes) never tear it and the last one wins whole. Error codes: "cursor_link_no_app_data_dir", "cursor_link_trust_dir", "cursor_link_trust_encode"
// (sealing failed), "cursor_link_trust_write", each but the first with the system's text as message.
tovix::Result<void> save_trust_store(const TrustStorePlace& place, const std::optional<TrustedDevice>& device);

// "code" or "code: message", the text a command rejects with.
std::string error_text(const tovix::Error& error);

}  // namespace tovix_lib::cursor_link

#pragma once
// The LAN upload server: a small HTTP/1.1 server a phone on the same network reaches to load the upload page, ping
// with its upload token, post screenshots as base maps and download the companion app.
//
// Connections are served asynchronously by a few I/O threads, at most `max_connections` at once, each with read
// and idle time-outs, so slow or idle clients cannot stop it serving; the uploads themselves (the cloud transfer)
// run on a fixed pool. The server never logs a request target: it carries the upload token.
//
//   auto server = LanUploadServer::start(state, hooks, "0.0.0.0", 8421);   // records the bound port in `state`

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "basemaps/lan_upload_state.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::lan_upload {

// What the base-map upload is given for one phone upload.
struct PhoneUpload {
  std::string bytes;
  std::string file_name;
  std::string source;    // "mobile_qr" (upload token) or "mobile_app" (the trusted phone's secret)
  std::string language;  // "zh-CN" or "en-US"
};

struct UploadedBaseMap {
  std::string id;
  std::string detail_json;  // the created base map's record as JSON text
};

// Blocking; runs on the server's upload pool. Its error codes are answered to the phone unchanged.
using BaseMapUploader = std::function<tovix::Result<UploadedBaseMap>(PhoneUpload upload)>;

// The server's ways out to the rest of the program; every hook may be called from any of the server's threads.
struct LanServerHooks {
  std::function<void(std::string payload_json)> emit_event;     // "tovix://lan-upload" to every window
  std::function<void(std::string_view code)> notify_if_replaced;  // before an upload's error answer
  std::function<std::optional<std::string>()> trusted_secret;   // read afresh for each upload presenting "s"
  std::function<std::optional<std::filesystem::path>()> apk_path;
  BaseMapUploader upload;
};

struct LanServerLimits {
  std::size_t max_connections = 512;  // further connections are closed at once while the bound is reached
  // Uploads whose bodies are read and held at once (each up to 30 MiB); further admitted uploads wait their turn,
  // so memory stays bounded however many phones post together.
  std::size_t body_slots = 32;
  std::size_t io_threads = 4;
  std::size_t upload_threads = 8;
  std::chrono::milliseconds header_timeout{10'000};  // a request's head must arrive within it
  std::chrono::milliseconds body_timeout{120'000};   // 30 MiB over a slow phone link
  std::chrono::milliseconds idle_timeout{15'000};    // between requests on a kept-alive connection
  std::chrono::milliseconds write_timeout{30'000};
};

inline constexpr std::size_t kMaxUploadBytes = 31'457'280;  // 30 MiB
inline constexpr std::string_view kAppVersion = "0.1.0";

class LanUploadServer {
 public:
  // Binds `address` on `port`, or on a port the system chooses when that fails; records the bound port in `state`
  // and starts serving. Fails with "lan_bind_failed" (the system's text as message) when neither bind works.
  static tovix::Result<std::unique_ptr<LanUploadServer>> start(std::shared_ptr<LanUploadState> state,
                                                               LanServerHooks hooks, const std::string& address,
                                                               std::uint16_t port, LanServerLimits limits = {});
  ~LanUploadServer();  // stops
  LanUploadServer(const LanUploadServer&) = delete;
  LanUploadServer& operator=(const LanUploadServer&) = delete;

  // Closes the listener and every connection, and waits for the server's threads. The port stays recorded.
  void stop();
  std::uint16_t port() const;

  struct Impl;

 private:
  explicit LanUploadServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovix_lib::lan_upload

#pragma once
// The LAN upload server: a small HTTP/1.1 server a phone on the same network reaches to load the upload page, ping
// with its upload token, post screenshots as base maps and download the companion app.
//
// The server assumes a hostile network. Connections are served asynchronously by a few I/O threads, with a bound
// per client address and in all, a time limit on every state a connection can be in, body and download shares that
// one address cannot take whole, and downloads streamed from the file; the uploads themselves (the cloud transfer)
// run on a fixed pool. At a bound the connection that has gone longest without progress is closed to make room,
// the phone's own (one that showed a live token, or comes from an address that did) after every stranger's.
// The server never logs a request target: it carries the upload token.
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
#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"
#include "tovix/base/thread_starter.hpp"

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
  std::function<void(std::string payload_json)> emit_event;       // "tovix://lan-upload" to every window
  std::function<void(std::string_view code)> notify_if_replaced;  // before an upload's error answer
  std::function<std::optional<std::string>()> trusted_secret;     // read afresh for each upload presenting "s"
  std::function<std::optional<std::filesystem::path>()> apk_path;
  BaseMapUploader upload;
  tovix::ThreadStarter spawn = {};  // the server's threads, all named "tovix-lan-upload"; empty: tovix::spawn_named
  // What the turns' slices and the downloads' pace are timed by.
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();
};

// Every bound is per server; "per address" counts a client's IP address. The defaults suit a home network; tests
// give small values.
struct LanServerLimits {
  std::size_t max_connections = 512;         // beyond it further connections are closed at once
  std::size_t connections_per_address = 32;  // so that one host's slow connections cannot take the others' slots
  // Upload bodies are held in memory whole: the bytes of the bodies being read or waiting for their upload, and
  // what one address may hold of them. Uploads beyond wait their turn. Each announced length counts whole (a
  // chunked body counts as the largest allowed).
  std::size_t body_bytes = 64u << 20;
  std::size_t body_bytes_per_address = 32u << 20;
  std::size_t downloads = 16;  // APK downloads at once (each streams from the file); more wait their turn
  std::size_t downloads_per_address = 2;
  // Download turns are shared between hosts. While someone waits for a turn, a stranger's download (one that
  // showed no live token) gives way: to a phone that showed one at once; to a host that holds two turns fewer than
  // its own (the waiter's host goes first when a turn comes free, so a phone that scanned the app's code, which
  // carries no token, gets a turn however fast the others read); when more hosts want a turn than there are turns,
  // the one held longest, once it was held for the slice; and to anyone when it took less than the floor over the
  // last window. A download that shows a live token never gives way.
  std::size_t download_floor_bytes_per_second = 64 * 1024;
  std::chrono::milliseconds download_floor_window{4'000};
  std::chrono::milliseconds download_slice{10'000};
  // A download's send buffer, so a reader that stops leaves little of the file in the system's buffers and is
  // noticed by the idle limit; 0 keeps the system's own sizing.
  int download_send_buffer = 256 * 1024;
  std::size_t io_threads = 4;
  std::size_t upload_threads = 8;
  std::chrono::milliseconds header_timeout{5'000};       // a request's head must arrive within it
  std::chrono::milliseconds body_idle_timeout{5'000};    // the longest pause while a body arrives
  std::chrono::milliseconds idle_timeout{15'000};        // between requests on a kept-alive connection
  std::chrono::milliseconds write_idle_timeout{30'000};  // the longest time an answer's writing makes no progress
  // The longest wait for a download's turn, an upload body's share or a free upload thread.
  std::chrono::milliseconds turn_timeout{30'000};
  std::chrono::milliseconds accept_pause{100};  // accepting rests this long while the process is out of descriptors
};

inline constexpr std::size_t kMaxUploadBytes = 31'457'280;  // 30 MiB
inline constexpr std::string_view kAppVersion = "0.1.0";

class LanUploadServer {
 public:
  // Binds `address` on `port`, or on a port the system chooses when that fails, starts serving, and then records
  // the bound port in `state`. Fails with "lan_bind_failed" (the system's text as message) when neither bind works,
  // and with "lan_spawn_failed" when the system refuses one of the server's threads (those already started are
  // stopped, and no port is recorded).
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

/*
 * Connects the desktop shell to the LAN server through which a phone sends base maps. At startup,
 * start_program_server packs the shell, the trust store and the uploader into hooks and passes
 * them to the server with a shared LanUploadState. The shell commands later reach that state
 * through the invocation, take the port from it, and issue or revoke upload tokens on it. Each
 * command settles its reply once, with JSON text or an error code, and returns straight after a
 * refusal.
 */
#include "basemaps/lan_upload.hpp"

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "account/session.hpp"
#include "command/command_args.hpp"
#include "command/shell_link.hpp"
#include "basemaps/basemap_upload.hpp"
#include "basemaps/lan_apk.hpp"
#include "companion/local_address.hpp"
#include "companion/qr_code.hpp"
#include "companion/trust_store.hpp"
#include "tovix/base/encoding.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix_lib::lan_upload {
namespace {

constexpr std::string_view kEvent = "tovix://lan-upload";

// The phone-facing host: the PC's local-network address, or loopback (not reachable from a phone).
struct Host {
  std::string address;
  bool reachable;
};

Host local_host() {
  const auto address = local_ipv4();
  return address ? Host{dotted(*address), true} : Host{"127.0.0.1", false};
}

// "http://HOST:PORT" + path
std::string server_url(const Host& host, std::uint16_t port, std::string_view path) {
  return "http://" + host.address + ":" + std::to_string(port) + std::string(path);
}

void answer(tovix::shell::Invocation& call, const nlohmann::ordered_json& result) { call.reply.resolve(result.dump()); }

// The LAN server a command shows the phone an address on, and its port; none when the call is already refused (its
// state missing, or no server running).
struct Serving {
  LanUploadState* state;
  std::uint16_t port;
};

// An empty result means the reply has already been used, so callers just return; rejecting again
// would answer the same call twice. The state pointer in the result is borrowed, not owned.
std::optional<Serving> serving(tovix::shell::Invocation& call) {
  auto args = read_args(call, State<LanUploadState>{"state"});
  if (!args) return std::nullopt;
  auto& [state] = *args;
  const auto port = state->port();
  if (!port) {
    call.reply.reject_text("lan_server_unavailable");
    return std::nullopt;
  }
  return Serving{state, *port};
}

}  // namespace

// The returned closure shares ownership of the client, so the client lives as long as the uploader
// does.
BaseMapUploader cloud_uploader(std::shared_ptr<tovix::api::ApiClient> api) {
  return [api = std::move(api)](const PhoneUpload& upload) -> tovix::Result<UploadedBaseMap> {
    auto detail = basemaps::upload_basemap(*api, tovix::as_bytes(upload.bytes), upload.file_name, upload.source,
                                           upload.language);
    if (!detail) return std::unexpected(detail.error().to_error());
    // The id is handed over separately, so the receiver need not parse the JSON text to find it.
    return UploadedBaseMap{detail->id, tovix::json::to_text(*detail)};
  };
}

tovix::Result<std::unique_ptr<LanUploadServer>> start_program_server(tovix::shell::Shell& shell,
                                                                     std::shared_ptr<LanUploadState> state,
                                                                     BaseMapUploader upload, std::uint16_t port,
                                                                     tovix::ThreadStarter spawn) {
  // The hooks can run long after this function returns, so they hold copies of the link instead of
  // a reference to the shell.
  auto link = shell_link_of(shell);
  LanServerHooks hooks{
      .emit_event =
          [link](std::string payload) {
            // The inner lambda borrows payload by reference, so it has to run before this hook
            // returns. A failed emit is ignored.
            link->with([&](tovix::shell::Shell& s) { (void)s.emit(kEvent, std::move(payload)); });
          },
      .notify_if_replaced =
          [link](std::string_view code) {
            link->with([&](tovix::shell::Shell& s) { session::notify_if_replaced(s, code); });
          },
      .trusted_secret = []() -> std::optional<std::string> {
        // Loaded on each call instead of captured at startup. Without a stored phone the hook
        // yields no secret.
        auto phone = cursor_link::load_trust_store(cursor_link::program_trust_store_place());
        if (!phone) return std::nullopt;
        return phone->secret;
      },
      .apk_path = [] { return program_apk_path(); },
      .upload = std::move(upload),
      .spawn = std::move(spawn),
  };
  // Listens on every IPv4 interface; binding to loopback would shut the phone out.
  return LanUploadServer::start(std::move(state), std::move(hooks), "0.0.0.0", port);
}

void lan_upload_start(tovix::shell::Invocation call) {
  const auto server = serving(call);
  if (!server) return;
  auto uuid = tovix::Uuid::random_v4();
  if (!uuid) return (void)call.reply.reject_text(uuid.error().code);
  const std::string token = uuid->hyphenated();
  // Issued before the link is built, so the token is already registered when the reply shows it.
  server->state->issue(token);
  const Host host = local_host();
  const std::string bookmark = server_url(host, server->port, "/");
  // Only this link carries the token: with token abc it is the bookmark followed by "?t=abc".
  const std::string url = bookmark + "?t=" + token;
  auto svg = qr_svg(url);
  if (!svg) return (void)call.reply.reject_text(svg.error().code);
  nlohmann::ordered_json session;
  session["url"] = url;
  session["bookmarkUrl"] = bookmark;
  session["host"] = host.address;
  session["port"] = server->port;
  session["token"] = token;
  session["qrSvg"] = *svg;
  // count() drops the unit, so the constant must stay in seconds to match the key.
  session["expiresInSeconds"] = kTokenLifetime.count();
  session["reachable"] = host.reachable;
  answer(call, session);
}

void lan_upload_stop(tovix::shell::Invocation call) {
  auto args = read_args(call, State<LanUploadState>{"state"}, Arg<std::string>{"token"});
  if (!args) return;
  auto& [state, token] = *args;
  // Withdraws just the token named by the caller; the server itself is not stopped here.
  state->revoke(token);
  call.reply.resolve("null");
}

// Needs a running server but issues no token, so calling it leaves upload sessions alone.
void lan_app_install_info(tovix::shell::Invocation call) {
  const auto server = serving(call);
  if (!server) return;
  const Host host = local_host();
  const std::string url = server_url(host, server->port, "/app/tovix.apk");
  auto svg = qr_svg(url);
  if (!svg) return (void)call.reply.reject_text(svg.error().code);
  nlohmann::ordered_json info;
  info["url"] = url;
  info["host"] = host.address;
  info["port"] = server->port;
  info["qrSvg"] = *svg;
  info["version"] = std::string(kAppVersion);
  // A missing package is not an error: the link and QR code are still returned, with this flag
  // false.
  info["available"] = program_apk_path().has_value();
  info["reachable"] = host.reachable;
  answer(call, info);
}

void qr_code_svg(tovix::shell::Invocation call) {
  auto args = read_args(call, Arg<std::string>{"data"});
  if (!args) return;
  auto& [data] = *args;
  auto svg = qr_svg(data);
  if (!svg) return (void)call.reply.reject_text(svg.error().code);
  // Resolve takes JSON text, so the SVG is dumped as a quoted string: a="1" becomes "a=\"1\"".
  call.reply.resolve(nlohmann::json(*svg).dump());
}

}  // namespace tovix_lib::lan_upload

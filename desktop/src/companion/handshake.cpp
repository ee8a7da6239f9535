#include "companion/handshake.hpp"

#include <algorithm>

#include "companion/pairing.hpp"
#include "tovix/base/json.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/secret.hpp"

namespace tovix_lib::cursor_link {

namespace {

std::optional<std::string> unless_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

HelloReply reply_for(const CursorLinkState& state, std::string verdict) {
  return HelloReply{std::string(kBundledAppVersion),
                    state.services.desktop_version,
                    kProtocolVersion,
                    std::nullopt,
                    std::nullopt,
                    std::move(verdict)};
}

struct Standing {
  bool from_peer = false;
  bool from_left = false;  // from an address the peer moved away from
  bool token_valid = false;
};

Standing standing_of(CursorLinkState& state, std::string_view token, const PeerAddress& sender) {
  std::lock_guard lock(state.inner_lock);
  Standing standing;
  const auto& peer = state.inner.peer;
  standing.from_peer = peer && peer->addr == sender;
  standing.from_left = peer && std::ranges::find(peer->left, sender) != peer->left.end();
  standing.token_valid = pairing_code_valid(state.inner, token, sender, state.now());
  return standing;
}

std::optional<HelloReply> refuse_outdated(CursorLinkState& state, const AppHandshake& hello, std::string_view token,
                                          const PeerAddress& sender, const std::string& verdict) {
  {
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    inner.negotiation = Negotiation{hello.app_version, state.now(), verdict, hello.protocol};
    purge_expired_codes(inner, state.now());
    inner.pairing_codes.erase(std::string(token));  // an outdated app uses its code up
    if (inner.peer && inner.peer->addr == sender) inner.peer.reset();
  }
  state.emit_status({"incompatible", std::nullopt, verdict, unless_empty(hello.app_version), hello.protocol});
  return reply_for(state, verdict);
}

void remember(CursorLinkState& state, const AppHandshake& hello, std::string device_key, std::string secret,
              const std::string& peer_name) {
  // A write failure is not the phone's problem: it still gets its secret, which the next handshake re-reads. It is
  // logged, since the phone will not be recognised next time.
  auto saved = save_trust_store(state.services.trust_store,
                                TrustedDevice{std::move(device_key), std::move(secret), peer_name, hello.app_version,
                                              utc_now_rfc3339(*state.services.clock)});
  if (!saved)
    tovix::log::emit("tovix_lib::cursor_link::handshake", tovix::log::Level::warn,
                     "the trusted phone could not be saved", {{"error", error_text(saved.error())}});
}

// Links the sender, trusted with `secret`. The phone linked before, showing that secret from here, has moved and is
// followed. Another phone does not take a calibration run from a peer at another address: its handshake goes
// unanswered, so its app asks again, until the run ends or its phone falls silent.
std::optional<HelloReply> accept(CursorLinkState& state, const AppHandshake& hello, const PeerAddress& sender,
                                 const std::string& peer_name, std::string device_key, std::string secret) {
  std::optional<std::uint16_t> upload_port;
  {
    std::lock_guard lock(state.inner_lock);
    auto& inner = state.inner;
    const auto& before = inner.peer;
    const bool elsewhere = before && !(before->addr == sender);
    const bool same_phone = before && !before->secret.empty() && tovix::same_secret(before->secret, secret);
    if (elsewhere && !same_phone && inner.cal) return std::nullopt;
    std::vector<PeerAddress> left;
    if (same_phone) {
      left = before->left;
      if (elsewhere) left.push_back(before->addr);
      if (left.size() > kLeftAddressesKept) left.erase(left.begin());
    }
    inner.negotiation = Negotiation{hello.app_version, state.now(), "compatible", hello.protocol};
    inner.peer = CursorPeer{peer_name, state.now(), sender, secret, std::move(left)};
    inner.dropped.reset();
    inner.device.reset();
    inner.rotation.reset();
    upload_port = inner.upload_port;
  }
  remember(state, hello, std::move(device_key), secret, peer_name);
  HelloReply reply = reply_for(state, "compatible");
  reply.secret = std::move(secret);
  reply.upload_port = upload_port;
  state.emit_status({"connected", peer_name, "compatible", unless_empty(hello.app_version), hello.protocol});
  return reply;
}

}  // namespace

AppHandshake AppHandshake::from_text(std::string_view text) {
  auto read = tovix::json::from_text<AppHandshake>(text);
  if (read) return std::move(*read);
  AppHandshake unreadable;
  unreadable.app_version = std::string(text);
  return unreadable;
}

std::string HelloReply::to_json() const { return tovix::json::to_text(*this); }

std::optional<HelloReply> judge_hello(CursorLinkState& state, const AppHandshake& hello, std::string_view token,
                                      const PeerAddress& sender) {
  const std::string peer_name = hello.model.empty() ? "Phone" : hello.model;
  // The whole judgement, from reading the trusted phone to linking it and saying so, is one step against an unpair,
  // which would otherwise be undone by the write and the link of a handshake it overtook.
  std::lock_guard trust(state.trust_lock);
  const Standing standing = standing_of(state, token, sender);
  // Sent before the phone moved on: old news, whatever it says.
  if (standing.from_left) return std::nullopt;

  if (hello.protocol != kProtocolVersion) {
    const std::string verdict = hello.protocol < kProtocolVersion ? "appOutdated" : "desktopOutdated";
    bool answer = standing.from_peer || standing.token_valid;
    if (!answer && !hello.secret.empty()) {
      const auto trusted = load_trust_store(state.services.trust_store);
      answer = trusted && tovix::same_secret(trusted->secret, hello.secret);
    }
    if (!answer) {
      // The code was checked (a right one would have been answered and used up), so a wrong one was a guess.
      std::lock_guard lock(state.inner_lock);
      note_wrong_code(state.inner, token, sender, state.now());
      return std::nullopt;
    }
    return refuse_outdated(state, hello, token, sender, verdict);
  }

  const auto trusted = load_trust_store(state.services.trust_store);
  if (!hello.secret.empty()) {
    if (!trusted || !tovix::same_secret(trusted->secret, hello.secret)) return reply_for(state, "revoked");
    return accept(state, hello, sender, peer_name, trusted->device_key, trusted->secret);
  }

  if (!standing.token_valid) {
    std::lock_guard lock(state.inner_lock);
    note_wrong_code(state.inner, token, sender, state.now());
    return std::nullopt;
  }
  std::string secret;
  if (trusted && !hello.device_key.empty() && hello.device_key == trusted->device_key) {
    secret = trusted->secret;  // the same phone pairing again keeps its secret
  } else {
    auto fresh = random_token();
    if (!fresh) return std::nullopt;  // no random source: no weak secret either
    secret = std::move(*fresh);
  }
  return accept(state, hello, sender, peer_name, hello.device_key, std::move(secret));
}

}  // namespace tovix_lib::cursor_link

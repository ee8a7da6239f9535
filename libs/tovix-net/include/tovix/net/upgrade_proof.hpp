#pragma once
// A WebSocket client of our own proves itself in its upgrade request: among the subprotocols it offers is one that
// carries its token ("tovix-token." and the token). The server checks it before it accepts, so an upgrade without
// the right token is refused at once and never waits for a first message, and an upgrade with it never waits
// among strangers. The answer names the client's plain protocol (never the token):
//
//   Sec-WebSocket-Protocol: tovix, tovix-token.3f9c...        (the page's request)
//   Sec-WebSocket-Protocol: tovix                             (the answer)
//
// Tools that offer no token protocol keep the older form: the token as the first message.

#include <optional>
#include <string>
#include <string_view>

namespace tovix::net {

inline constexpr std::string_view kTokenProtocolPrefix = "tovix-token.";

struct UpgradeProof {
  enum class Kind {
    none,     // no token protocol offered: the token is to come as the first message
    proven,   // the offered token is the expected one
    refused,  // a token protocol was offered with another token
  };
  Kind kind = Kind::none;
  std::string answer_protocol;  // proven: the protocol the answer names (the first other one offered, or "")
};

// Judges the Sec-WebSocket-Protocol header text (comma-separated, possibly from several header lines joined)
// against `token`, in constant time for the token's bytes.
UpgradeProof check_upgrade_proof(std::string_view offered_protocols, std::string_view token);

}  // namespace tovix::net

#pragma once
// The judgement of a phone's HELLO: its protocol against ours, then its shared secret (the trusted phone) or its
// pairing code (a phone pairing now); what is stored, what "HI" answers and which status the page sees.
//
// Only a phone the link has reason to answer gets an answer: the linked peer, a phone with an open pairing code,
// or one presenting a shared secret (the trusted secret for an outdated protocol). Any other HELLO is ignored
// without a reply, a state change or an event, so the socket reflects nothing at strangers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "companion/link_state.hpp"
#include "tovix/base/json_record.hpp"

namespace tovix_lib::cursor_link {

struct AppHandshake {
  std::string app_version;
  std::uint32_t protocol = 0;
  std::string model;
  std::string platform;
  std::string device_key;
  std::string secret;

  static auto json_record() {
    using tovix::json::field;
    using H = AppHandshake;
    return tovix::json::record("AppHandshake", field("appVersion", &H::app_version).or_default(),
                               field("protocol", &H::protocol).or_default(), field("model", &H::model).or_default(),
                               field("platform", &H::platform).or_default(),
                               field("deviceKey", &H::device_key).or_default(),
                               field("secret", &H::secret).or_default())
        .accept_array();
  }

  // The rest of a HELLO; text that does not read is an app of that version speaking protocol 0.
  static AppHandshake from_text(std::string_view text);
};

struct HelloReply {
  std::string bundled_app_version;
  std::string desktop_version;
  std::uint32_t protocol = kProtocolVersion;
  std::optional<std::string> secret;
  std::optional<std::uint16_t> upload_port;
  std::string verdict;

  // Compact, members in sorted key order, those without a value left out.
  std::string to_json() const;

  static auto json_record() {
    using tovix::json::field;
    using R = HelloReply;
    return tovix::json::record("HelloReply", field("bundledAppVersion", &R::bundled_app_version),
                               field("desktopVersion", &R::desktop_version), field("protocol", &R::protocol),
                               field("secret", &R::secret).omit_if_none(),
                               field("uploadPort", &R::upload_port).omit_if_none(), field("verdict", &R::verdict));
  }
};

// Judges the handshake from `sender` presenting `token`, updates the state and the trust store, emits the status,
// and says what to answer after "HI " (none: stay silent).
std::optional<HelloReply> judge_hello(CursorLinkState& state, const AppHandshake& hello, std::string_view token,
                                      const PeerAddress& sender);

}  // namespace tovix_lib::cursor_link

/*
 * Issues pairing codes and decides whether a code is open to the sender presenting it. Issuing
 * draws random data first, then stores the code with its expiry under `inner_lock`; the two
 * functions that judge a code take `CursorLinkInner` directly and rely on the caller holding that
 * lock. Both purge before they look, so expiry is settled before any lookup or count. The counting
 * itself is left to `inner.senders`, whose verdict is turned here into a log line or the removal
 * of codes.
 */
#include "companion/pairing.hpp"

#include <array>

#include "tovix/base/crypto.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/base/log.hpp"
#include "tovix/base/uuid.hpp"

namespace tovix_lib::cursor_link {

tovix::Result<std::string> random_token() {
  auto id = tovix::Uuid::random_v4();
  if (!id) return std::unexpected(id.error());
  return id->simple();
}

tovix::Result<std::string> random_manual_code() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto drawn = tovix::crypto::random_bytes(bytes); !drawn) return std::unexpected(drawn.error());
  std::string code;
  // The alphabet has 32 characters, so the low five bits of a byte pick each one equally often:
  // 0x2a gives index 10, 'C'. A length above 16 would read past `bytes`.
  for (std::size_t i = 0; i < kManualCodeLength; ++i) code += kManualCodeAlphabet[bytes[i] & 0x1f];
  return code;
}

void store_pairing_code(CursorLinkState& state, const std::string& code) {
  std::lock_guard lock(state.inner_lock);
  const auto now = state.now();
  purge_expired_codes(state.inner, now);
  // A code drawn again while still stored gets the new expiry instead of keeping its old one.
  state.inner.pairing_codes.insert_or_assign(code, now + kPairingLifetime);
  state.inner.senders.new_window();
}

tovix::Result<std::string> issue_manual_code(CursorLinkState& state) {
  auto code = random_manual_code();
  if (code) store_pairing_code(state, *code);
  return code;
}

bool is_manual_code(std::string_view code) { return code.size() == kManualCodeLength; }

bool pairing_code_valid(CursorLinkInner& inner, std::string_view code, const PeerAddress& sender,
                        tovix::Clock::time_point now) {
  purge_expired_codes(inner, now);
  if (!inner.pairing_codes.contains(std::string(code))) return false;
  // Only manual codes depend on the sender's count. The code stays in the table, so asking does
  // not use it up.
  return !is_manual_code(code) || !inner.senders.manual_codes_refused(sender);
}

void note_wrong_code(CursorLinkInner& inner, std::string_view code, const PeerAddress& sender,
                     tovix::Clock::time_point now) {
  purge_expired_codes(inner, now);
  // With no code open there is nothing to guess, so a phone presenting an expired code is not
  // charged for it.
  if (code.empty() || inner.pairing_codes.empty()) return;
  constexpr const char* kTarget = "tovix_lib::cursor_link";
  switch (inner.senders.note_wrong_code(sender, now)) {
    case SenderLimits::WrongCode::counted:
    case SenderLimits::WrongCode::ignored:
      return;
    case SenderLimits::WrongCode::address_refused:
      tovix::log::emit(kTarget, tovix::log::Level::warn, "pairing: manual codes refused to a sender of wrong codes",
                       nlohmann::ordered_json{{"from", sender.text()}});
      return;
    case SenderLimits::WrongCode::manual_codes_withdrawn:
      // Selected by length alone, so 32-digit tokens stay in the table.
      std::erase_if(inner.pairing_codes, [](const auto& entry) { return is_manual_code(entry.first); });
      tovix::log::emit(kTarget, tovix::log::Level::warn,
                       "pairing: manual codes withdrawn after wrong codes from many senders; the QR code still pairs",
                       nlohmann::ordered_json{{"from", sender.text()}});
      return;
  }
}

std::string qr_payload(std::string_view host, std::uint16_t port, std::string_view token) {
  tovix::json::Writer w;
  w.begin_object();
  w.member("v", 1);
  w.member("host", host);
  w.member("port", port);
  w.member("token", token);
  w.end_object();
  return w.take();
}

}  // namespace tovix_lib::cursor_link

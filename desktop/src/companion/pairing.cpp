#include "companion/pairing.hpp"

#include <openssl/rand.h>

#include <array>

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
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
    return tovix::fail("random_failed", "random source failed");
  std::string code;
  for (std::size_t i = 0; i < 6; ++i) code += kManualCodeAlphabet[bytes[i] & 0x1f];
  return code;
}

void store_pairing_code(CursorLinkState& state, const std::string& code) {
  std::lock_guard lock(state.inner_lock);
  const auto now = state.now();
  purge_expired_codes(state.inner, now);
  state.inner.pairing_codes.insert_or_assign(code, now + kPairingLifetime);
  state.inner.wrong_pairing_attempts = 0;
}

tovix::Result<std::string> issue_manual_code(CursorLinkState& state) {
  auto code = random_manual_code();
  if (code) store_pairing_code(state, *code);
  return code;
}

bool pairing_code_valid(CursorLinkInner& inner, std::string_view code, tovix::Clock::time_point now) {
  purge_expired_codes(inner, now);
  return inner.pairing_codes.contains(std::string(code));
}

bool note_wrong_code(CursorLinkInner& inner, std::string_view code, tovix::Clock::time_point now) {
  purge_expired_codes(inner, now);
  if (code.empty() || inner.pairing_codes.empty()) return false;
  if (++inner.wrong_pairing_attempts < kWrongPairingAttemptLimit) return false;
  inner.pairing_codes.clear();
  inner.wrong_pairing_attempts = 0;
  tovix::log::emit("tovix_lib::cursor_link", tovix::log::Level::warn, "pairing window closed after wrong codes",
                   nlohmann::ordered_json{{"wrong_codes", kWrongPairingAttemptLimit}});
  return true;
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

/*
 * Collects serial bytes into lines and turns what the lines said into a probe status. feed hands
 * each complete line to classify, which only records what it saw, and result weighs those records
 * whenever it is asked.
 */
#include "device/esp32_probe_lines.hpp"

#include "tovix/base/ascii.hpp"

namespace tovix_lib {
namespace {

constexpr std::string_view kHandshakePrefix = "HANDSHAKE:tovix-";

using tovix::ascii::trim;

// An unsigned 32-bit decimal number: one optional "+", then digits only, no overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  // "+1" gives 1, while "+" alone and "++1" give nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 64-bit value cannot itself overflow on a long line.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

}  // namespace

void Esp32ProbeLines::feed(std::span<const std::uint8_t> bytes) {
  feed(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

void Esp32ProbeLines::feed(std::string_view bytes) {
  partial_.append(bytes);
  // Only the new bytes are searched: a board that never ends its line costs linear time, not quadratic.
  std::size_t start = 0;
  for (auto end = partial_.find('\n', searched_); end != std::string::npos; end = partial_.find('\n', start)) {
    classify(trim(std::string_view(partial_).substr(start, end - start)));
    start = end + 1;
  }
  // After "ab\ncd" the buffer keeps "cd" and searched_ becomes 2.
  partial_.erase(0, start);
  searched_ = partial_.size();
}

void Esp32ProbeLines::classify(std::string_view line) {
  if (line.starts_with(kHandshakePrefix)) {
    if (auto number = parse_u32(trim(line.substr(kHandshakePrefix.size())))) {
      fw_proto_ = number;
      handshake_seen_ = true;
    }
    // A handshake line with an unreadable number changes nothing; an earlier number stays.
    return;
  }
  if (line.find("HID ready") != std::string_view::npos || line.find("HID Connected") != std::string_view::npos) {
    hid_ready_ = true;
  } else if (line.find("Disconnected") != std::string_view::npos ||
             tovix::ascii::lower(line).find("hid waiting") != std::string::npos) {
    hid_not_ready_ = true;
  }
}

Esp32ProbeResult Esp32ProbeLines::result() const {
  // The handshake is judged first, then the protocol, then HID. A ready line outweighs a not-ready
  // one, and silence about HID counts as not ready.
  if (!handshake_seen_) return {"no_handshake", std::nullopt, 1};
  if (fw_proto_ != 1u) return {"proto_mismatch", fw_proto_, 1};
  return {hid_ready_ ? "ready" : "hid_not_ready", fw_proto_, 1};
}

}  // namespace tovix_lib

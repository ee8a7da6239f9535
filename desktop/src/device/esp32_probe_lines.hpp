#pragma once
// What the bridge board says on its serial line while it is probed: its handshake line
// ("HANDSHAKE:tovix-<protocol>") and whether its HID side is connected. The bytes are taken as they are read;
// a line ends at a line feed, and only complete lines count.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tovix_lib {

struct Esp32ProbeResult {
  std::string status;                     // "ready", "hid_not_ready", "no_handshake", "proto_mismatch"
  std::optional<std::uint32_t> fw_proto;  // the handshake's protocol number
  std::uint32_t expected_proto = 1;
  bool operator==(const Esp32ProbeResult&) const = default;
};

class Esp32ProbeLines {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  void feed(std::string_view bytes);

  // Both the handshake and the HID side's state have been seen.
  bool settled() const { return handshake_seen_ && (hid_ready_ || hid_not_ready_); }
  Esp32ProbeResult result() const;

 private:
  void classify(std::string_view line);

  std::string partial_;       // the unfinished line
  std::size_t searched_ = 0;  // bytes of partial_ known to hold no line feed
  bool handshake_seen_ = false;
  std::optional<std::uint32_t> fw_proto_;
  bool hid_ready_ = false;
  bool hid_not_ready_ = false;
};

}  // namespace tovix_lib

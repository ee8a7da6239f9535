#pragma once
// The HID stream's report frame, as the mapping window's page writes it: [0x4B, 1, kind 1..4, L, report of the
// kind's length]. Kept apart from the stream's socket code so that anything holding bytes can check a frame.

#include <cstdint>
#include <optional>
#include <span>

namespace tovix_lib::hid_session {

struct StreamFrame {
  std::uint16_t hid_id = 0;
  std::span<const std::uint8_t> report;  // points into the message
};

// The frame, or none when any header byte or the length is not the kind's.
std::optional<StreamFrame> decode_stream_frame(std::span<const std::uint8_t> message);

}  // namespace tovix_lib::hid_session

#pragma once
// The 8-byte pointer datagram to the phone: kind 1, flags (bit 0 visible, bit 1 tap flash), then the sequence
// number, x and y as little-endian 16-bit values. Built in place on every pointer move, so it stays allocation-free.

#include <array>
#include <cstdint>

namespace tovix_lib::cursor_link {

inline constexpr std::uint8_t kCursorPacketKind = 1;
inline constexpr std::uint8_t kCursorVisible = 1;
inline constexpr std::uint8_t kCursorTapFlash = 2;

using CursorPacket = std::array<std::uint8_t, 8>;

constexpr CursorPacket cursor_packet(std::uint8_t flags, std::uint16_t seq, std::uint16_t x, std::uint16_t y) {
  auto low = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xff); };
  auto high = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  return {kCursorPacketKind, flags, low(seq), high(seq), low(x), high(x), low(y), high(y)};
}

}  // namespace tovix_lib::cursor_link

/*
 * Checks one message against the fixed header and the table of kinds, then hands back its report
 * as a view, not a copy.
 */
#include "device/hid_stream_frame.hpp"

namespace tovix_lib::hid_session {
namespace {

constexpr std::uint8_t kFrameMagic = 0x4B;
constexpr std::uint8_t kFrameVersion = 1;
struct KindRow {
  std::uint8_t length;
  std::uint16_t hid_id;
};
constexpr KindRow kKinds[5] = {{0, 0}, {8, 1}, {5, 2}, {11, 3}, {5, 5}};  // by frame kind; 0 is no kind

}  // namespace

std::optional<StreamFrame> decode_stream_frame(std::span<const std::uint8_t> m) {
  // The size test comes first so the header reads stay in bounds; the kind's range is tested
  // before it indexes the table.
  if (m.size() < 4 || m[0] != kFrameMagic || m[1] != kFrameVersion || m.size() != std::size_t{m[3]} + 4u || m[2] < 1 ||
      m[2] > 4 || m[3] != kKinds[m[2]].length) {
    return std::nullopt;
  }
  return StreamFrame{kKinds[m[2]].hid_id, m.subspan(4)};
}

}  // namespace tovix_lib::hid_session

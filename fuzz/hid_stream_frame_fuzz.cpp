// The HID stream's frame decoder against the frame layout the page writes: [0x4B, 1, kind, length, report], where
// kind 1 is the keyboard (HID 1, 8 bytes), 2 the mouse (HID 2, 5), 3 the touch screen (HID 3, 11) and 4 the
// consumer keys (HID 5, 5). Exactly the frames of that layout decode, to their own report bytes.

#include <cstdint>
#include <span>

#include "fuzz_check.hpp"
#include "device/hid_stream_frame.hpp"

namespace {

struct Kind {
  std::uint16_t hid_id;
  std::size_t length;
};
constexpr Kind kPageKinds[] = {{1, 8}, {2, 5}, {3, 11}, {5, 5}};

bool is_page_frame(std::span<const std::uint8_t> m) {
  if (m.size() < 4 || m[0] != 0x4B || m[1] != 1 || m[2] < 1 || m[2] > 4) return false;
  const Kind kind = kPageKinds[m[2] - 1];
  return m[3] == kind.length && m.size() == 4 + kind.length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tovix::fuzz::check;
  const std::span<const std::uint8_t> message(data, size);
  const auto frame = tovix_lib::hid_session::decode_stream_frame(message);
  check(frame.has_value() == is_page_frame(message), "exactly the page's frames decode");
  if (!frame) return 0;
  const Kind kind = kPageKinds[data[2] - 1];
  check(frame->hid_id == kind.hid_id, "a frame goes to its kind's HID device");
  check(frame->report.data() == data + 4 && frame->report.size() == kind.length, "the report is the frame's tail");
  return 0;
}

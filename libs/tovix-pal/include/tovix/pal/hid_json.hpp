#pragma once
// Reading HID device kinds and input reports from command arguments, with the strict reader's errors:
// a kind is "keyboard", "mouse", "touch" or "pen" (or the object form {"pen": null}); a report is an
// array of exactly the kind's report length of integers 0 to 255.

#include <array>
#include <cstdint>

#include "tovix/base/json_read.hpp"
#include "tovix/pal/hid/keyboard.hpp"
#include "tovix/pal/hid/mouse.hpp"
#include "tovix/pal/hid/pen.hpp"
#include "tovix/pal/hid/touch.hpp"
#include "tovix/pal/hid_descriptors.hpp"

namespace tovix::pal {

// The bytes of one input report of a fixed length.
template <std::size_t N>
struct HidReport {
  std::array<std::uint8_t, N> bytes{};
  bool operator==(const HidReport&) const = default;
};

using KeyboardReport = HidReport<hid::keyboard::kReportLength>;
using MouseReport = HidReport<hid::mouse::kReportLength>;
using TouchReport = HidReport<hid::touch::kReportLength>;
using PenReport = HidReport<hid::pen::kReportLength>;

}  // namespace tovix::pal

namespace tovix::json {

template <>
struct ReadTraits<pal::HidDeviceKind> {
  static std::string expected() { return "enum HidDeviceKind"; }
  static Status read(const Value& v, const ReadContext& c, pal::HidDeviceKind& out);
};

template <std::size_t N>
struct ReadTraits<pal::HidReport<N>> {
  static std::string expected() { return "an array of length " + std::to_string(N); }
  static Status read(const Value& v, const ReadContext& c, pal::HidReport<N>& out) {
    if (!v.is_array()) return std::unexpected(c.invalid_type(v, expected()));
    if (v.items().size() != N) {
      return std::unexpected(c.error_at(detail::invalid_length(v.items().size(), expected()), v.end_offset()));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (auto st = read_into(v.items()[i], c, out.bytes[i]); !st) return st;
    }
    return {};
  }
};

}  // namespace tovix::json

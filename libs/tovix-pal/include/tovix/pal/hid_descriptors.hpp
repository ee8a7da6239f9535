#pragma once
// The four HID devices the phone sees, looked up by kind: their HID ids, report descriptors and report lengths,
// each stated once in its kind's file under hid/. The ids travel as the value of accessory requests and as one byte
// of bridge frames; id 4 is never used.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tovix::pal {

enum class HidDeviceKind { Keyboard, Mouse, Touch, Pen };

inline constexpr std::array<HidDeviceKind, 4> kHidDeviceKinds{HidDeviceKind::Keyboard, HidDeviceKind::Mouse,
                                                              HidDeviceKind::Touch, HidDeviceKind::Pen};

std::uint16_t hid_id(HidDeviceKind kind);
std::span<const std::uint8_t> report_descriptor(HidDeviceKind kind);
std::uint16_t report_descriptor_length(HidDeviceKind kind);
std::size_t input_report_length(HidDeviceKind kind);  // 8, 5, 11, 5
std::string_view json_name(HidDeviceKind kind);       // "keyboard"
std::string_view display_name(HidDeviceKind kind);    // "Keyboard"

// The boot keyboard, also what the HID keyboard test registers.
std::span<const std::uint8_t> hid_keyboard_report_descriptor();

}  // namespace tovix::pal

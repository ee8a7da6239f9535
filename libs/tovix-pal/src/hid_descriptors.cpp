/*
 * Looks up the HID id, report descriptor, input report length and names of a device kind in
 * constant tables, using the enum's numeric value as the index. The values come from the header of
 * each kind. A new kind needs an entry at its own position in every table, the name lists
 * included, before it may be passed to these functions.
 */
#include "tovix/pal/hid_descriptors.hpp"

#include "tovix/pal/hid/keyboard.hpp"
#include "tovix/pal/hid/mouse.hpp"
#include "tovix/pal/hid/pen.hpp"
#include "tovix/pal/hid/touch.hpp"

namespace tovix::pal {
namespace {

// The three tables below are indexed by the kind's position.
constexpr std::array<std::uint16_t, 4> kHidIds{hid::keyboard::kHidId, hid::mouse::kHidId, hid::touch::kHidId,
                                               hid::pen::kHidId};
// The descriptors differ in length, so spans let them share one table; they view the headers'
// arrays without copying them.
constexpr std::array<std::span<const std::uint8_t>, 4> kDescriptors{
    std::span<const std::uint8_t>(hid::keyboard::kReportDescriptor),
    std::span<const std::uint8_t>(hid::mouse::kReportDescriptor),
    std::span<const std::uint8_t>(hid::touch::kReportDescriptor),
    std::span<const std::uint8_t>(hid::pen::kReportDescriptor)};
constexpr std::array<std::size_t, 4> kReportLengths{hid::keyboard::kReportLength, hid::mouse::kReportLength,
                                                    hid::touch::kReportLength, hid::pen::kReportLength};

constexpr std::size_t position(HidDeviceKind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

std::uint16_t hid_id(HidDeviceKind kind) { return kHidIds[position(kind)]; }
std::span<const std::uint8_t> report_descriptor(HidDeviceKind kind) { return kDescriptors[position(kind)]; }
std::uint16_t report_descriptor_length(HidDeviceKind kind) {
  // The cast keeps the size only for descriptors of at most 65535 bytes.
  return static_cast<std::uint16_t>(kDescriptors[position(kind)].size());
}
std::size_t input_report_length(HidDeviceKind kind) { return kReportLengths[position(kind)]; }

// The JSON reader compares incoming text with these names exactly, so changing one also changes
// which input is accepted.
std::string_view json_name(HidDeviceKind kind) {
  constexpr std::array<std::string_view, 4> names{"keyboard", "mouse", "touch", "pen"};
  return names[position(kind)];
}

std::string_view display_name(HidDeviceKind kind) {
  constexpr std::array<std::string_view, 4> names{"Keyboard", "Mouse", "Touch", "Pen"};
  return names[position(kind)];
}

std::span<const std::uint8_t> hid_keyboard_report_descriptor() { return hid::keyboard::kReportDescriptor; }

}  // namespace tovix::pal

#pragma once
// The pen the phone sees. Its input report is 5 bytes: the tip and in-range bits, then X and Y as 16-bit
// little-endian fields over 0 to 32767. The descriptor has no Report ID items, so a report starts with its first
// field.

#include <cstddef>
#include <cstdint>

namespace tovix::pal::hid::pen {

inline constexpr std::uint16_t kHidId = 5;
inline constexpr std::size_t kReportLength = 5;

inline constexpr std::uint8_t kReportDescriptor[] = {
    0x05, 0x0D,        // Usage Page (Digitizer)
    0x09, 0x02,        // Usage (Pen)
    0xA1, 0x01,        // Collection (Application)
    0x09, 0x20,        //   Usage (Stylus)
    0xA1, 0x00,        //   Collection (Physical)
    0x09, 0x42,        //     Usage (Tip Switch)
    0x15, 0x00,        //     Logical Minimum (0)
    0x25, 0x01,        //     Logical Maximum (1)
    0x75, 0x01,        //     Report Size (1)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x02,        //     Input (Data, Variable, Absolute): byte 0 bit 0, the tip
    0x09, 0x32,        //     Usage (In Range)
    0x81, 0x02,        //     Input (Data, Variable, Absolute): byte 0 bit 1, in range
    0x75, 0x06,        //     Report Size (6)
    0x95, 0x01,        //     Report Count (1)
    0x81, 0x03,        //     Input (Constant): padding to a byte
    0x05, 0x01,        //     Usage Page (Generic Desktop)
    0x09, 0x30,        //     Usage (X)
    0x09, 0x31,        //     Usage (Y)
    0x15, 0x00,        //     Logical Minimum (0)
    0x26, 0xFF, 0x7F,  //     Logical Maximum (32767)
    0x75, 0x10,        //     Report Size (16)
    0x95, 0x02,        //     Report Count (2)
    0x81, 0x02,        //     Input (Data, Variable, Absolute): bytes 1 to 4, X and Y
    0xC0,              //   End Collection
    0xC0,              // End Collection
};

}  // namespace tovix::pal::hid::pen

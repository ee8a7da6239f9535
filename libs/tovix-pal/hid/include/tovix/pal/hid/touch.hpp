#pragma once
// The touch screen the phone sees: one contact per report. Its input report is 11 bytes: the tip bit, the contact
// index, X and Y as 32-bit little-endian fields over 0 to 32767, and the contact count. The descriptor has no
// Report ID items, so a report starts with its first field.

#include <cstddef>
#include <cstdint>

namespace tovix::pal::hid::touch {

inline constexpr std::uint16_t kHidId = 3;
inline constexpr std::size_t kReportLength = 11;

inline constexpr std::uint8_t kReportDescriptor[] = {
    0x05, 0x0D,                    // Usage Page (Digitizer)
    0x09, 0x04,                    // Usage (Touch Screen)
    0xA1, 0x01,                    // Collection (Application)
    0x09, 0x22,                    //   Usage (Finger)
    0xA1, 0x02,                    //   Collection (Logical)
    0x09, 0x42,                    //     Usage (Tip Switch)
    0x15, 0x00,                    //     Logical Minimum (0)
    0x25, 0x01,                    //     Logical Maximum (1)
    0x75, 0x01,                    //     Report Size (1)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute): byte 0 bit 0, the tip
    0x95, 0x07,                    //     Report Count (7)
    0x81, 0x03,                    //     Input (Constant): padding to a byte
    0x09, 0x51,                    //     Usage (Contact Identifier)
    0x75, 0x08,                    //     Report Size (8)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute): byte 1, the contact index
    0x05, 0x01,                    //     Usage Page (Generic Desktop)
    0x09, 0x30,                    //     Usage (X)
    0x15, 0x00,                    //     Logical Minimum (0)
    0x27, 0xFF, 0x7F, 0x00, 0x00,  //     Logical Maximum (32767)
    0x75, 0x20,                    //     Report Size (32)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute): bytes 2 to 5, X
    0x09, 0x31,                    //     Usage (Y)
    0x15, 0x00,                    //     Logical Minimum (0)
    0x27, 0xFF, 0x7F, 0x00, 0x00,  //     Logical Maximum (32767)
    0x75, 0x20,                    //     Report Size (32)
    0x95, 0x01,                    //     Report Count (1)
    0x81, 0x02,                    //     Input (Data, Variable, Absolute): bytes 6 to 9, Y
    0xC0,                          //   End Collection
    0x05, 0x0D,                    //   Usage Page (Digitizer)
    0x09, 0x54,                    //   Usage (Contact Count)
    0x25, 0x10,                    //   Logical Maximum (16)
    0x75, 0x08,                    //   Report Size (8)
    0x95, 0x01,                    //   Report Count (1)
    0x81, 0x02,                    //   Input (Data, Variable, Absolute): byte 10, the contact count
    0xC0,                          // End Collection
};

}  // namespace tovix::pal::hid::touch

#pragma once
// The USB devices attached to the PC: enumeration, classification, Android accessory checks and activation, and the serial ports that may lead to a bridge board.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib {

// The USB access layer's backend as start-up hands it on: it holds no state and makes no USB call when created.
struct LibusbBackend {};

}  // namespace tovix_lib

namespace tovix_lib::device {

// Command handlers.
void enumerate_devices(tovix::shell::Invocation call);
void activate_aoa(tovix::shell::Invocation call);
void test_hid_keyboard(tovix::shell::Invocation call);
void check_aoa_support(tovix::shell::Invocation call);
void hid_serial_ports(tovix::shell::Invocation call);
void esp32_probe(tovix::shell::Invocation call);

}  // namespace tovix_lib::device

#pragma once
// The bridge probe: pings the board on a serial port and reads what it says of itself and of its HID side.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "device/esp32_probe_lines.hpp"
#include "tovix/base/clock.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib {

// {"status","fwProto","expectedProto"}
std::string esp32_probe_json(const Esp32ProbeResult& result);

struct Esp32ProbeOptions {
  std::chrono::milliseconds deadline{6000};
  std::shared_ptr<const tovix::Clock> clock = tovix::shared_system_clock();
  // Called on the probing thread after each read that brought bytes, with what the lines tell so far; lets a test
  // act once the probe has seen something instead of guessing how long that takes.
  std::function<void(const Esp32ProbeResult& so_far)> on_read;
};

// Pings the board and reads its lines until it has both identified itself and told whether its HID side is
// connected, or the deadline passes. Fails with "serial_open_failed" when the port cannot be opened.
tovix::Result<Esp32ProbeResult> esp32_probe(std::string_view port, const Esp32ProbeOptions& options = {});

}  // namespace tovix_lib

/*
 * Asks the board on a serial port to identify itself and renders the answer as JSON. The probe
 * writes one PING line, then feeds the bytes it reads to an Esp32ProbeLines until that is settled,
 * a read fails or the deadline passes. In each of these cases it returns what the lines have told
 * so far, so once the port is open the caller gets a result and not an error.
 */
#include "device/bridge_probe.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "device/serial_port.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {
namespace {

constexpr const char* kBridgeProbeLogTarget = "tovix_lib::hid_transport";
constexpr std::chrono::milliseconds kProbeTimeout{100};

}  // namespace

std::string esp32_probe_json(const Esp32ProbeResult& result) {
  nlohmann::ordered_json out{{"status", result.status}};
  // The key is written even when no version was read, with null as its value.
  out["fwProto"] = result.fw_proto ? nlohmann::ordered_json(*result.fw_proto) : nlohmann::ordered_json(nullptr);
  out["expectedProto"] = result.expected_proto;
  return out.dump();
}

tovix::Result<Esp32ProbeResult> esp32_probe(std::string_view port, const Esp32ProbeOptions& options) {
  auto line = open_serial(port, kProbeTimeout);
  if (!line) return std::unexpected(std::move(line.error()));
  static constexpr std::uint8_t ping[] = {'P', 'I', 'N', 'G', '\n'};
  (void)line->write_all(ping);
  line->flush();

  const tovix::Clock& clock = *options.clock;
  // A negative deadline counts as zero.
  const auto deadline = tovix::saturating_deadline(
      clock.now(), static_cast<std::uint64_t>(std::max<std::int64_t>(0, options.deadline.count())));
  Esp32ProbeLines lines;
  std::array<std::uint8_t, 256> chunk{};
  while (clock.now() < deadline) {
    auto got = line->read_some(chunk);
    if (!got) {
      tovix::log::emit(kBridgeProbeLogTarget, tovix::log::Level::warn,
                       "esp32 probe read failed: " + tovix::os_error_text(got.error()), {{"port", port}});
      break;
    }
    // A read without bytes does not end the probe; the loop goes back to check the deadline.
    if (*got == 0) continue;
    lines.feed(std::span<const std::uint8_t>(chunk.data(), *got));
    if (options.on_read) options.on_read(lines.result());
    if (lines.settled()) break;
  }
  return lines.result();
}

}  // namespace tovix_lib

// The serial bridge probe's line reader: what it learns does not depend on how the bytes were cut into reads, and
// its verdict agrees with what it has seen.

#include <cstdint>
#include <span>

#include "device/esp32_probe_lines.hpp"
#include "fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using tovix::fuzz::check;
  if (size < 1) return 0;
  // The first byte chooses the read size; the rest is the line's bytes.
  const std::size_t chunk = data[0] % 17 + 1;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);

  tovix_lib::Esp32ProbeLines whole;
  whole.feed(bytes);
  tovix_lib::Esp32ProbeLines pieces;
  for (std::size_t at = 0; at < bytes.size(); at += chunk)
    pieces.feed(bytes.subspan(at, std::min(chunk, bytes.size() - at)));
  check(whole.result() == pieces.result() && whole.settled() == pieces.settled(), "the reads' sizes do not matter");

  const auto result = whole.result();
  check(result.expected_proto == 1, "the expected protocol is 1");
  check(result.fw_proto.has_value() == (result.status != "no_handshake"), "a protocol is known after a handshake");
  check(result.status != "proto_mismatch" || result.fw_proto != 1u, "a mismatch is another protocol");
  check(!whole.settled() || result.status != "no_handshake", "a settled probe has seen the handshake");
  return 0;
}

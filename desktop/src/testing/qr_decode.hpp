#pragma once
// Test support: the text a real decoder reads from a QR code drawn as SVG (rendered by rsvg-convert, read by
// zbarimg).

#include <filesystem>
#include <string>

namespace tovix_lib::testing {

// The decoded text without its final line break; empty, with a test failure recorded, when a tool fails.
std::string decode_qr_svg(const std::string& svg, const std::filesystem::path& dir);

}  // namespace tovix_lib::testing

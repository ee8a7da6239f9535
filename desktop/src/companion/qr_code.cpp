#include "companion/qr_code.hpp"

#include <vector>

#include <fmt/format.h>
#include <qrcodegen.hpp>

namespace tovix_lib {

tovix::Result<std::string> qr_svg(std::string_view text) {
  constexpr int kQuiet = 4;
  try {
    // The encoder picks numeric, alphanumeric or byte segments; a text holding a NUL goes as bytes whole.
    const std::string owned(text);
    const auto segments = owned.find('\0') == std::string::npos
                              ? qrcodegen::QrSegment::makeSegments(owned.c_str())
                              : std::vector{qrcodegen::QrSegment::makeBytes(
                                    std::vector<std::uint8_t>(text.begin(), text.end()))};
    // Level M exactly: the encoder would otherwise raise the level when the version has room to spare.
    const auto code = qrcodegen::QrCode::encodeSegments(segments, qrcodegen::QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    const int size = code.getSize();
    const int n = size + 2 * kQuiet;
    std::string svg = fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 {0} {0}" shape-rendering="crispEdges" width="100%" height="100%"><rect width="{0}" height="{0}" fill="#fff"/><g fill="#000">)",
        n);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (code.getModule(x, y))
          svg += fmt::format(R"(<rect x="{}" y="{}" width="1" height="1"/>)", x + kQuiet, y + kQuiet);
      }
    }
    svg += "</g></svg>";
    return svg;
  } catch (const std::exception&) {
    return tovix::fail("qr_encode_failed");  // qrcodegen throws data_too_long beyond version 40
  }
}

}  // namespace tovix_lib

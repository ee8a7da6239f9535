#pragma once
// A text's QR code drawn as SVG, for the pairing window and the LAN upload page: error correction M, the smallest
// version that holds the text, a quiet zone of four modules, one 1x1 rect per dark module, the view box in modules.

#include <string>
#include <string_view>

#include "tovix/base/error.hpp"

namespace tovix_lib {

// The SVG document on one line, or the error "qr_encode_failed" when the text does not fit version 40 at level M.
tovix::Result<std::string> qr_svg(std::string_view text);

}  // namespace tovix_lib

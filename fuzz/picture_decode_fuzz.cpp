// An uploaded base-map picture through the decoders (PNG, JPEG, WebP), with the pixel cap set low (see
// CMakeLists.txt): what passes the size check must decode within the fuzzer's memory and time limits. A decoded
// picture has the size it says, within the cap; a refusal has the decoders' code; a decoded picture survives the
// JPEG encoder and reads back at its size.

#include <cstdint>

#include "basemaps/jpeg_encode.hpp"
#include "basemaps/picture_decode.hpp"
#include "fuzz_check.hpp"

namespace basemaps = tovix_lib::basemaps;
using tovix::fuzz::check;

// The memory limit is on the whole process: a small quarantine keeps freed pictures from counting against the next
// input, so that the limit measures what one input takes.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto picture = basemaps::decode_flattened({data, size});
  if (!picture) {
    check(picture.error().code == "basemap_unreadable_image", "a refusal has the decoders' code");
    return 0;
  }
  const std::uint64_t pixels = std::uint64_t{picture->width} * picture->height;
  check(pixels > 0 && pixels <= basemaps::kMaxPixels, "a decoded picture is within the cap");
  check(picture->pixels.size() == pixels * 3, "a decoded picture holds three bytes a pixel");

  const auto jpeg = basemaps::encode_jpeg(*picture, 80);
  check(jpeg.has_value(), "a decoded picture encodes");
  const auto again = basemaps::decode_flattened({reinterpret_cast<const std::uint8_t*>(jpeg->data()), jpeg->size()});
  check(again && again->width == picture->width && again->height == picture->height,
        "the encoded picture reads back at its size");
  return 0;
}

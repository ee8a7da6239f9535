#pragma once
// Test support: real picture files made in memory with the codecs' own encoders, for the base-map tests and the
// bench.

#include <cstdint>
#include <string>
#include <vector>

namespace tovix_lib::testing {

// Pixels with `channels` samples each (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA), 8 or 16 bits per sample (16-bit
// samples big-endian, two bytes each), rows top to bottom.
struct RawPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 4;
  int bits = 8;
  std::vector<std::uint8_t> samples;
};

// A width x height RGBA picture of smooth colour with fine noise, like a photo; alpha 255 unless `alpha`.
RawPicture photo_like(std::uint32_t width, std::uint32_t height, bool alpha = false);

std::string encode_png(const RawPicture& picture, bool interlaced = false);
// RGB or grey 8-bit input only.
std::string encode_jpeg_file(const RawPicture& picture, int quality, bool progressive);
// Four-channel 8-bit ink values (C, M, Y, K; 255 = full ink), stored as YCCK or CMYK. `adobe`: with Adobe's
// marker and the inks inverted, as Photoshop writes them; otherwise (CMYK only) plain, without the marker.
enum class InkStorage { cmyk, ycck };
std::string encode_ink_jpeg(const RawPicture& inks, InkStorage storage, bool adobe);
// RGBA 8-bit input only.
std::string encode_webp(const RawPicture& picture, bool lossless);

// A PNG signature and header chunk claiming width x height RGBA, and no picture data.
std::string png_header_only(std::uint32_t width, std::uint32_t height);

}  // namespace tovix_lib::testing

#pragma once
// Decoding an uploaded picture (PNG, JPEG or WebP, recognised by its bytes) into 8-bit RGB with any transparency
// flattened onto white: grey fills all three channels, 16-bit samples are scaled to 0..255, CMYK and YCCK JPEGs
// (Adobe's inverted ones too) become RGB, and each channel c of a pixel with alpha a becomes
// (c * a + 255 * (255 - a)) / 255, rounded down.
//
// The picture's size is read from its header first: a picture of more than kMaxPixels is refused before any pixel
// is decoded, so a small file that claims a huge picture cannot make us allocate for it.

#include <cstdint>
#include <span>
#include <vector>

#include "tovix/base/error.hpp"

namespace tovix_lib::basemaps {

// Enough for a 50-megapixel camera (8160 x 6120); the flattened copy then takes at most 192 MiB. The fuzz build sets
// a small cap, so that it looks for pictures that pass the check and still cost too much.
#ifndef TOVIX_PICTURE_MAX_PIXELS
#define TOVIX_PICTURE_MAX_PIXELS 64'000'000
#endif
inline constexpr std::uint64_t kMaxPixels = TOVIX_PICTURE_MAX_PIXELS;
// A progressive JPEG may have a great many scans, each one a full pass over the picture; real ones have about ten.
inline constexpr int kMaxJpegScans = 500;

struct RgbPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3, rows top to bottom
};

// Fails with "basemap_unreadable_image" and the decoder's text: an unknown or unsupported format, corrupt or cut
// data, or a picture above the pixel limit.
tovix::Result<RgbPicture> decode_flattened(std::span<const std::uint8_t> bytes);

// One channel value over white.
constexpr std::uint8_t over_white(std::uint32_t channel, std::uint32_t alpha) {
  return static_cast<std::uint8_t>((channel * alpha + 255 * (255 - alpha)) / 255);
}

}  // namespace tovix_lib::basemaps

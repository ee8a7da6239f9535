/*
 * Sniffs the image type from the bytes and hands them to the matching parser, which pulls width
 * and height out of the header. PNG is read at fixed offsets, JPEG is walked segment by segment,
 * and WebP is left to libwebp. The parsers hold no state and answer none when the bytes they need
 * are not there.
 */
#include "basemaps/picture_size.hpp"

#include <webp/decode.h>

#include "basemaps/image_type.hpp"

namespace tovix_lib::basemaps {
namespace {

// Big-endian, without a bounds check: callers test the size first. Bytes 01 2C give 300.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint32_t{b[at]} << 8 | b[at + 1]; }
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }

// IHDR comes first in a PNG: 8 signature bytes, 4 of length and 4 of type put the width at 16 and
// the height at 20, hence 24 bytes.
std::optional<PictureSize> png_size(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 24) return std::nullopt;
  return PictureSize{be32(bytes, 16), be32(bytes, 20)};
}

// The first start-of-frame segment: SOF0..SOF15 but for DHT (C4), JPG (C8) and DAC (CC).
std::optional<PictureSize> jpeg_size(std::span<const std::uint8_t> bytes) {
  // Starts past the two-byte start-of-image marker.
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (bytes[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = bytes[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // segments without a length
      at += 2;
      continue;
    }
    const std::size_t length = be16(bytes, at + 2);
    // The length counts its own two bytes, so a smaller one is malformed.
    if (length < 2) return std::nullopt;
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > bytes.size()) return std::nullopt;
      // After marker, length and one precision byte, the height precedes the width.
      return PictureSize{be16(bytes, at + 7), be16(bytes, at + 5)};
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data or the end before any frame
    at += 2 + length;
  }
  return std::nullopt;
}

std::optional<PictureSize> webp_size(std::span<const std::uint8_t> bytes) {
  int width = 0;
  int height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height) || width <= 0 || height <= 0) return std::nullopt;
  return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

std::optional<PictureSize> claimed_picture_size(std::span<const std::uint8_t> bytes) {
  const auto type = sniff_image_type(bytes);
  if (!type) return std::nullopt;
  switch (*type) {
    case ImageType::png:
      return png_size(bytes);
    case ImageType::webp:
      return webp_size(bytes);
    case ImageType::jpeg:
      return jpeg_size(bytes);
  }
  return std::nullopt;
}

}  // namespace tovix_lib::basemaps

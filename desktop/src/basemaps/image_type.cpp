/*
 * Recognises a picture's type by comparing its first bytes with fixed signatures, and turns the
 * type into its MIME name.
 */
#include "basemaps/image_type.hpp"

#include <algorithm>
#include <array>

#include "tovix/base/encoding.hpp"

namespace tovix_lib::basemaps {

std::optional<ImageType> sniff_image_type(std::span<const std::uint8_t> bytes) {
  constexpr std::array<std::uint8_t, 3> jpeg{0xFF, 0xD8, 0xFF};
  constexpr std::array<std::uint8_t, 8> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  const auto starts_with = [&](std::span<const std::uint8_t> prefix, std::size_t at = 0) {
    // The size is tested first, so input shorter than the signature is no match and is never read
    // past its end.
    return bytes.size() >= at + prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin() + at);
  };
  if (starts_with(jpeg)) return ImageType::jpeg;
  if (starts_with(png)) return ImageType::png;
  // Twelve bytes are the offset 8 plus the four of "WEBP"; "RIFF" alone also starts other formats,
  // such as WAV.
  if (bytes.size() >= 12 && starts_with(tovix::as_bytes("RIFF")) && starts_with(tovix::as_bytes("WEBP"), 8))
    return ImageType::webp;
  return std::nullopt;
}

std::optional<ImageType> sniff_image_type(std::string_view bytes) { return sniff_image_type(tovix::as_bytes(bytes)); }

std::string_view mime_type(ImageType type) {
  switch (type) {
    case ImageType::jpeg:
      return "image/jpeg";
    case ImageType::png:
      return "image/png";
    case ImageType::webp:
      return "image/webp";
  }
  return "image/jpeg";
}

}  // namespace tovix_lib::basemaps

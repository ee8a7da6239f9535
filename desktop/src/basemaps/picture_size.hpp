#pragma once
// The size a picture file claims in its header (PNG, JPEG or WebP), read without decoding anything: what a decode
// of it will allocate is known before it starts.

#include <cstdint>
#include <optional>
#include <span>

namespace tovix_lib::basemaps {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// None when the format is not recognised or its header cannot be found.
std::optional<PictureSize> claimed_picture_size(std::span<const std::uint8_t> bytes);

}  // namespace tovix_lib::basemaps

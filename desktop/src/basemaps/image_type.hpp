#pragma once
// The three picture kinds that base maps and cached images come in, told apart by their first bytes.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovix_lib::basemaps {

enum class ImageType { jpeg, png, webp };

// JPEG by FF D8 FF, PNG by its eight-byte signature, WebP by "RIFF" and "WEBP" at bytes 8 to 11; else none.
std::optional<ImageType> sniff_image_type(std::span<const std::uint8_t> bytes);
std::optional<ImageType> sniff_image_type(std::string_view bytes);

// "image/jpeg", "image/png", "image/webp".
std::string_view mime_type(ImageType type);

}  // namespace tovix_lib::basemaps

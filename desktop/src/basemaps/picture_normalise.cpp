/*
 * Waits for a share of the decode budget, decodes the picture once, then encodes it at falling
 * qualities until a file fits.
 */
#include "basemaps/picture_normalise.hpp"

#include "basemaps/jpeg_encode.hpp"
#include "basemaps/picture_decode.hpp"

namespace tovix_lib::basemaps {

tovix::Result<NormalisedPicture> normalise_picture(std::span<const std::uint8_t> bytes, std::size_t limit,
                                                   DecodeBudget& budget) {
  // The share is a named local so that it lasts through the decoding and the encodes, while the
  // pixels are in memory.
  const auto share = budget.reserve(decode_peak_bytes(claimed_picture_size(bytes)), kDecodePatience);
  if (!share) return tovix::fail("basemap_too_large", "the picture decoder stayed busy with other pictures");
  auto picture = decode_flattened(bytes);
  if (!picture) return std::unexpected(std::move(picture.error()));
  for (const int quality : kQualityLadder) {
    auto jpeg = encode_jpeg(*picture, quality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    // The ladder runs from 82 down, so the first file that fits has the best quality.
    if (jpeg->size() <= limit) return NormalisedPicture{std::move(*jpeg), picture->width, picture->height, quality};
  }
  return tovix::fail("basemap_too_large");
}

}  // namespace tovix_lib::basemaps

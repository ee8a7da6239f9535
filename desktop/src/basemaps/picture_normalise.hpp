#pragma once
// Turning any accepted picture into the one JPEG a base map is uploaded as: decoded, flattened onto white, and
// encoded at the highest quality of the ladder whose file fits under the size limit. The picture is never resized.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "basemaps/decode_budget.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::basemaps {

inline constexpr std::array<int, 4> kQualityLadder{82, 76, 68, 60};
inline constexpr std::size_t kMaxUploadBytes = 8 * 1024 * 1024;  // a file of exactly this size fits

struct NormalisedPicture {
  std::string jpeg;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int quality = 0;
};

// How long a normalisation waits for its share of the decode budget.
inline constexpr std::chrono::milliseconds kDecodePatience{120'000};

// Fails with the decoder's or encoder's "basemap_unreadable_image", or "basemap_too_large" when even the last rung
// gives a longer file than `limit` (or the decode budget stayed taken for all of `kDecodePatience`). The picture is
// decoded once and encoded at most once per rung, while its share of `budget` is held.
tovix::Result<NormalisedPicture> normalise_picture(std::span<const std::uint8_t> bytes,
                                                   std::size_t limit = kMaxUploadBytes,
                                                   DecodeBudget& budget = DecodeBudget::shared());

}  // namespace tovix_lib::basemaps

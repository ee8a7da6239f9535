#pragma once
// Encoding an RGB picture as a baseline JPEG (JFIF) with libjpeg-turbo.

#include <string>

#include "basemaps/picture_decode.hpp"
#include "tovix/base/error.hpp"

namespace tovix_lib::basemaps {

// `quality` on the usual 1..100 scale. Fails with "basemap_unreadable_image" and the encoder's text, for example
// for a side longer than the format's 65500 pixels.
tovix::Result<std::string> encode_jpeg(const RgbPicture& picture, int quality);

}  // namespace tovix_lib::basemaps

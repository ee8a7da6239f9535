#pragma once
// A picture file becoming a base map in the cloud: the local checks (not empty, an accepted extension), the
// normalisation to one JPEG, the name and source the service is told, then the upload's three exchanges. Used by
// the basemap_upload command and by the phone upload server.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tovix/core/api/basemaps.hpp"
#include "tovix/core/api/client.hpp"

namespace tovix_lib::basemaps {

// Blocks for the normalisation and the exchanges. Local failures: "basemap_empty_file", "basemap_unsupported_type",
// "basemap_unreadable_image", "basemap_too_large"; cloud failures as the client returns them.
tovix::api::ApiResult<tovix::api::BaseMapDetail> upload_basemap(tovix::api::ApiClient& client,
                                                                std::span<const std::uint8_t> bytes,
                                                                std::string_view filename, std::string_view source,
                                                                std::string_view language);

// True when the text after the name's last "." is jpeg, jpg, png or webp in any ASCII case.
bool accepted_extension(std::string_view filename);
// The name the service is told: the last path part's stem, trimmed, with ".jpg"; "basemap.jpg" when none is left.
std::string upload_filename(std::string_view filename);
// The source as sent: one of the known names exactly, else "desktop_file".
std::string_view upload_source(std::string_view source);

}  // namespace tovix_lib::basemaps

#pragma once
// Base maps in the cloud and their local image cache.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::basemaps {

// Command handlers.
void basemaps_list(tovix::shell::Invocation call);
void basemap_upload(tovix::shell::Invocation call);
void basemap_download_url(tovix::shell::Invocation call);
void basemap_thumbnail_url(tovix::shell::Invocation call);
void basemap_cached_image(tovix::shell::Invocation call);
void basemap_delete(tovix::shell::Invocation call);

}  // namespace tovix_lib::basemaps

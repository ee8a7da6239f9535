#pragma once
// The local cache of images fetched from remote addresses.

#include "tovix/shell/invocation.hpp"

namespace tovix_lib::remote_images {

// Command handlers.
void remote_image_cached(tovix::shell::Invocation call);

}  // namespace tovix_lib::remote_images

#include "basemaps/remote_images.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::remote_images {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void remote_image_cached(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::remote_images

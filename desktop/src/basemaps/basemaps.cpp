#include "basemaps/basemaps.hpp"

#include <nlohmann/json.hpp>

#include "app/command_args.hpp"
#include "app/dispatch.hpp"

namespace tovix_lib::basemaps {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void basemaps_list(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void basemap_upload(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void basemap_download_url(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void basemap_thumbnail_url(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void basemap_cached_image(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

void basemap_delete(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::basemaps

#include "app_update.hpp"

#include <nlohmann/json.hpp>

#include "command_args.hpp"
#include "dispatch.hpp"
#include "session.hpp"

namespace tovix_lib::app_update {

// Not built yet: each handler reads its arguments, then answers "not_implemented".
void app_update_check(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<session::LanguageArgs>{"args"})) return;
  reject_not_implemented(call);
}

void app_update_download(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::app_update

#include "account/app_update.hpp"

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "app/command_args.hpp"
#include "app/dispatch.hpp"
#include "account/session.hpp"

namespace tovix_lib::app_update {

// Null when nothing is offered, else the offer in its member order.
void app_update_check(tovix::shell::Invocation call) {
  auto args = read_args(call, State<AppState>{"state"}, Arg<session::LanguageArgs>{"args"});
  if (!args) return;
  auto& [app, language] = *args;
  session::run_cloud_call(std::move(call), [api = app->api, language = std::move(language.language)] {
    return session::written(api->check_app_update(language));
  });
}

// Not built yet: reads its arguments, then answers "not_implemented".
void app_update_download(tovix::shell::Invocation call) {
  if (!read_args(call, Arg<nlohmann::json>{"args"})) return;
  reject_not_implemented(call);
}

}  // namespace tovix_lib::app_update

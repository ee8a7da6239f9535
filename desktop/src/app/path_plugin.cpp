/*
 * Answers the page's question for the application data folder, looking the environment up anew
 * through the captured `env` on each call.
 */
#include "app/path_plugin.hpp"

#include "tovix/base/json_write.hpp"

namespace tovix_lib {

tovix::shell::Plugin make_path_plugin(EnvLookup env) {
  return tovix::shell::Plugin{"path",
                              [env = std::move(env)](std::string_view command, tovix::shell::Invocation&& call) {
                                // Returning false leaves the call unanswered and marks the command
                                // as not handled; true is returned once a reply has been given.
                                if (command != "app_data_dir") return false;
                                const auto dir = app_data_dir(env);
                                if (!dir) {
                                  call.reply.reject_text("app_data_unavailable");
                                } else {
                                  call.reply.resolve(tovix::json::to_text(dir->string()));
                                }
                                return true;
                              }};
}

}  // namespace tovix_lib

/*
 * Names the engine commands that run on arrival and those that later arrivals wait for, gives both
 * filters to the shell, and turns handler outcomes into replies.
 */
#include "app/dispatch.hpp"

#include "command/command_error.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

bool runs_on_arrival(std::string_view command) {
  return command == "runtime_engine_key" || command == "runtime_engine_wheel" || command == "runtime_engine_release" ||
         command == "runtime_engine_cursor_tap" || command == "runtime_engine_cursor_pos" ||
         command == "runtime_engine_pen_shown";
}

bool arrivals_wait_for(std::string_view command) {
  // Leaving out the on-arrival names keeps the two groups apart: runtime_engine_load matches here,
  // runtime_engine_key does not.
  return command.starts_with("runtime_engine_") && !runs_on_arrival(command);
}

void route_arrivals(tovix::shell::Shell& shell) {
  shell.run_on_arrival(runs_on_arrival);
  shell.arrivals_wait_for(arrivals_wait_for);
}

void reject_not_implemented(tovix::shell::Invocation& call) { reject(call.reply, tovix::Error{"not_implemented", {}}); }

void resolve_invoke_json(tovix::shell::Reply& reply, std::expected<nlohmann::json, nlohmann::json> outcome) {
  if (outcome) {
    reply.resolve(outcome->dump());
  } else {
    reply.reject(outcome.error());
  }
}

}  // namespace tovix_lib

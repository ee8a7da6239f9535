#pragma once
// The dispatch of the page's named commands. The table holds each of the 117 command names with where its handler
// runs and the handler itself; a handler reads its own arguments (command_args.hpp) and answers exactly once.
//
// Adding a command's real behaviour: replace the body of its handler in the module that owns it; the row here
// stays. A new command needs a row in command_table.cpp.

#include <expected>
#include <span>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovix/shell/invocation.hpp"

namespace tovix::shell {
class Shell;
}

namespace tovix_lib {

enum class CommandKind {
  sync,            // runs on the event loop (or on arrival, see runs_on_arrival) and has answered when it returns
  async,           // runs as a task on the runtime's task pool
  async_blocking,  // as async; its slow part goes to the blocking pool (session::run_cloud_call)
};

using CommandHandler = void (*)(tovix::shell::Invocation call);

struct CommandRow {
  std::string_view name;
  CommandKind kind;
  CommandHandler handler;
};

// Every row, in the order of the owning subsystems.
std::span<const CommandRow> command_table();

// The row whose name equals `name` byte for byte, or nullptr. No trimming, no case folding, no prefixes.
const CommandRow* find_command(std::string_view name);

// Hands the invocation to its command's handler: at once for sync commands, as a task otherwise. False (and the
// invocation dropped unanswered) when the name is not in the table; the shell then answers "Command X not found".
bool dispatch_command(tovix::shell::Invocation&& call);

// The command handler given to the shell.
bool invoke_handler(tovix::shell::Invocation&& call);

// The engine's input commands (key, wheel, release, cursor tap and position, pen): sync commands that the shell
// hands over on its socket thread as they arrive, a thread hop nearer to the phone. Their handlers only queue a
// command for the engine thread.
bool runs_on_arrival(std::string_view command);
// The engine's other commands (start, stop, load, orientation, transform, trails), which run on the loop: the input
// a page sends after one of them waits for it, so that the engine gets the page's commands in the page's order.
bool arrivals_wait_for(std::string_view command);
// Gives the shell both filters above.
void route_arrivals(tovix::shell::Shell& shell);

// Rejects with "not_implemented": the command's subsystem is not built yet.
void reject_not_implemented(tovix::shell::Invocation& call);

// Answers with an outcome held as JSON values: success resolves with the compact text, failure rejects with the
// value unchanged.
void resolve_invoke_json(tovix::shell::Reply& reply, std::expected<nlohmann::json, nlohmann::json> outcome);

}  // namespace tovix_lib

#pragma once
// Shell plug-ins: commands named "plugin:<name>|<command>" go to the plug-in <name> and never reach the
// application's command handler. A plug-in command runs on the event loop, answers through the invocation's reply,
// and is allowed only for windows whose capability grants "<name>:default" or "<name>:allow-<command>" (with '_'
// written as '-', e.g. "opener:allow-open-url").

#include <functional>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/shell/invocation.hpp"

namespace tovix::shell {

struct Plugin {
  std::string name;
  // `command` is the part after "plugin:<name>|". Returns false for a command the plug-in does not know.
  std::function<bool(std::string_view command, Invocation&& call)> handle;
};

// Opens a URL or a path with the system's default handler.
using OpenTarget = std::function<Result<void>(const std::string& target)>;

// Runs `xdg-open TARGET` as a child process (argument vector, no shell) and reaps it in the background.
Result<void> xdg_open(const std::string& target);

// The plug-in "opener": "open_url" {url} for the schemes http, https, mailto and tel; "open_path" {path} and
// "reveal_item_in_dir" {path} for absolute paths. Each resolves with null or rejects with a JSON string.
Plugin make_opener_plugin(OpenTarget open);

}  // namespace tovix::shell

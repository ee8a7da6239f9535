/*
 * Lets pages open web addresses and files through a plugin whose actual opening is done by a
 * function passed in; xdg_open starts the desktop's opener. The handler checks the argument first,
 * calls that function only with an accepted target, and replies with null or an error text. It
 * returns true for its own commands even when it refuses them, and false, without a reply, for
 * others.
 */
#include <array>

#include <nlohmann/json.hpp>

#include "tovix/platform/spawn.hpp"
#include "tovix/shell/plugin.hpp"

namespace tovix::shell {
namespace {

bool allowed_url(const std::string& url) {
  static constexpr std::array<std::string_view, 4> schemes{"http:", "https:", "mailto:", "tel:"};
  for (auto scheme : schemes)
    if (url.size() > scheme.size() && url.compare(0, scheme.size(), scheme) == 0) return true;
  return false;
}

// The string member `key` of the call's arguments, or empty.
std::string string_arg(const Invocation& call, const char* key) {
  const json::Value* value = call.args.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

void answer(Invocation& call, const Result<void>& outcome) {
  if (outcome) {
    call.reply.resolve("null");
  } else {
    call.reply.reject_text(outcome.error().code + ": " + outcome.error().message);
  }
}

}  // namespace

// Success means only that xdg-open was started; how it ends is not reported to the caller.
Result<void> xdg_open(const std::string& target) {
  // "--" would be taken as a file name by xdg-open; a leading '-' is refused by the callers instead.
  auto spawned = platform::spawn(
      {.argv = {"xdg-open", target}, .search_path = true, .priority = platform::ChildPriority::ordinary});
  if (!spawned) return fail(spawned.error().code, "xdg-open: " + spawned.error().message);
  // Nobody waits for the opener: a thread reaps it when it ends.
  platform::reap_in_background(spawned->pid);
  return {};
}

Plugin make_opener_plugin(OpenTarget open) {
  return Plugin{"opener", [open = std::move(open)](std::string_view command, Invocation&& call) {
                  if (command == "open_url") {
                    std::string url = string_arg(call, "url");
                    if (!allowed_url(url)) {
                      call.reply.reject_text("opener_url_not_allowed");
                    } else {
                      answer(call, open(url));
                    }
                    return true;
                  }
                  if (command == "open_path" || command == "reveal_item_in_dir") {
                    std::string path = string_arg(call, "path");
                    // Requiring a leading slash demands an absolute path and also keeps out a
                    // value such as "-x", which xdg-open would read as an option. The empty test
                    // comes first because front() needs a character.
                    if (path.empty() || path.front() != '/') {
                      call.reply.reject_text("opener_path_not_allowed");
                      return true;
                    }
                    if (command == "reveal_item_in_dir") {
                      // The folder is opened, not the item: "/a/b.log" becomes "/a". For "/b" the
                      // slash is at 0 and the cut would leave nothing, so "/" is used. A slash is
                      // always found, as the path starts with one.
                      auto slash = path.find_last_of('/');
                      path = slash == 0 ? "/" : path.substr(0, slash);
                    }
                    answer(call, open(path));
                    return true;
                  }
                  return false;
                }};
}

}  // namespace tovix::shell

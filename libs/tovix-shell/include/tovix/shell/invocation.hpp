#pragma once
// One call of a named command from a page: what was asked, by which window, and the way back to the page's promise.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tovix/base/json_value.hpp"

namespace tovix::shell {

class Shell;

// The answer channel of one invocation. Copies share one answer: the first resolve or reject wins, later ones
// return false and send nothing. Safe to answer from any thread. When the last copy goes away unanswered the
// page's promise is rejected with "Command <name> was dropped without an answer", so a page never waits forever.
class Reply {
 public:
  struct State;

  Reply() = default;
  explicit Reply(std::shared_ptr<State> state);

  // `json_text` is embedded in the reply message as it stands (never re-parsed into another key order). Text that
  // is not one valid JSON value is not sent: the call is rejected with "invalid result json" instead.
  bool resolve(std::string json_text);
  bool reject(const nlohmann::json& error);
  // Rejects with a JSON string.
  bool reject_text(std::string_view message);

  bool answered() const;
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;    // as the page wrote it, compared byte for byte
  std::string args_text;  // the "args" member exactly as the page sent it ("{}" when absent)
  // The same, parsed once by the strict reader: member order and duplicates kept, offsets into `args_text`,
  // nested no deeper than the reader's limit.
  json::Value args = json::Value::object({});
  std::string window_label;  // the calling window
  Shell* shell = nullptr;    // the application: managed states, windows, events, runtime
  Reply reply;
};

}  // namespace tovix::shell

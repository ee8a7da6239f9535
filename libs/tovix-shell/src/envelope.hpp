#pragma once
// The page socket's message envelope. Page to shell: {"id","cmd","args"} commands, {"id","window",…} window
// operations, {"emitTo","event","payload"} page-to-page events. Shell to page: replies {"id","ok","result"|"error"},
// events {"event","payload"} and window directives {"window",…}. Result and payload texts are spliced in as they
// stand, so their member order survives.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tovix/base/error.hpp"
#include "tovix/base/json_value.hpp"

namespace tovix::shell {

// Whether `text` is one JSON value, nothing but white space around it.
bool valid_json(std::string_view text);

// The members of one top-level JSON object, each with the exact text of its value, in time linear in the text's
// size. Every value is checked to be valid JSON; more than `max_members` members, a duplicated key, a NUL byte,
// trailing text or anything but an object fails with "invalid_message". The value under `parsed_key`, the one
// the caller reads, is parsed by the strict reader instead of only checked, so it is read once; a value nested
// deeper than that reader goes is only checked and left unparsed, for the caller to refuse.
struct Member {
  std::string key;
  std::string_view value;
  std::size_t depth = 0;              // how deeply the value nests arrays and objects, 0 for a scalar
  std::optional<json::Value> parsed;  // the value under `parsed_key`, offsets counted from the start of `value`
};
// A message of the envelope has at most four members; a few unknown ones are passed over.
inline constexpr std::size_t max_members = 16;
Result<std::vector<Member>> split_object(std::string_view text, std::string_view parsed_key = {});

// The text of `key` among `members`, or an empty view.
std::string_view member(const std::vector<Member>& members, std::string_view key);

std::string reply_message(std::uint64_t id, bool ok, std::string_view json_text);
std::string event_message(std::string_view event, std::string_view payload_json);

// Event names: "tovix://" topics and the like: letters, digits and - _ / : . only, 1 to 128 bytes.
bool valid_event_name(std::string_view name);
// Window labels: letters, digits, - and _, 1 to 64 bytes.
bool valid_label(std::string_view label);

}  // namespace tovix::shell

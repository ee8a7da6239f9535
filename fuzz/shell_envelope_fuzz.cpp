// The shell's message splitter against the strict reader: it takes a message exactly when the message is one JSON
// object without repeated keys, and hands out each member's value text unchanged.

#include <cstdint>
#include <set>
#include <string>

#include "envelope.hpp"
#include "fuzz_check.hpp"
#include "tovix/base/json.hpp"

namespace {

using tovix::fuzz::check;
namespace json = tovix::json;

bool has_repeated_key(const json::Value& object) {
  std::set<std::string_view> keys;
  // insert reports false for a key already in the set, so {"a":1,"a":2} returns true at the second
  // member.
  for (const auto& m : object.members())
    if (!keys.insert(m.key).second) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = tovix::fuzz::text_of(data, size);
  const auto split = tovix::shell::split_object(text);
  const auto tree = json::parse(text);

  if (split) {
    // The one disagreement allowed: the strict reader stops at its nesting limit, where the
    // splitter may still take the message.
    check(tree.has_value() || tree.error().description == "recursion limit exceeded", "a split message is valid JSON");
    for (const auto& member : *split) {
      check(member.value.data() >= text.data() && member.value.data() + member.value.size() <= text.data() + size,
            "a member's value is a part of the message");
      // Addresses are compared, not texts: in {"a":1,"b":1} a lookup of b that returned a's value
      // would otherwise pass.
      check(tovix::shell::member(*split, member.key).data() == member.value.data(), "each key is found as itself");
    }
    if (!tree) return 0;
    check(tree->is_object() && !has_repeated_key(*tree), "a split message is an object without repeated keys");
    const auto members = tree->members();
    // Must hold before the loop, which indexes both lists with the same i.
    check(members.size() == split->size(), "every member is split out");
    for (std::size_t i = 0; i < members.size(); ++i) {
      check(members[i].key == (*split)[i].key, "members keep their order and keys");
      const auto value = json::parse((*split)[i].value);
      // Both sides are written out from parsed values, so spacing inside the member's own text
      // makes no difference.
      check(value.has_value() && json::to_text(*value) == json::to_text(members[i].value),
            "a member's value text is that member's value");
    }
  } else if (tree) {
    // The other direction: a message that parses but was not split must be something like [1] or
    // {"a":1,"a":2}. When both refuse, there is nothing to compare.
    check(!tree->is_object() || has_repeated_key(*tree), "every object without repeated keys is split");
  }
  return 0;
}

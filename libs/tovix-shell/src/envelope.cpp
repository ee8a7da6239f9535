#include "envelope.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace tovix::shell {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_space(text[at])) ++at;
}

// Moves `at` past one string literal starting at its opening quote; false when it never ends.
bool skip_string(std::string_view text, std::size_t& at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      ++at;
      return true;
    }
  }
  return false;
}

// Moves `at` past one JSON value by its brackets and strings; false when it never ends. `deepest` is how deeply the
// value nests arrays and objects. The value's grammar is checked afterwards.
bool skip_value(std::string_view text, std::size_t& at, std::size_t& deepest) {
  deepest = 0;
  if (at >= text.size()) return false;
  char first = text[at];
  if (first == '"') return skip_string(text, at);
  if (first == '{' || first == '[') {
    std::size_t depth = 0;
    while (at < text.size()) {
      char c = text[at];
      if (c == '"') {
        if (!skip_string(text, at)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        deepest = std::max(deepest, ++depth);
      } else if ((c == '}' || c == ']') && --depth == 0) {
        ++at;
        return true;
      }
      ++at;
    }
    return false;
  }
  while (at < text.size() && text[at] != ',' && text[at] != '}' && !is_space(text[at])) ++at;
  return true;
}

// Checks one member's value, or parses it when it is the one the caller reads.
bool read_value(Member& m, bool parse) {
  if (m.value.empty()) return false;
  if (!parse || m.depth > json::max_depth) return valid_json(m.value);
  auto tree = json::parse(m.value);
  if (!tree) return false;
  m.parsed = std::move(*tree);
  return true;
}

}  // namespace

bool valid_json(std::string_view text) {
  // nlohmann takes a NUL byte for the end of its input and would accept whatever follows (inside a string it
  // refuses one); JSON text never holds one.
  return text.find('\0') == std::string_view::npos && nlohmann::json::accept(text);
}

Result<std::vector<Member>> split_object(std::string_view text, std::string_view parsed_key) {
  auto bad = [](std::string why) { return fail("invalid_message", std::move(why)); };
  std::vector<Member> members;
  std::size_t at = 0;
  skip_space(text, at);
  if (at >= text.size() || text[at] != '{') return bad("not an object");
  ++at;
  skip_space(text, at);
  if (at < text.size() && text[at] == '}') {
    ++at;
  } else {
    while (true) {
      // Many members are refused before they cost anything; the duplicate check below stays small.
      if (members.size() == max_members) return bad("more than " + std::to_string(max_members) + " members");
      skip_space(text, at);
      if (at >= text.size() || text[at] != '"') return bad("expected a key");
      std::size_t key_start = at;
      if (!skip_string(text, at)) return bad("unterminated key");
      std::string key;
      try {
        key = nlohmann::json::parse(text.substr(key_start, at - key_start)).get<std::string>();
      } catch (const std::exception&) {
        return bad("invalid key");
      }
      skip_space(text, at);
      if (at >= text.size() || text[at] != ':') return bad("expected ':'");
      ++at;
      skip_space(text, at);
      std::size_t value_start = at, depth = 0;
      if (!skip_value(text, at, depth)) return bad("unterminated value");
      std::string_view value = text.substr(value_start, at - value_start);
      while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
      Member read{std::move(key), value, depth, std::nullopt};
      if (!read_value(read, !parsed_key.empty() && read.key == parsed_key)) return bad("invalid value of " + read.key);
      if (std::any_of(members.begin(), members.end(), [&](const Member& m) { return m.key == read.key; }))
        return bad("duplicate key " + read.key);
      members.push_back(std::move(read));
      skip_space(text, at);
      if (at < text.size() && text[at] == ',') {
        ++at;
        continue;
      }
      if (at < text.size() && text[at] == '}') {
        ++at;
        break;
      }
      return bad("expected ',' or '}'");
    }
  }
  skip_space(text, at);
  if (at != text.size()) return bad("trailing text");
  return members;
}

std::string_view member(const std::vector<Member>& members, std::string_view key) {
  for (const auto& m : members)
    if (m.key == key) return m.value;
  return {};
}

std::string reply_message(std::uint64_t id, bool ok, std::string_view json_text) {
  return fmt::format(R"({{"id":{},"ok":{},"{}":{}}})", id, ok ? "true" : "false", ok ? "result" : "error", json_text);
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  // Event names are checked to need no escaping.
  return fmt::format(R"({{"event":"{}","payload":{}}})", event, payload_json);
}

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '_' || c == '/' || c == ':' || c == '.';
  });
}

bool valid_label(std::string_view label) {
  if (label.empty() || label.size() > 64) return false;
  return std::all_of(label.begin(), label.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
}

}  // namespace tovix::shell

#pragma once
// A page's request target (or the URL the browser shows it at) taken apart: its path and the value of a query
// parameter. The server reads a page's window label from it, the page input finds a window's page by it.

#include <optional>
#include <string_view>

namespace tovix::shell {

struct PageTarget {
  std::string_view path;
  std::string_view query;
};

// Path and query of `target`; a fragment (#…) is dropped.
inline PageTarget split_target(std::string_view target) {
  auto hash = target.find('#');
  if (hash != std::string_view::npos) target = target.substr(0, hash);
  auto question = target.find('?');
  if (question == std::string_view::npos) return {target, {}};
  return {target.substr(0, question), target.substr(question + 1)};
}

// The value of `name` in a query string when it occurs exactly once, else nothing.
inline std::optional<std::string_view> query_value(std::string_view query, std::string_view name) {
  std::optional<std::string_view> found;
  while (!query.empty()) {
    auto amp = query.find('&');
    auto pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    if (pair.substr(0, eq) != name) continue;
    if (found) return std::nullopt;
    found = eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1);
  }
  return found;
}

}  // namespace tovix::shell

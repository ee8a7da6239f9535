/*
 * Decides how a page file is sent, using string work alone and no shared state. The encoding check
 * cuts an Accept-Encoding value at its commas, has each member's parameters weighed, and then
 * compares the outcome with zero. The caching and markup functions stand apart from it and from
 * each other.
 */
#include "asset_delivery.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <optional>

#include "tovix/base/ascii.hpp"

namespace tovix::shell {
namespace {

std::string_view trim(std::string_view text) { return ascii::trim(text, " \t"); }

bool same_name(std::string_view a, std::string_view b) { return ascii::iequals(a, b); }

// The weight of one list member "coding;q=0.5" (1 without a q parameter; 0 for one that does not read).
double weight(std::string_view parameters) {
  while (!parameters.empty()) {
    auto semicolon = parameters.find(';');
    auto parameter = trim(parameters.substr(0, semicolon));
    parameters = semicolon == std::string_view::npos ? std::string_view{} : parameters.substr(semicolon + 1);
    // Setting bit 0x20 lowers an ASCII capital, so "Q=0.5" counts too; other parameters are
    // skipped.
    if (parameter.size() < 2 || (parameter[0] | 0x20) != 'q' || parameter[1] != '=') continue;
    auto value = trim(parameter.substr(2));
    double q = 0;
    auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), q);
    // The number must fill the whole value: "0.5x" stops early and weighs 0, which refuses the
    // coding.
    return ec == std::errc() && end == value.data() + value.size() ? q : 0;
  }
  return 1;
}

}  // namespace

bool accepts_encoding(std::string_view accept_encoding, std::string_view coding) {
  std::optional<double> named, any;
  while (!accept_encoding.empty()) {
    auto comma = accept_encoding.find(',');
    auto member = accept_encoding.substr(0, comma);
    accept_encoding = comma == std::string_view::npos ? std::string_view{} : accept_encoding.substr(comma + 1);
    auto semicolon = member.find(';');
    auto name = trim(member.substr(0, semicolon));
    double q = semicolon == std::string_view::npos ? 1 : weight(member.substr(semicolon + 1));
    if (same_name(name, coding)) named = q;
    if (name == "*") any = q;
  }
  // A named coding outranks the wildcard wherever it stands: for "br;q=0, *", br has named 0 and
  // any 1, so it is refused, while gzip is accepted through any.
  return named ? *named > 0 : any.value_or(0) > 0;
}

std::string_view asset_caching(std::string_view path) {
  return path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-store";
}

std::string with_head_markup(std::string page, std::string_view markup) {
  const auto at = page.find("</head>");
  if (at == std::string::npos || markup.empty()) return page;
  page.insert(at, markup);
  return page;
}

}  // namespace tovix::shell

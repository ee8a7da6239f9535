/*
 * Turns system randomness into the launch token's text, and builds a window's two addresses, the
 * page's own and the blank one on the same origin, by plain string work with no shared state.
 */
#include "token.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "server/system_random.hpp"

namespace tovix::shell {

Result<std::string> draw_token() {
  std::array<unsigned char, 32> bytes{};
  if (auto filled = fill_from_system_random(bytes); !filled) return std::unexpected(filled.error());
  return fmt::format("{:02x}", fmt::join(bytes, ""));
}

std::string page_url(std::uint16_t port, const WindowSettings& settings, std::string_view token) {
  std::string_view page = settings.page;
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return fmt::format("http://127.0.0.1:{}/{}?label={}#token={}", port, page, settings.label, token);
}

std::string blank_url_for(std::string_view page) {
  constexpr std::string_view scheme = "http://";
  const auto path = page.find('/', scheme.size());
  return std::string(page.substr(0, path)) + std::string(kBlankPath);
}

}  // namespace tovix::shell

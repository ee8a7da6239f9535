#include "token.hpp"

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sys/random.h>

namespace tovix::shell {

Result<std::string> draw_token() {
  // Straight from the kernel: the token is drawn before the browser starts, and OpenSSL's random generator would
  // load its configuration first, on the way to the browser's start.
  std::array<unsigned char, 32> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return fail("random_unavailable", std::string("getrandom failed: ") + std::strerror(errno));
    filled += std::size_t(got);
  }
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

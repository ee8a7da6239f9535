#pragma once
// The per-launch token without which no socket is attached. The program's pages offer it in their socket's upgrade
// request, as the subprotocol "tovix-token." + token beside "tovix" (the answer names only "tovix"); a tool that
// offers none shows it as its socket's first message instead.

#include <cstdint>
#include <string>
#include <string_view>

#include "tovix/base/error.hpp"
#include "tovix/shell/window.hpp"

namespace tovix::shell {

// 32 random bytes as 64 lowercase hex digits.
Result<std::string> draw_token();

// A window's page address: http://127.0.0.1:PORT/PAGE?label=LABEL#token=TOKEN (the token in the fragment, so it
// never travels in a page or file request; only the socket's upgrade request carries it).
std::string page_url(std::uint16_t port, const WindowSettings& settings, std::string_view token);

// Where a window waits while its page comes over the DevTools pipe: the server answers it with 204 No Content, so
// nothing commits there, no history entry is left behind, and the page that follows shares its origin, and so
// the browser's first page process.
inline constexpr std::string_view kBlankPath = "/blank";
// The blank address on the origin of `page` (a page_url).
std::string blank_url_for(std::string_view page);

}  // namespace tovix::shell

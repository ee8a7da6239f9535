#pragma once
// The DevTools pipe's ends as the system holds them (descriptors on Linux, handles on Windows): reading what the
// browser wrote, with a deadline, and writing a whole message to it. The messages themselves are devtools_pipe's.

#include <cstddef>
#include <optional>
#include <string_view>

#include "launcher/devtools_pipe.hpp"
#include "tovix/base/clock.hpp"

namespace tovix::shell {

// Reads what is there into `into` (at most `size` bytes), waiting until `deadline` (time_point::max(): for as long
// as it takes). The bytes read, 0 once the pipe is closed or broken, none when the deadline passed first.
std::optional<std::size_t> read_from_browser(PipeEnd from_browser, char* into, std::size_t size,
                                             Clock::time_point deadline);

// Writes all of `bytes`; false when the browser no longer reads the pipe.
bool write_to_browser(PipeEnd to_browser, std::string_view bytes);

}  // namespace tovix::shell

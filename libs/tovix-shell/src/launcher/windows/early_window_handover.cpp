// Windows has no exec: a launcher cannot hand its browser to the program that replaces it, so the program opens its
// first window itself (EarlyWindow::open).

#include "tovix/shell/shell.hpp"

namespace tovix::shell {

Result<void> EarlyWindow::open_across_exec(const WindowSettings&, std::uint16_t, const BrowserHostOptions&) {
  return fail("early_window_unusable", "a window cannot be handed across an exec on this system");
}

std::optional<Result<EarlyWindow>> EarlyWindow::take_over(WindowSettings, BrowserHostOptions) { return std::nullopt; }

}  // namespace tovix::shell

// The `browser` window host on Windows: not there yet; its windows fail to open, and the program runs on with the
// `none` host's address lines.

#include "close_request_hook.hpp"
#include "tovix/shell/window_host.hpp"

namespace tovix::shell {
namespace {

class UnavailableBrowserHost final : public WindowHost {
 public:
  Result<void> open(const WindowSettings& settings, const std::string&) override {
    return fail("window_host_failed", "no browser window host on this system yet: " + settings.label);
  }
  void close(const std::string&) override {}
};

}  // namespace

void hear_close_requests(WindowHost&, CloseRequested) {}

std::unique_ptr<WindowHost> make_browser_host(BrowserHostOptions) { return std::make_unique<UnavailableBrowserHost>(); }

}  // namespace tovix::shell

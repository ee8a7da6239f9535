/*
 * Picks the window host the program runs with and makes it. TOVIX_WINDOW_HOST decides, or, when it
 * is unset or empty, whether a desktop session is present. The choice leads either to the host
 * below, which only reports an opened window as a line of JSON, or to the browser host; another
 * name comes back as a failure.
 */
#include "tovix/shell/window_host.hpp"

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <random>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "launcher/desktop_session.hpp"

namespace tovix::shell {
namespace {

class NoneHost final : public WindowHost {
 public:
  explicit NoneHost(std::ostream& out) : out_(out) {}

  Result<void> open(const WindowSettings& settings, const std::string& url) override {
    // One write for the whole line: log lines reach standard output from any thread, and one of them between
    // the text and its end of line would split it.
    const std::string line = nlohmann::ordered_json{{"window", settings.label}, {"url", url}}.dump() + "\n";
    std::lock_guard lock(out_lock_);
    out_ << line << std::flush;
    return {};
  }
  void close(const std::string&) override {}

 private:
  std::ostream& out_;
  std::mutex out_lock_;
};

}  // namespace

std::unique_ptr<WindowHost> make_none_host(std::ostream& out) { return std::make_unique<NoneHost>(out); }

std::string window_class_suffix(std::string_view label) {
  // Drawn once, on the first call, and kept for the life of the process: the browser host forms a
  // launch page's name again to remove it, so a label must give the same name each time. Two
  // 32-bit draws fill 64 bits, printed as 16 hex digits.
  static const std::string tag = [] {
    std::random_device random;
    const std::uint64_t drawn = (std::uint64_t(random()) << 32) | random();
    return fmt::format("{:016x}", drawn);
  }();
  return "launch-" + std::string(label) + "-" + tag + ".html";
}

std::string chosen_window_host() {
  const char* chosen = std::getenv("TOVIX_WINDOW_HOST");
  std::string host = chosen ? chosen : "";
  if (host.empty()) host = desktop_session_present() ? "browser" : "none";
  return host;
}

Result<std::unique_ptr<WindowHost>> host_from_environment(BrowserHostOptions browser) {
  const std::string host = chosen_window_host();
  if (host == "none") return make_none_host(std::cout);
  if (host == "browser") {
    // A thread that cannot be started throws std::system_error; here it becomes a failure like the
    // others.
    try {
      return make_browser_host(std::move(browser));
    } catch (const std::system_error& refused) {
      return fail("thread_refused", std::string("browser output thread: ") + refused.what());
    }
  }
  return fail("window_host_unknown", "TOVIX_WINDOW_HOST must be none or browser, not " + host);
}

}  // namespace tovix::shell

/*
 * Builds the main window's settings and opens the window, either afresh or by taking over one that
 * was started before an exec. Both ways of opening ask for the port kept as text in the browser
 * folder, and pass 0 when none can be read. The helpers accept a missing application-data folder,
 * which means no stored port and default browser options.
 */
#include "app/main_window.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "app/app_context.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPortFile = "port";

}  // namespace

tovix::shell::WindowSettings main_window_settings() {
  tovix::shell::WindowSettings w;
  w.label = std::string(kMainWindowLabel);
  w.page = "index.html";
  w.title = "Tovix";
  w.size = {1280, 820};
  w.min_size = tovix::shell::LogicalSize{1200, 680};
  w.max_size = std::nullopt;
  w.drag_drop = false;  // drops reach the page as ordinary drag events
  w.centered = true;
  w.resizable = w.maximizable = w.minimizable = w.closable = true;
  w.focused = true;
  w.visible = false;      // the page shows its window once its script runs
  w.decorations = false;  // the page draws its own title bar
  w.theme = tovix::shell::Theme::dark;
  w.background = tovix::shell::Rgba{14, 15, 18, 255};  // the splash colour, so no white flash precedes the page
  return w;
}

fs::path browser_dir(const fs::path& app_data) { return app_data / "browser"; }

void remember_port(const fs::path& dir, std::uint16_t port) {
  // The error_code overload keeps a failed creation from throwing. The code itself is not read,
  // because the open below then fails too and the stream reports it.
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream out(dir / kPortFile, std::ios::trunc);
  out << port << '\n';
  if (!out)
    tovix::log::emit("tovix_lib", tovix::log::Level::warn, "cannot remember the window port", {{"dir", dir.string()}});
}

std::optional<std::uint16_t> remembered_port(const fs::path& dir) {
  std::ifstream in(dir / kPortFile);
  // A missing file gives an empty text, which from_chars rejects below, so a first launch needs no
  // check of its own.
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  // The whole text must be one number that fits 16 bits: "70000" overflows, and "80x" stops before
  // the end. Zero is refused because the callers use it for "no remembered port".
  if (ec != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

tovix::shell::BrowserHostOptions browser_host_options(const std::optional<fs::path>& app_data) {
  tovix::shell::BrowserHostOptions browser;
  if (app_data) browser.data_dir = browser_dir(*app_data);
  return browser;
}

std::optional<std::uint16_t> remembered_window_port(const std::optional<fs::path>& app_data) {
  return app_data ? remembered_port(browser_dir(*app_data)) : std::nullopt;
}

tovix::Result<void> open_main_window_across_exec(const tovix::shell::WindowSettings& settings,
                                                 const std::optional<fs::path>& app_data) {
  // Returns success without opening anything, so a caller cannot tell this case from an opened
  // window by the result.
  if (!app_data || tovix::shell::chosen_window_host() != "browser") return {};
  return tovix::shell::EarlyWindow::open_across_exec(settings, remembered_window_port(app_data).value_or(0),
                                                     browser_host_options(app_data));
}

tovix::Result<tovix::shell::EarlyWindow> open_main_window_early(const tovix::shell::WindowSettings& settings,
                                                                const std::optional<fs::path>& app_data) {
  // The outer optional is empty when there is no window to take over; the inner result holds the
  // window or the reason it was lost. A lost window is only logged, and control goes on to open a
  // new one.
  if (auto taken = tovix::shell::EarlyWindow::take_over(settings, browser_host_options(app_data))) {
    if (*taken) return std::move(**taken);
    tovix::log::emit("tovix_lib", tovix::log::Level::warn, "the launcher's window is lost; opening another",
                     {{"e", taken->error().message}});
  }
  auto host = tovix::shell::host_from_environment(browser_host_options(app_data));
  // Unlike a lost window, a host that cannot be made ends the opening, and its error goes to the
  // caller.
  if (!host) return std::unexpected(host.error());
  return tovix::shell::EarlyWindow::open(settings, remembered_window_port(app_data).value_or(0), std::move(*host));
}

}  // namespace tovix_lib

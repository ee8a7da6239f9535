#include "app/window_shell.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "tovix/base/log.hpp"

namespace tovix_lib {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPortFile = "port";

void remember_port(const fs::path& dir, std::uint16_t port) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::ofstream out(dir / kPortFile, std::ios::trunc);
  out << port << '\n';
  if (!out)
    tovix::log::emit("tovix_lib", tovix::log::Level::warn, "cannot remember the window port", {{"dir", dir.string()}});
}

}  // namespace

fs::path browser_dir(const fs::path& app_data) { return app_data / "browser"; }

std::optional<std::uint16_t> remembered_port(const fs::path& dir) {
  std::ifstream in(dir / kPortFile);
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::uint16_t port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0) return std::nullopt;
  return port;
}

namespace {

tovix::shell::BrowserHostOptions browser_options(const std::optional<fs::path>& app_data) {
  tovix::shell::BrowserHostOptions browser;
  if (app_data) browser.data_dir = browser_dir(*app_data);
  return browser;
}

std::optional<std::uint16_t> remembered(const std::optional<fs::path>& app_data) {
  return app_data ? remembered_port(browser_dir(*app_data)) : std::nullopt;
}

}  // namespace

tovix::Result<tovix::shell::EarlyWindow> open_main_window_early(const tovix::shell::WindowSettings& settings,
                                                                const std::optional<fs::path>& app_data) {
  auto host = tovix::shell::host_from_environment(browser_options(app_data));
  if (!host) return std::unexpected(host.error());
  return tovix::shell::EarlyWindow::open(settings, remembered(app_data).value_or(0), std::move(*host));
}

tovix::Result<std::unique_ptr<tovix::shell::Shell>> create_window_shell(
    tovix::shell::AppContext context, const std::optional<fs::path>& app_data,
    std::unique_ptr<tovix::shell::StateRegistry> states, std::optional<tovix::shell::EarlyWindow> main_window) {
  tovix::shell::ShellOptions options;
  options.states = std::move(states);
  const auto remembered_before = remembered(app_data);
  if (main_window) {
    options.early = std::move(main_window);
  } else {
    options.preferred_port = remembered_before.value_or(0);
    auto host = tovix::shell::host_from_environment(browser_options(app_data));
    if (!host) return std::unexpected(host.error());
    options.host = std::move(*host);
  }
  auto shell = tovix::shell::Shell::create(std::move(context), std::move(options));
  if (shell && app_data && !remembered_before) remember_port(browser_dir(*app_data), (*shell)->port());
  return shell;
}

}  // namespace tovix_lib

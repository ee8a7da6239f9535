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

tovix::Result<std::unique_ptr<tovix::shell::Shell>> create_window_shell(
    tovix::shell::AppContext context, const std::optional<fs::path>& app_data,
    std::unique_ptr<tovix::shell::StateRegistry> states) {
  tovix::shell::ShellOptions options;
  options.states = std::move(states);
  tovix::shell::BrowserHostOptions browser;
  std::optional<std::uint16_t> remembered;
  if (app_data) {
    browser.data_dir = browser_dir(*app_data);
    remembered = remembered_port(browser.data_dir);
    options.preferred_port = remembered.value_or(0);
  }
  auto host = tovix::shell::host_from_environment(std::move(browser));
  if (!host) return std::unexpected(host.error());
  options.host = std::move(*host);
  auto shell = tovix::shell::Shell::create(std::move(context), std::move(options));
  if (shell && app_data && !remembered) remember_port(browser_dir(*app_data), (*shell)->port());
  return shell;
}

}  // namespace tovix_lib

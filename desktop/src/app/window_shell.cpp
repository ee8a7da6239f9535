/*
 * Prepares the shell's options from the early window or from a window host, creates the shell, and
 * records its port on a first launch.
 */
#include "app/window_shell.hpp"

namespace tovix_lib {

namespace fs = std::filesystem;

tovix::Result<std::unique_ptr<tovix::shell::Shell>> create_window_shell(
    tovix::shell::AppContext context, const std::optional<fs::path>& app_data,
    std::unique_ptr<tovix::shell::StateRegistry> states, std::optional<tovix::shell::EarlyWindow> main_window) {
  tovix::shell::ShellOptions options;
  options.states = std::move(states);
  const auto remembered_before = remembered_window_port(app_data);
  if (main_window) {
    options.early = std::move(main_window);
  } else {
    options.preferred_port = remembered_before.value_or(0);
    auto host = tovix::shell::host_from_environment(browser_host_options(app_data));
    if (!host) return std::unexpected(host.error());
    options.host = std::move(*host);
  }
  auto shell = tovix::shell::Shell::create(std::move(context), std::move(options));
  // A port already remembered is left alone even if another had to be bound this time, so one
  // launch beside a busy port does not change the pages' origin for good.
  if (shell && app_data && !remembered_before) remember_port(browser_dir(*app_data), (*shell)->port());
  return shell;
}

}  // namespace tovix_lib

#pragma once
// The shell of the desktop program, built on the main window opened early (main_window.hpp) when there is one.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/main_window.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// Builds the shell, on the early main window's socket when there is one, else with the window host of the
// environment. With an application-data folder, the remembered port is tried first; when none was remembered, the
// port bound is remembered for the next launch. `states` are the states registered before the shell is built.
tovix::Result<std::unique_ptr<tovix::shell::Shell>> create_window_shell(
    tovix::shell::AppContext context, const std::optional<std::filesystem::path>& app_data,
    std::unique_ptr<tovix::shell::StateRegistry> states = nullptr,
    std::optional<tovix::shell::EarlyWindow> main_window = std::nullopt);

}  // namespace tovix_lib

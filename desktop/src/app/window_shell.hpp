#pragma once
// The shell of the desktop program as its windows need it: the browser windows keep one Chromium profile in the
// application-data folder, and the loopback server keeps its port from run to run. Together they keep the pages'
// origin, so what the pages store (language, accent, …) is there again at the next launch.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// The folder of the browser windows' profile, launch pages and remembered port.
std::filesystem::path browser_dir(const std::filesystem::path& app_data);

// The remembered port in `dir`, when one was stored and reads as a port.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& dir);

// Opens the main window (`settings`) with the window host of the environment before the shell exists, so that the
// browser starts first and comes up while the rest of start-up runs. With an application-data folder, the
// remembered port is tried first.
tovix::Result<tovix::shell::EarlyWindow> open_main_window_early(const tovix::shell::WindowSettings& settings,
                                                                const std::optional<std::filesystem::path>& app_data);

// Builds the shell, on the early main window's socket when there is one, else with the window host of the
// environment. With an application-data folder, the remembered port is tried first; when none was remembered, the
// port bound is remembered for the next launch. `states` are the states registered before the shell is built.
tovix::Result<std::unique_ptr<tovix::shell::Shell>> create_window_shell(
    tovix::shell::AppContext context, const std::optional<std::filesystem::path>& app_data,
    std::unique_ptr<tovix::shell::StateRegistry> states = nullptr,
    std::optional<tovix::shell::EarlyWindow> main_window = std::nullopt);

}  // namespace tovix_lib

#pragma once
// The main window and its early opening. The browser windows keep one Chromium profile in the application-data
// folder, and the loopback server keeps its port from run to run: together they keep the pages' origin, so what
// the pages store (language, accent, …) is there again at the next launch.

#include <cstdint>
#include <filesystem>
#include <optional>

#include "tovix/shell/shell.hpp"

namespace tovix_lib {

// The main window: hidden until its page shows it, frameless, centred, dark behind the page.
tovix::shell::WindowSettings main_window_settings();

// The folder of the browser windows' profile, launch pages and remembered port.
std::filesystem::path browser_dir(const std::filesystem::path& app_data);

// The remembered port in `dir`, when one was stored and reads as a port.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& dir);

// Remembers `port` in `dir` for the next launch (a warning in the log when it cannot).
void remember_port(const std::filesystem::path& dir, std::uint16_t port);

// The remembered port of the application-data folder, when it is known and one was stored.
std::optional<std::uint16_t> remembered_window_port(const std::optional<std::filesystem::path>& app_data);

// The browser host's options: its profile in the application-data folder's browser folder, when it is known.
tovix::shell::BrowserHostOptions browser_host_options(const std::optional<std::filesystem::path>& app_data);

// In the launcher, which replaces itself with the program (exec) right after: starts the browser on the main
// window (`settings`) when the environment's window host is the browser and the application-data folder is known,
// leaving the window for the program's open_main_window_early to take over. Anything else does nothing here.
tovix::Result<void> open_main_window_across_exec(const tovix::shell::WindowSettings& settings,
                                                 const std::optional<std::filesystem::path>& app_data);

// Opens the main window (`settings`) with the window host of the environment before the shell exists, so that the
// browser starts first and comes up while the rest of start-up runs; takes over the launcher's window instead when
// the launcher opened one. With an application-data folder, the remembered port is tried first.
tovix::Result<tovix::shell::EarlyWindow> open_main_window_early(const tovix::shell::WindowSettings& settings,
                                                                const std::optional<std::filesystem::path>& app_data);

}  // namespace tovix_lib

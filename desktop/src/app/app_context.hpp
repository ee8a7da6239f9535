#pragma once
// The program's own configuration as the shell needs it at start-up: identity, the main window, the capability
// the pages hold, and the table of user-interface files carried inside the program.

#include <string_view>

#include "tovix/shell/shell.hpp"

namespace tovix_lib {

inline constexpr std::string_view kProductName = "Tovix";
inline constexpr std::string_view kAppVersion = "0.10.2104";
inline constexpr std::string_view kMainWindowLabel = "main";

// The main window: hidden until its page shows it, frameless, centred, dark behind the page.
tovix::shell::WindowSettings main_window_settings();

// The capability of the three windows: the shell's default sets and the URL opener.
tovix::shell::Capability app_capability();

// The whole context, with the embedded user interface.
tovix::shell::AppContext generate_context();

}  // namespace tovix_lib

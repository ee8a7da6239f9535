#pragma once
// The program's own configuration as the shell needs it at start-up: identity, the capability the pages hold, and
// the table of user-interface files carried inside the program; the main window is main_window.hpp's.

#include <string_view>

#include "command/app_info.hpp"
#include "tovix/shell/shell.hpp"

namespace tovix_lib {

inline constexpr std::string_view kProductName = "Tovix";
inline constexpr std::string_view kMainWindowLabel = "main";

// The capability of the three windows: the shell's default sets and the URL opener.
tovix::shell::Capability app_capability();

// The whole context, with the embedded user interface.
tovix::shell::AppContext generate_context();

}  // namespace tovix_lib

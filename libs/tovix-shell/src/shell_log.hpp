#pragma once
// The shell's own lines, logged by the target "tovix_shell" (its server's are "tovix_shell::server"). A line that
// people and tests read whole is formatted into its message; an error's varying text goes into its fields.

#include <string_view>

#include <nlohmann/json.hpp>

#include "tovix/base/log.hpp"

namespace tovix::shell {

inline constexpr std::string_view kShellLogTarget = "tovix_shell";

inline void log_info(std::string_view message) {
  tovix::log::emit(kShellLogTarget, tovix::log::Level::info, message, nlohmann::ordered_json::object());
}

inline void log_error(std::string_view message,
                      const nlohmann::ordered_json& fields = nlohmann::ordered_json::object()) {
  tovix::log::emit(kShellLogTarget, tovix::log::Level::err, message, fields);
}

}  // namespace tovix::shell

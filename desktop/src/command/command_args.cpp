/*
 * Builds the message texts for arguments that cannot be read. Payload::read wraps
 * missing_key_detail in invalid_args_text, while the managed-state text stands alone.
 */
#include "command/command_args.hpp"

#include <fmt/format.h>

namespace tovix_lib {

// The text names the key before the command, the reverse of the parameter order.
std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

std::string missing_key_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} missing required key {}", command, key);
}

std::string bytes_payload_detail(std::string_view command, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}

std::string state_not_managed_text(std::string_view command, std::string_view key) {
  return fmt::format("state not managed for field `{}` on command `{}`", key, command);
}

}  // namespace tovix_lib

/*
 * Gives the process's id and reads or changes its environment, which all its threads share.
 */
#include "tovix/base/this_process.hpp"

#include <unistd.h>

#include <cstdlib>

namespace tovix {

int process_id() { return static_cast<int>(::getpid()); }

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  // Only an unset variable gives nullopt; one set to nothing gives an empty string.
  if (value == nullptr) return std::nullopt;
  return value;
}

void set_environment_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

void unset_environment_variable(const std::string& name) { ::unsetenv(name.c_str()); }

// std::filesystem::temp_directory_path looks at TMPDIR first, so later calls in this process and
// children inheriting its environment use the folder.
void set_temporary_folder(const std::filesystem::path& folder) { set_environment_variable("TMPDIR", folder.string()); }

}  // namespace tovix

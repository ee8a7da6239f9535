#pragma once
// What the running process is told by the system: its id and its environment, in UTF-8 on every system (Windows
// keeps its environment in UTF-16; the C library's narrow view of it speaks the ANSI code page).

#include <filesystem>
#include <optional>
#include <string>

namespace tovix {

int process_id();

// The variable's value; none when it is not set.
std::optional<std::string> environment_variable(const std::string& name);
// Sets or removes a variable for this process and the children it starts later.
void set_environment_variable(const std::string& name, const std::string& value);
void unset_environment_variable(const std::string& name);

// Makes `folder` where this process and its later children put temporary files: TMPDIR on Linux, TMP and TEMP on
// Windows.
void set_temporary_folder(const std::filesystem::path& folder);

}  // namespace tovix

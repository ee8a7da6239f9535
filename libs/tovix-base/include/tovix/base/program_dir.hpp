#pragma once
// Where the running program lies: the folder its shipped files and companion programs are looked for beside.

#include <filesystem>

#include "tovix/base/error.hpp"

namespace tovix {

// The folder of the running program's executable, as the system names it (/proc/self/exe on Linux, the module's
// file name on Windows). Error code "program_dir_unknown", as below.
Result<std::filesystem::path> program_dir();

// The folder of the executable that the link `exe_link` names (a test plants a link of its own). Errors, code
// "program_dir_unknown": "current_exe: <the system's text> (os error N)" when the link cannot be read,
// "current_exe has no parent" when it names a bare file name.
Result<std::filesystem::path> program_dir(const std::filesystem::path& exe_link);

}  // namespace tovix

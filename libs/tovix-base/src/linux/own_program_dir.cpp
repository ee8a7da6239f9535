/*
 * Finds the running program's folder through /proc/self/exe, Linux's link to the executable.
 */
#include "tovix/base/program_dir.hpp"

namespace tovix {

Result<std::filesystem::path> program_dir() { return program_dir("/proc/self/exe"); }

}  // namespace tovix

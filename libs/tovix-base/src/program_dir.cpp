/*
 * Finds the running program's folder by reading the link it is given; a failed read or a target
 * without a parent becomes an error.
 */
#include "tovix/base/program_dir.hpp"

#include <system_error>

namespace tovix {

Result<std::filesystem::path> program_dir(const std::filesystem::path& exe_link) {
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink(exe_link, ec);
  if (ec) return fail_os("program_dir_unknown", ec.value(), "current_exe");
  if (!exe.has_parent_path()) return fail("program_dir_unknown", "current_exe has no parent");
  return exe.parent_path();
}

}  // namespace tovix

/*
 * Fills both resource roots with the program's folder, or neither when it is unknown.
 */
#include "command/resource_roots.hpp"

#include "tovix/base/program_dir.hpp"

namespace tovix_lib {

ResourceRoots program_resource_roots() {
  const auto folder = tovix::program_dir();
  if (!folder) return {};
  return {*folder, *folder};
}

}  // namespace tovix_lib

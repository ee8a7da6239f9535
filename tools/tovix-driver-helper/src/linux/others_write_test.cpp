// Test support (testing/others_write.hpp) on Linux, built into the tests with them.

#include "others_write.hpp"

namespace tovix::driver_helper::testing {

void let_others_write(const std::filesystem::path& path, bool allowed) {
  namespace fs = std::filesystem;
  fs::permissions(path, fs::perms::group_write, allowed ? fs::perm_options::add : fs::perm_options::remove);
}

}  // namespace tovix::driver_helper::testing

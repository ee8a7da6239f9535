// A driver package (package.zip) as a download may bring it, taken apart by the driver helper with a small member
// limit. It fails with a "driver_package_" code or gives an INF (and at most one CAT) inside the package folder;
// whatever the member names, nothing is written outside that folder and no member is larger than the limit.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz_check.hpp"
#include "package.hpp"

namespace {

using tovix::fuzz::check;
namespace fs = std::filesystem;

constexpr std::uint64_t kMemberLimit = 1024 * 1024;

const fs::path& folder() {
  static const fs::path dir = tovix::fuzz::scratch_folder("tovix-package-fuzz");
  return dir;
}

bool inside(const fs::path& path, const fs::path& dir) {
  const auto relative = path.lexically_normal().lexically_relative(dir);
  return !relative.empty() && *relative.begin() != "..";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path zip = folder() / "package.zip";
  const fs::path scratch = folder() / "scratch";
  const fs::path package_dir = scratch / "package";
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  {
    std::ofstream out(zip, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }

  const auto prepared = tovix::driver_helper::bind::extract_package(
      zip, package_dir, "USB\\VID_1234&PID_5678&MI_01",
      tovix::driver_helper::bind::PackageLimits{.member_bytes = kMemberLimit});
  if (!prepared) {
    check(prepared.error().code.starts_with("driver_package_"), "a refusal has a driver_package_ code");
  } else {
    check(inside(prepared->inf_path, package_dir) && fs::is_regular_file(prepared->inf_path),
          "the INF is in the folder");
    check(!prepared->cat_path || inside(*prepared->cat_path, package_dir), "the CAT is in the folder");
    check(prepared->package_source == "package_zip", "a package's source is its ZIP");
  }
  for (const auto& entry : fs::recursive_directory_iterator(scratch)) {
    check(inside(entry.path(), package_dir), "nothing is written beside the package folder");
    check(!entry.is_symlink(), "no member becomes a link");
    if (entry.is_regular_file()) check(entry.file_size() <= kMemberLimit, "no member is above the limit");
  }
  return 0;
}

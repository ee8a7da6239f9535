// Where the APK is looked for: the variable, the resource folder, the program's folder, in that order; only ZIP
// files count, and no folder above the program's is searched.

#include "basemaps/lan_apk.hpp"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "testing/test_dir.hpp"

namespace tovix_lib::lan_upload {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(LanApk, TheCandidatesAreTriedInOrderAndOnlyZipFilesCount) {
  testing::TempDir dir;
  const fs::path named = dir.path() / "named.apk";
  const fs::path in_resources = dir.path() / "res" / "resources" / "tovix.apk";
  const fs::path beside = dir.path() / "app" / "bin" / "resources" / "tovix.apk";
  const fs::path above = dir.path() / "app" / "resources" / "tovix.apk";
  const std::string zip("PK\x03\x04", 4);
  std::map<std::string, std::string> vars{{"TOVIX_APK_PATH", named.string()}};
  const EnvLookup env = [&](const std::string& name) -> std::optional<std::string> {
    const auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional(it->second);
  };
  const ResourceRoots roots{dir.path() / "res", dir.path() / "app" / "bin"};

  write(above, zip);  // a folder above the program's is never looked at
  EXPECT_EQ(resolve_apk_path(env, roots), std::nullopt);
  write(beside, zip);
  EXPECT_EQ(resolve_apk_path(env, roots), beside);
  write(in_resources, zip);
  EXPECT_EQ(resolve_apk_path(env, roots), in_resources);
  write(named, "MZ..");  // not a ZIP: passed over
  EXPECT_EQ(resolve_apk_path(env, roots), in_resources);
  write(named, zip + "rest");
  EXPECT_EQ(resolve_apk_path(env, roots), named);
  write(in_resources, "PK");  // shorter than the signature
  vars.clear();
  EXPECT_EQ(resolve_apk_path(env, roots), beside);
}

}  // namespace
}  // namespace tovix_lib::lan_upload

/*
 * Runs the package cache and staging functions on real folders below a temporary directory,
 * steered through environment variables. The fixture clears the variables that choose a root and
 * makes an empty folder, then each test sets just those it needs. Staging is checked by the
 * returned path, by file contents and permissions, and by what must not exist after a refusal.
 * Variables belong to the whole process, so these tests cannot run side by side in threads.
 */
#include "tovix/core/drivers/package_cache.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "test_zip.hpp"

namespace tovix::drivers {
namespace {

namespace fs = std::filesystem;
using testing::ZipMember;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PackageFolders : public ::testing::Test {
 protected:
  // The variables are cleared before each test, not after it, so values from the machine or from
  // an earlier test do not choose the root.
  void SetUp() override {
    for (const char* name : {"TOVIX_DRIVER_CACHE_DIR", "ProgramData", "LOCALAPPDATA", "TEMP"}) ::unsetenv(name);
    // The process id keeps test programs that run at the same time apart; the removal below clears
    // what an earlier process with the same id may have left.
    dir = fs::temp_directory_path() / ("tovix-package-cache-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string zip(const std::vector<ZipMember>& members) { return testing::zip_bytes(dir / "scratch.zip", members); }

  fs::path dir;
};

TEST_F(PackageFolders, TheCacheFolderComesFromTheOverrideElseProgramData) {
  // With no variable set there is no path, and reading reports a missing package rather than an
  // error.
  EXPECT_FALSE(cache_package_path("drv_1"));
  EXPECT_FALSE(read_cached_package("drv_1"));
  ::setenv("ProgramData", "/pd", 1);
  EXPECT_EQ(cache_package_path("drv_1"), fs::path("/pd/Tovix/driver-cache/drv_1/package.zip"));
  ::setenv("TOVIX_DRIVER_CACHE_DIR", "", 1);
  // ProgramData is still set, so the empty override must fall through to it.
  EXPECT_EQ(cache_package_path("drv_1"), fs::path("/pd/Tovix/driver-cache/drv_1/package.zip"));
  ::setenv("TOVIX_DRIVER_CACHE_DIR", dir.c_str(), 1);
  EXPECT_EQ(cache_package_path("drv_1"), dir / "drv_1" / "package.zip");
}

TEST_F(PackageFolders, OnlyARegularFileIsACachedPackage) {
  ::setenv("TOVIX_DRIVER_CACHE_DIR", dir.c_str(), 1);
  // A folder takes the name of the file, so a test for mere existence would wrongly pass.
  fs::create_directories(dir / "drv_dir" / "package.zip");
  EXPECT_FALSE(read_cached_package("drv_dir"));
  EXPECT_FALSE(read_cached_package("drv_none"));
  EXPECT_FALSE(read_cached_package(""));
  fs::create_directories(dir / "drv_file");
  std::ofstream(dir / "drv_file" / "package.zip") << "bytes";
  EXPECT_EQ(read_cached_package("drv_file"), "bytes");
}

TEST_F(PackageFolders, StagingWritesOneFileUnderTheSanitisedKey) {
  // The value is copied at once, because the pointer from getenv may not be used after the
  // variable is changed or removed.
  const std::optional<std::string> home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME"))
                                                              : std::nullopt;
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  // TMPDIR names a folder that exists and can be written to, so the failure below shows that it
  // was not considered, not that it was unusable.
  fs::create_directories(dir / "tmp");
  EXPECT_EQ(stage_package("drv_1", "x").error().message, "no staging dir") << "never the shared temporary folder";
  ::unsetenv("TMPDIR");
  ::setenv("HOME", (dir / "home").c_str(), 1);
  auto in_home = stage_package("drv_1", "x");
  ASSERT_TRUE(in_home) << "without LOCALAPPDATA and TEMP the user's own data folder is used";
  // This is the last fallback, HOME/.local/share, as XDG_DATA_HOME was removed above.
  const fs::path home_packages = dir / "home" / ".local" / "share" / "Tovix" / "driver-helper" / "packages";
  EXPECT_EQ(*in_home, (home_packages / "drv_1" / "package.zip").string());
  // Two levels above packages is the "Tovix" folder, the first one that must be private. The
  // folders above it are left out, since staging makes no demand on them.
  for (const fs::path& made : {home_packages.parent_path().parent_path(), home_packages, home_packages / "drv_1"})
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
  if (home) ::setenv("HOME", home->c_str(), 1);
  ::setenv("TEMP", dir.c_str(), 1);
  // TEMP now wins over HOME.
  const fs::path folder = dir / "Tovix" / "driver-helper" / "packages";
  auto staged = stage_package("drv_1", "first");
  ASSERT_TRUE(staged);
  EXPECT_EQ(*staged, (folder / "drv_1" / "package.zip").string());
  // The second call uses the same key and must replace the file, not fail because it exists or add
  // to it.
  ASSERT_TRUE(stage_package("drv_1", "second"));
  EXPECT_EQ(read_file(folder / "drv_1" / "package.zip"), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder / "drv_1"), fs::directory_iterator()), 1)
      << "no temporary file is left behind";

  ::setenv("LOCALAPPDATA", (dir / "local").c_str(), 1);
  // Backslash, blank and slash each become an underscore and the dots stay, so the key ends as
  // "a_b_c_..", a plain name that no longer climbs to a parent. LOCALAPPDATA wins although TEMP is
  // still set, and its folder does not exist yet, so the base is made too.
  auto odd = stage_package("a\\b c/..", "x");
  ASSERT_TRUE(odd);
  EXPECT_EQ(*odd, (dir / "local" / "Tovix" / "driver-helper" / "packages" / "a_b_c_.." / "package.zip").string());
  // Here nothing but dots is left, so each one is replaced as well.
  auto dots = stage_package("..", "x");
  ASSERT_TRUE(dots);
  EXPECT_EQ(*dots, (dir / "local" / "Tovix" / "driver-helper" / "packages" / "__" / "package.zip").string());
}

TEST_F(PackageFolders, AStagingFolderThatCannotBeMadeIsReported) {
  // A file in the place of the first private folder makes the failure independent of permissions,
  // so it also occurs when the tests run as root.
  std::ofstream(dir / "Tovix") << "a file where the folder belongs";
  ::setenv("TEMP", dir.c_str(), 1);
  auto staged = stage_package("drv_1", "x");
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().code, "driver_package_stage_failed");
  EXPECT_TRUE(staged.error().message->starts_with("create package staging dir ")) << *staged.error().message;
}

// Another local user plants the staging folders in a shared TEMP, open to all or as a link to a folder of theirs:
// the package is never staged there, so it cannot be swapped before the elevated install.
TEST_F(PackageFolders, AStagingFolderOthersCanChangeIsRefused) {
  ::setenv("TEMP", dir.c_str(), 1);
  const fs::path packages = dir / "Tovix" / "driver-helper" / "packages";
  fs::create_directories(packages / "drv_abc");
  // Only the innermost folder is opened to all, so the message must name that one; this shows that
  // the check reaches down to the key's own folder.
  fs::permissions(packages / "drv_abc", fs::perms::all);
  auto open_to_all = stage_package("drv_abc", "x");
  ASSERT_FALSE(open_to_all);
  EXPECT_EQ(*open_to_all.error().message,
            fmt::format("create package staging dir {}: others may write to it", (packages / "drv_abc").string()));
  EXPECT_FALSE(fs::exists(packages / "drv_abc" / "package.zip"));

  fs::create_directories(dir / "elsewhere");
  // Following the link would put the package into "elsewhere", so that folder must still be empty
  // at the end.
  fs::create_directory_symlink(dir / "elsewhere", packages / "drv_link");
  auto linked = stage_package("drv_link", "x");
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().message->ends_with(": it is a link")) << *linked.error().message;
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST_F(PackageFolders, SignatureStatusOfTheManifest) {
  // The manifest lies in a subfolder and after another entry, and is found all the same.
  EXPECT_EQ(manifest_signature_status(zip({{"a.inf", "x"}, {"sub/manifest.json", R"({"signature_status":"x"})"}})),
            "x");
  // A status that is a number is treated as absent and not turned into text.
  EXPECT_FALSE(manifest_signature_status(zip({{"manifest.json", R"({"signature_status":1})"}})));
  EXPECT_FALSE(manifest_signature_status(zip({{"a.inf", "x"}})));
  EXPECT_FALSE(manifest_signature_status("no zip"));
  // The order matters: the encrypted entry stands before a valid manifest, which is then not
  // reached.
  ZipMember secret{"secret.bin", "x"};
  secret.encrypted = true;
  EXPECT_FALSE(manifest_signature_status(zip({secret, {"manifest.json", R"({"signature_status":"x"})"}})))
      << "an unreadable entry before the manifest ends the search";
}

// cat_sha256 is left unset on purpose and must stay unset. The hardware id passes through
// unchanged, since it is compared and not used as a folder name.
TEST_F(PackageFolders, ExpectationTakesTheCloudDigests) {
  api::DriverPackagePayload payload;
  payload.inf_sha256 = "i";
  payload.package_sha256 = "p";
  const PackageExpectation expectation = package_expectation("USB\\VID_1&PID_2", payload);
  EXPECT_EQ(expectation.hardware_id, "USB\\VID_1&PID_2");
  EXPECT_EQ(expectation.inf_sha256, "i");
  EXPECT_FALSE(expectation.cat_sha256);
  EXPECT_EQ(expectation.package_sha256, "p");
  const api::ApiError error = verification_failed();
  EXPECT_EQ(error.code, "driver_package_verification_failed");
  EXPECT_FALSE(error.message);
}

}  // namespace
}  // namespace tovix::drivers

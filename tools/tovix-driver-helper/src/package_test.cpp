/*
 * Runs extract_package over zips built on the spot and checks the files it leaves, the error codes
 * and the messages. The Package fixture gives each test its own temporary folder, and its extract
 * builds the zip and unpacks it in one step; tests that need a broken or absent zip call
 * extract_package themselves. Several tests put a file in the package folder first, to tell a
 * refusal made before the folder is cleared from one made after.
 */
#include "package.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"
#include "zip_builder.hpp"

namespace tovix::driver_helper::bind {
namespace {

namespace fs = std::filesystem;
using driver_helper::testing::build_zip;
using driver_helper::testing::read_file;
using driver_helper::testing::TempDir;
using driver_helper::testing::write_file;
using driver_helper::testing::ZipMember;

constexpr const char* kHwid = "USB\\VID_1234&PID_5678&MI_01";
// Names kHwid once and is 54 bytes long, which counts toward the limits in the size tests.
const std::string kInf = "[Models]\n%Dev% = Install, USB\\VID_1234&PID_5678&MI_01\n";

class Package : public ::testing::Test {
 protected:
  // The zip is built anew on each call, so one test can extract several packages in turn into the
  // same package folder.
  Result<PreparedInstall> extract(const std::vector<ZipMember>& members, const PackageLimits& limits = {}) {
    build_zip(zip_path(), members);
    return extract_package(zip_path(), package_dir(), kHwid, limits);
  }
  fs::path zip_path() const { return dir_ / "package.zip"; }
  // Two levels below dir_, so "../../evil.dll" would land in dir_ itself if its path were
  // followed; the flattening test looks for it there. The parent "scratch" is left for extraction
  // to create.
  fs::path package_dir() const { return dir_ / "scratch" / "package"; }

  TempDir dir_;
};

TEST_F(Package, FlattensEveryFileMemberIntoThePackageFolder) {
  auto prepared = extract({{"x64/", ""},
                           {"x64/driver.INF", kInf},
                           {"x64/driver.cat", "catalog"},
                           {"manifest.json", "{}"},
                           {"../../evil.dll", "evil"},
                           {"/abs/root.sys", "abs"},
                           {"C:\\Windows\\drive.sys", "drive"},
                           {"x64\\back\\slash.sys", "slash"},
                           {"link.sys", "/etc/passwd", true}});
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->inf_path, package_dir() / "driver.INF");
  EXPECT_EQ(prepared->cat_path, package_dir() / "driver.cat");
  EXPECT_EQ(prepared->interface_guid, "");
  EXPECT_EQ(prepared->package_source, "package_zip");
  EXPECT_TRUE(prepared->signed_cat);

  // Nine members give seven files: the folder "x64/" and the link are skipped, and the rest keep
  // only their last name component.
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(package_dir())) files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"driver.INF", "driver.cat", "manifest.json", "evil.dll", "root.sys",
                                          "drive.sys", "slash.sys"}));
  EXPECT_EQ(read_file(package_dir() / "evil.dll"), "evil");
  EXPECT_FALSE(fs::exists(dir_ / "evil.dll"));
  EXPECT_FALSE(fs::exists(package_dir() / "link.sys"));  // link members are ignored
}

TEST_F(Package, BadInputTable) {
  // A zero byte follows each character, so "USB" is stored as U, 0, S, 0, B, 0 and the byte search
  // for the id finds nothing.
  const std::string utf16_inf = [] {
    std::string out = "\xFF\xFE";
    for (char c : kInf) out += std::string{c, '\0'};
    return out;
  }();
  struct Case {
    const char* label;
    std::vector<ZipMember> members;
    const char* code;
    const char* message_start;
  };
  // Where the INF or CAT is not the point, a case carries a valid pair, so that it gets as far as
  // the check it is about. The encrypted member fails on opening, so its message starts with the
  // error family and not with "read package member".
  const std::vector<Case> cases = {
      {"second INF in another folder and case",
       {{"a.inf", kInf}, {"b/A2.INF", kInf}, {"a.cat", ""}},
       "driver_package_multiple_inf",
       "package.zip contains multiple INF files"},
      {"two catalogs",
       {{"a.inf", kInf}, {"a.cat", ""}, {"b.CAT", ""}},
       "driver_package_multiple_cat",
       "package.zip contains multiple CAT files"},
      {"only folders", {{"x64/", ""}}, "driver_package_missing_inf", "package.zip does not contain an INF file"},
      {"no members", {}, "driver_package_missing_inf", "package.zip does not contain an INF file"},
      {"no catalog", {{"a.inf", kInf}}, "driver_package_missing_cat", "package.zip does not contain a CAT file"},
      {"a dot-dot member",
       {{"a.inf", kInf}, {"a.cat", ""}, {"..", "x"}},
       "driver_package_bad_member",
       "invalid package member name: .."},
      {"a member ending in dot-dot",
       {{"a.inf", kInf}, {"a.cat", ""}, {"x/..", "x"}},
       "driver_package_bad_member",
       "invalid package member name: x/.."},
      {"a drive alone",
       {{"a.inf", kInf}, {"a.cat", ""}, {"C:", "x"}},
       "driver_package_bad_member",
       "invalid package member name: C:"},
      {"duplicate names by case",
       {{"a.inf", kInf}, {"a.cat", ""}, {"a/readme.txt", "1"}, {"b/README.TXT", "2"}},
       "driver_package_duplicate_member",
       "duplicate package member basename: README.TXT"},
      {"UTF-16 INF",
       {{"a.inf", utf16_inf}, {"a.cat", ""}},
       "driver_package_hwid_mismatch",
       "package INF does not target USB\\VID_1234&PID_5678&MI_01"},
      {"INF for the whole device only",
       {{"a.inf", "USB\\VID_1234&PID_5678\n"}, {"a.cat", ""}},
       "driver_package_hwid_mismatch",
       "package INF does not target"},
      {"encrypted member",
       {{"a.inf", kInf}, {"a.cat", ""}, {"secret.sys", "data", false, true}},
       "driver_package_read_failed",
       "unsupported Zip archive: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto prepared = extract(c.members);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().code, c.code);
    EXPECT_TRUE(prepared.error().message.starts_with(c.message_start)) << prepared.error().message;
  }
}

TEST_F(Package, ChecksBeforeExtractionLeaveAnEarlierPackageFolderAlone) {
  fs::create_directories(package_dir());
  write_file(package_dir() / "old.inf", "old");
  // The first package fails on its second INF, the other on a member that cannot be opened; both
  // happen before prepare_dir, so old.inf survives.
  for (const auto& members :
       std::vector<std::vector<ZipMember>>{{{"a.inf", kInf}, {"b/a.inf", kInf}, {"a.cat", ""}},
                                           {{"a.inf", kInf}, {"a.cat", ""}, {"secret.sys", "data", false, true}}}) {
    ASSERT_FALSE(extract(members).has_value());
    EXPECT_EQ(read_file(package_dir() / "old.inf"), "old");
  }
  // A member that fails later has the earlier files written already.
  auto late = extract({{"a/readme.txt", "1"}, {"b/README.TXT", "2"}, {"a.inf", kInf}, {"a.cat", ""}});
  // The two readme members come first, so their clash is found after the old folder was cleared
  // and "readme.txt" written, but before a.inf is reached.
  ASSERT_FALSE(late.has_value());
  EXPECT_FALSE(fs::exists(package_dir() / "old.inf"));
  EXPECT_EQ(read_file(package_dir() / "readme.txt"), "1");
}

TEST_F(Package, InfMatchIgnoresCaseAndAcceptsAPrefixOfALongerId) {
  EXPECT_TRUE(extract({{"a.inf", "usb\\vid_1234&pid_5678&mi_01"}, {"a.cat", ""}}).has_value());
  // The search takes no account of INF syntax: MI_012 contains the wanted MI_01, and text after a
  // ";" counts as well.
  EXPECT_TRUE(extract({{"a.inf", "; USB\\VID_1234&PID_5678&MI_012"}, {"a.cat", ""}}).has_value());
}

TEST_F(Package, ArchiveFaults) {
  write_file(zip_path(), "this is not a zip archive at all");
  auto not_zip = extract_package(zip_path(), package_dir(), kHwid);
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_EQ(not_zip.error().code, "driver_package_bad_zip");
  EXPECT_TRUE(not_zip.error().message.starts_with("package.zip is not readable: invalid Zip archive: "))
      << not_zip.error().message;

  // The folder exists and only the file is missing, so the error comes from reading the file, with
  // number 2 for "no such file".
  auto missing = extract_package(dir_ / "nope.zip", package_dir(), kHwid);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().code, "driver_package_open_failed");
  EXPECT_TRUE(missing.error().message.ends_with("(os error 2)")) << missing.error().message;

  // The last flag has to leave the payload uncompressed, or the search for its text below would
  // find nothing.
  build_zip(zip_path(), {{"a.inf", kInf}, {"a.cat", ""}, {"payload.bin", "HELLO-CRC-PAYLOAD", false, false, true}});
  std::string bytes = read_file(zip_path());
  const auto at = bytes.find("HELLO-CRC-PAYLOAD");
  ASSERT_NE(at, std::string::npos);
  // Index 16 is the final D of the 17-character payload. The length stays the same, so the archive
  // still opens and the first pass succeeds; the checksum test during reading is what fails.
  bytes[at + 16] = 'X';
  write_file(zip_path(), bytes);
  auto corrupt = extract_package(zip_path(), package_dir(), kHwid);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().code, "driver_package_read_failed");
  EXPECT_TRUE(corrupt.error().message.starts_with("read package member payload.bin: ")) << corrupt.error().message;
}

TEST_F(Package, OversizedMemberIsRefusedInsteadOfRead) {
  // 4096 bytes are far below the default total, so the first pass lets the member through and
  // read_member refuses it against the member limit, before write_file is called.
  auto big = extract({{"a.inf", kInf}, {"a.cat", ""}, {"big.sys", std::string(4096, 'z')}},
                     PackageLimits{.member_bytes = 1024});
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error().code, "driver_package_read_failed");
  EXPECT_EQ(big.error().message, "read package member big.sys: member is larger than the limit of 1024 bytes");
  EXPECT_FALSE(fs::exists(package_dir() / "big.sys"));
}

TEST_F(Package, APackageBeyondItsTotalOrItsMemberCountIsRefused) {
  const PackageLimits tight{.member_bytes = 4096, .total_bytes = 5000, .members = 4};
  const std::vector<ZipMember> fitting = {
      {"a.inf", kInf}, {"a.cat", ""}, {"one.sys", std::string(2000, 'z')}, {"two.sys", std::string(2500, 'z')}};
  // Four members are exactly the limit, and 54 + 0 + 2000 + 2500 = 4554 bytes stay under 5000.
  ASSERT_TRUE(extract(fitting, tight).has_value());

  // Each 3000-byte file fits the member limit of 4096, but together with the INF they declare 6054
  // bytes. In the second case the folder "x/" brings the count to five.
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    std::string message;
  } cases[] = {
      {"too much in all",
       {{"a.inf", kInf}, {"a.cat", ""}, {"one.sys", std::string(3000, 'z')}, {"two.sys", std::string(3000, 'z')}},
       "package.zip unpacks to more than the limit of 5000 bytes"},
      {"too many members",
       {{"a.inf", kInf}, {"a.cat", ""}, {"x/", ""}, {"b.txt", ""}, {"c.txt", ""}},
       "package.zip holds 5 members, more than the limit of 4"},
  };
  for (const auto& c : cases) {
    // The package folder is there because the fitting package was extracted above. Both limits are
    // tested before prepare_dir, so this file must outlive the refusal.
    write_file(package_dir() / "earlier.sys", "earlier");
    auto refused = extract(c.members, tight);
    ASSERT_FALSE(refused.has_value()) << c.what;
    EXPECT_EQ(refused.error().code, "driver_package_read_failed") << c.what;
    EXPECT_EQ(refused.error().message, c.message) << c.what;
    EXPECT_EQ(read_file(package_dir() / "earlier.sys"), "earlier") << c.what << ": refused before extraction";
  }
}

TEST_F(Package, AFileOrLinkWhereThePackageFolderGoesIsNotRemoved) {
  fs::create_directories(package_dir().parent_path());
  write_file(dir_ / "elsewhere", "keep");
  // The link leads to a file, so opening it as a folder fails with something other than "no such
  // file", and prepare_dir stops instead of clearing the path.
  fs::create_symlink(dir_ / "elsewhere", package_dir());
  auto prepared = extract({{"a.inf", kInf}, {"a.cat", ""}});
  ASSERT_FALSE(prepared.has_value());
  EXPECT_EQ(prepared.error().code, "driver_package_extract_failed");
  EXPECT_TRUE(prepared.error().message.starts_with("clear package dir ")) << prepared.error().message;
  EXPECT_EQ(read_file(dir_ / "elsewhere"), "keep");
}

}  // namespace
}  // namespace tovix::driver_helper::bind

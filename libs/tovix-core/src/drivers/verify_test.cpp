/*
 * Builds small zip archives in memory terms of names and contents, runs `verify_driver_package` on
 * them and compares the reason, the separate results and the observed digests. The fixture's
 * `good()` package is the baseline that is accepted without any expected digest, and the other
 * cases depart from it in one respect or a few. Expectations are written as brace lists in the
 * order hardware id, INF digest, catalog digest, package digest. Tables of cases print their
 * `what` text on a mismatch, so a failing row can be told from its neighbours.
 */
#include "tovix/core/drivers/verify.hpp"
#include "tovix/core/drivers/zip_archive.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "test_zip.hpp"
#include "tovix/core/api/signing.hpp"

namespace tovix::drivers {
namespace {

using testing::ZipMember;
using api::signing::sha256_hex;

// In upper case while `kInf` spells the id in lower case, so an accepted package also shows that
// the comparison folds case.
constexpr const char* kId = "USB\\VID_18D1&PID_4EE7&MI_00";
const std::string kInf =
    "[Version]\r\nSignature=\"$Windows NT$\"\r\n[Dev.NT]\r\n%Dev% = Install, usb\\vid_18d1&pid_4ee7&mi_00\r\n"
    "[Dev.HW.AddReg]\r\nHKR,,DeviceInterfaceGUIDs,0x10000,\"{9f543223-cede-4fa3-b376-a25ce9a30e74}\"\r\n";
// Twelve bytes: "0", three escaped bytes, a space and "catalog". The space also ends the last
// escape, since the "c" and "a" after it would otherwise be read as further hex digits.
const std::string kCat = std::string("0\x82\x01\x02 catalog", 12);

class PackageCheckTest : public ::testing::Test {
 protected:
  // The path depends only on the process id: test processes running side by side do not share it,
  // but successive calls within one process do.
  std::string zip(const std::vector<ZipMember>& members) {
    return testing::zip_bytes(
        std::filesystem::temp_directory_path() / ("tovix-verify-" + std::to_string(::getpid()) + ".zip"), members);
  }
  std::string good() { return zip({{"driver/Device.INF", kInf}, {"driver/device.cat", kCat}}); }
};

TEST_F(PackageCheckTest, AcceptsAPackageThatNamesTheIdAndDeclaresGuids) {
  const std::string bytes = good();
  const PackageCheck check = verify_driver_package(bytes, {kId});
  EXPECT_TRUE(check.ok);
  EXPECT_FALSE(check.reason);
  EXPECT_EQ(check.inf_result, CheckResult::skipped);
  EXPECT_EQ(check.cat_result, CheckResult::skipped);
  EXPECT_EQ(check.package_result, CheckResult::skipped);
  EXPECT_EQ(check.hardware_id_result, CheckResult::pass);
  EXPECT_EQ(check.authenticode_result, CheckResult::skipped);
  EXPECT_EQ(check.observed_inf_sha256, sha256_hex(kInf));
  EXPECT_EQ(check.observed_cat_sha256, sha256_hex(kCat));
  EXPECT_EQ(check.observed_package_sha256, sha256_hex(bytes));
}

// The manifest lists a wrong digest for both members, so each row shows which source was used: a
// pass or a skip can only come from the caller's value, and a nullopt falls back to the manifest
// and fails.
TEST_F(PackageCheckTest, DigestsComeFromTheCallerElseTheManifest) {
  const std::string upper_inf = [] {
    std::string s = sha256_hex(kInf);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  const std::string manifest = R"({"inf_sha256":"00","cat_sha256":")" + sha256_hex("other") + R"("})";
  // The manifest sits in a folder and has an upper-case name, so these rows also depend on
  // `read_manifest` comparing only the last path segment, without regard to case.
  const std::string with_manifest = zip({{"a.inf", kInf}, {"a.cat", kCat}, {"docs/MANIFEST.JSON", manifest}});
  struct Case {
    const char* what;
    PackageExpectation expectation;
    std::optional<std::string> reason;
    CheckResult inf, cat;
  } cases[] = {
      {"upper-case digest passes",
       {kId, upper_inf, std::nullopt, std::nullopt},
       "cat_sha256_mismatch",
       CheckResult::pass,
       CheckResult::fail},
      {"63 characters fail",
       {kId, sha256_hex(kInf).substr(1), std::nullopt, std::nullopt},
       "inf_sha256_mismatch",
       CheckResult::fail,
       CheckResult::fail},
      {"empty caller value skips the manifest's",
       {kId, "", sha256_hex(kCat), std::nullopt},
       std::nullopt,
       CheckResult::skipped,
       CheckResult::pass},
      {"both fail: the INF is named first",
       {"USB\\VID_0000&PID_0000", "ab", sha256_hex(kCat), std::nullopt},
       "inf_sha256_mismatch",
       CheckResult::fail,
       CheckResult::pass},
  };
  for (const auto& c : cases) {
    const PackageCheck check = verify_driver_package(with_manifest, c.expectation);
    EXPECT_EQ(check.reason, c.reason) << c.what;
    EXPECT_EQ(check.inf_result, c.inf) << c.what;
    EXPECT_EQ(check.cat_result, c.cat) << c.what;
  }
  // The id is still checked after a digest has failed: "ab" is refused for its length, yet the
  // hardware id result is a real comparison.
  EXPECT_EQ(verify_driver_package(with_manifest, {"USB\\VID_0000&PID_0000", "ab"}).hardware_id_result,
            CheckResult::fail);
}

// A small download that inflates to more than a member may hold is refused before it fills memory.
TEST_F(PackageCheckTest, AMemberThatInflatesPastItsLimitIsRefused) {
  // The spaces alone exceed the limit by one byte, and they compress so well that the archive
  // stays under 1 MiB (1 << 20 bytes).
  const std::string bomb = zip(
      {{"driver/Device.INF", std::string(kMaxMemberBytes + 1, ' ') + kInf}, {"driver/device.cat", kCat}});
  EXPECT_LT(bomb.size(), 1u << 20);
  const PackageCheck check = verify_driver_package(bomb, {kId});
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.reason,
            "zip_read_failed:member driver/Device.INF is larger than " + std::to_string(kMaxMemberBytes) + " bytes");
}

// Without a manifest the INF and catalog digests are skipped, so the package digest is the first
// that can fail and gives the reason.
TEST_F(PackageCheckTest, AWrongPackageDigestIsRefused) {
  const std::string bytes = good();
  const PackageCheck check = verify_driver_package(bytes, {kId, std::nullopt, std::nullopt, sha256_hex("x")});
  EXPECT_EQ(check.reason, "package_sha256_mismatch");
  EXPECT_EQ(check.package_result, CheckResult::fail);
  EXPECT_EQ(verify_driver_package(bytes, {kId, std::nullopt, std::nullopt, sha256_hex(bytes)}).package_result,
            CheckResult::pass);
}

// Each row must yield exactly one reason, so rows with several faults fix the order of the checks.
// The climbing "../evil.dll" comes with a complete INF and catalog, which shows that names are
// judged before members are looked up.
TEST_F(PackageCheckTest, RefusalReasons) {
  const std::string no_guid = "[Dev]\r\n%Dev% = Install, USB\\VID_18D1&PID_4EE7&MI_00\r\n";
  std::string utf16;
  // The braces make a two-character string, so a NUL follows each letter and neither the id nor
  // the GUID keyword is found as a run; the id is reported because it is tested first.
  for (char c : kInf) utf16 += std::string{c, '\0'};
  struct Case {
    const char* what;
    std::vector<ZipMember> members;
    std::string reason;
  } cases[] = {
      {"no catalog", {{"d/a.inf", kInf}}, "missing.cat"},
      {"no members", {}, "missing.inf"},
      {"two INFs", {{"a/x.inf", kInf}, {"b/y.INF", kInf}, {"x.cat", kCat}}, "multiple.inf"},
      {"the INF lacks the id", {{"x.inf", "DeviceInterfaceGUIDs"}, {"x.cat", kCat}}, "hardware_id_not_in_inf"},
      {"the INF lacks the GUIDs", {{"x.inf", no_guid}, {"x.cat", kCat}}, "winusb_interface_guid_missing"},
      {"a UTF-16 INF", {{"x.inf", utf16}, {"x.cat", kCat}}, "hardware_id_not_in_inf"},
      {"a member that climbs out",
       {{"x.inf", kInf}, {"x.cat", kCat}, {"../evil.dll", "MZ"}},
       "unsafe_member_name:../evil.dll"},
      {"an absolute member", {{"/etc/x.inf", kInf}, {"x.cat", kCat}}, "unsafe_member_name:/etc/x.inf"},
  };
  for (const auto& c : cases) {
    const std::string bytes = zip(c.members);
    const PackageCheck check = verify_driver_package(bytes, {kId});
    EXPECT_EQ(check.reason, c.reason) << c.what;
    EXPECT_FALSE(check.ok) << c.what;
    EXPECT_EQ(check.observed_package_sha256, sha256_hex(bytes)) << c.what;
  }
}

// The INF here is present and names the id, but the missing catalog ends the check before anything
// is compared. The failing results are therefore the defaults of `PackageCheck`, not the outcome
// of a comparison.
TEST_F(PackageCheckTest, EarlyRefusalsCarryNoMemberDigests) {
  const PackageCheck missing = verify_driver_package(zip({{"d/a.inf", kInf}}), {kId});
  EXPECT_EQ(missing.inf_result, CheckResult::fail);
  EXPECT_EQ(missing.cat_result, CheckResult::fail);
  EXPECT_EQ(missing.package_result, CheckResult::skipped);
  EXPECT_EQ(missing.hardware_id_result, CheckResult::fail);
  EXPECT_FALSE(missing.observed_inf_sha256);
  EXPECT_FALSE(missing.observed_cat_sha256);

  const PackageCheck not_zip = verify_driver_package("short text", {kId});
  EXPECT_EQ(not_zip.reason, "bad_zip");
  EXPECT_EQ(not_zip.observed_package_sha256, sha256_hex("short text"));
}

TEST_F(PackageCheckTest, FoldersLinksAndEncryptedMembers) {
  EXPECT_TRUE(verify_driver_package(zip({{"x.inf/", ""}, {"a.inf", kInf}, {"a.cat", kCat}}), {kId}).ok);
  // Counted as a file, the link would be a second `.inf` and give "multiple.inf"; acceptance shows
  // that it is left out.
  ZipMember link{"b.inf", "a.inf"};
  link.symlink = true;
  EXPECT_TRUE(verify_driver_package(zip({link, {"a.inf", kInf}, {"a.cat", kCat}}), {kId}).ok);
  ZipMember secret{"a.cat", kCat};
  // Encryption is refused while the entries are scanned, before the catalog is looked up, so the
  // reason is a read failure and not "missing.cat".
  secret.encrypted = true;
  const PackageCheck check = verify_driver_package(zip({{"a.inf", kInf}, secret}), {kId});
  ASSERT_TRUE(check.reason);
  EXPECT_TRUE(check.reason->starts_with("zip_read_failed:")) << *check.reason;
}

// "[1,2]" parses but is no object, and "{not json" does not parse at all; both end in skipped
// digests and an accepted package.
TEST_F(PackageCheckTest, AManifestThatIsNoObjectSuppliesNothing) {
  for (const char* manifest : {"[1,2]", "{not json"}) {
    const PackageCheck check = verify_driver_package(
        zip({{"a.inf", kInf}, {"a.cat", kCat}, {"manifest.json", manifest}}), {kId});
    EXPECT_TRUE(check.ok) << manifest;
    EXPECT_EQ(check.inf_result, CheckResult::skipped) << manifest;
  }
}

}  // namespace
}  // namespace tovix::drivers

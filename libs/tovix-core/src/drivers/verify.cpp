/*
 * Decides whether the bytes of a driver package may be accepted, and gives one reason when they
 * may not. The archive is opened, its entries are scanned, and then the single `.inf` and the
 * single `.cat` are read; a failure in any of these ends the check early with little more than the
 * reason and the package digest. After that the code no longer returns early: digests, hardware id
 * and interface GUIDs are all evaluated, and the first failure in a fixed order becomes the
 * reason. Expected digests come from the caller or else from a manifest inside the package, and a
 * digest nobody supplies is skipped and does not count as a failure.
 */
#include "tovix/core/drivers/verify.hpp"

#include <utility>
#include <vector>

#include "tovix/base/ascii.hpp"
#include "tovix/base/json_write.hpp"
#include "tovix/core/api/signing.hpp"
#include "tovix/core/drivers/zip_archive.hpp"

namespace tovix::drivers {
namespace {

struct FoundMember {
  std::string name;
  std::string bytes;
};

std::string zip_read_failed(const Error& error) { return "zip_read_failed:" + error.message; }

// Every member entry must be readable, and no member name may climb out of the folder a package is unpacked into
// (the helper flattens names, but a package that tries is refused outright).
std::optional<std::string> scan_members(const ZipArchive& archive, std::vector<ZipArchive::Member>& files) {
  for (std::uint64_t i = 0; i < archive.size(); ++i) {
    auto member = archive.member(i);
    if (!member) return zip_read_failed(member.error());
    // Tested before `is_file`, so a folder or link with a climbing name refuses the package too,
    // although neither is ever collected.
    if (ZipArchive::escapes_folder(member->name)) return "unsafe_member_name:" + member->name;
    if (member->is_file) files.push_back(std::move(*member));
  }
  return std::nullopt;
}

// The one file member whose lower-cased name ends with `extension`, read whole; else the refusal reason as the code.
tovix::Result<FoundMember> find_single_member(const ZipArchive& archive, const std::vector<ZipArchive::Member>& files,
                                              std::string_view extension) {
  // Points into `files`, so that vector must stay unchanged until the member is read and its name
  // copied out.
  const ZipArchive::Member* found = nullptr;
  for (const auto& member : files) {
    // The whole path is lower-cased, so `extension` must be passed in lower case:
    // "driver/Device.INF" matches ".inf", but nothing would match ".INF".
    if (!ascii::lower(member.name).ends_with(extension)) continue;
    // The extension brings its own dot, which makes the code "multiple.inf" here and "missing.inf"
    // below.
    if (found != nullptr) return tovix::fail("multiple" + std::string(extension));
    found = &member;
  }
  if (found == nullptr) return tovix::fail("missing" + std::string(extension));
  auto bytes = archive.read(*found);
  if (!bytes) return tovix::fail(zip_read_failed(bytes.error()));
  return FoundMember{found->name, std::move(*bytes)};
}

// Fields not set here keep the defaults of `PackageCheck`, so a caller sees no INF or catalog
// digest even when one of the two members had been read.
PackageCheck early_refusal(std::string reason, std::string observed_package) {
  PackageCheck check;
  check.reason = std::move(reason);
  check.observed_package_sha256 = std::move(observed_package);
  return check;
}

}  // namespace

std::string_view check_result_text(CheckResult result) {
  switch (result) {
    case CheckResult::pass:
      return "pass";
    case CheckResult::fail:
      return "fail";
    case CheckResult::skipped:
      return "skipped";
  }
  return "skipped";
}

// A caller's value wins even when it is an empty string. `compare_hex` then skips the comparison,
// so passing "" switches off a digest that the manifest lists, while passing nullopt lets the
// manifest decide.
std::optional<std::string> expected_sha256(const std::optional<std::string>& given, const nlohmann::json& manifest,
                                           std::string_view key) {
  if (given) return given;
  if (!manifest.is_object()) return std::nullopt;
  const auto found = manifest.find(key);
  if (found == manifest.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

CheckResult compare_hex(const std::optional<std::string>& expected, std::string_view observed) {
  if (!expected || expected->empty()) return CheckResult::skipped;
  // A truncated digest is a failure and not a skip: 63 characters against the 64 of a SHA-256 fail
  // here.
  if (expected->size() != observed.size()) return CheckResult::fail;
  return ascii::iequals(*expected, observed) ? CheckResult::pass : CheckResult::fail;
}

PackageCheck verify_driver_package(std::string_view bytes, const PackageExpectation& expectation) {
  // Hashed before anything is parsed, so that every refusal below, even of bytes that are no zip,
  // can report which package it saw.
  std::string observed_package = api::signing::sha256_hex(bytes);
  auto archive = ZipArchive::open(bytes);
  if (!archive) return early_refusal("bad_zip", std::move(observed_package));
  std::vector<ZipArchive::Member> files;
  if (auto reason = scan_members(*archive, files))
    return early_refusal(std::move(*reason), std::move(observed_package));
  auto inf = find_single_member(*archive, files, ".inf");
  if (!inf) return early_refusal(std::move(inf.error().code), std::move(observed_package));
  auto cat = find_single_member(*archive, files, ".cat");
  if (!cat) return early_refusal(std::move(cat.error().code), std::move(observed_package));
  // With no manifest, or one that cannot be read or parsed, this becomes JSON null, from which
  // `expected_sha256` takes nothing; a broken manifest therefore does not refuse the package by
  // itself.
  const nlohmann::json manifest = read_manifest(*archive, false).value_or(nullptr);

  PackageCheck check;
  check.observed_inf_sha256 = api::signing::sha256_hex(inf->bytes);
  check.observed_cat_sha256 = api::signing::sha256_hex(cat->bytes);
  check.observed_package_sha256 = std::move(observed_package);
  check.inf_result = compare_hex(expected_sha256(expectation.inf_sha256, manifest, "inf_sha256"),
                                 *check.observed_inf_sha256);
  check.cat_result = compare_hex(expected_sha256(expectation.cat_sha256, manifest, "cat_sha256"),
                                 *check.observed_cat_sha256);
  check.package_result = compare_hex(expected_sha256(expectation.package_sha256, manifest, "package_sha256"),
                                     check.observed_package_sha256);

  // Only ASCII letters are folded: an INF in UTF-16 or with other bytes simply does not match.
  const std::string inf_text = ascii::upper(json::lossy_utf8(inf->bytes));
  if (expectation.hardware_id.empty()) {
    check.hardware_id_result = CheckResult::skipped;
  } else {
    const bool named = inf_text.find(ascii::upper(expectation.hardware_id)) != std::string::npos;
    check.hardware_id_result = named ? CheckResult::pass : CheckResult::fail;
  }
  const bool has_guids = inf_text.find("DEVICEINTERFACEGUIDS") != std::string::npos;

  // The order sets which failure is reported when several occur: an INF digest mismatch hides a
  // missing hardware id in `reason`, though `hardware_id_result` still shows it.
  if (check.inf_result == CheckResult::fail)
    check.reason = "inf_sha256_mismatch";
  else if (check.cat_result == CheckResult::fail)
    check.reason = "cat_sha256_mismatch";
  else if (check.package_result == CheckResult::fail)
    check.reason = "package_sha256_mismatch";
  else if (check.hardware_id_result == CheckResult::fail)
    check.reason = "hardware_id_not_in_inf";
  else if (!has_guids)
    check.reason = "winusb_interface_guid_missing";
  // Only a reason clears `ok`, so skipped results pass: without any expected digest, a package is
  // accepted on its hardware id and GUID declaration alone.
  check.ok = !check.reason;
  check.authenticode_result = CheckResult::skipped;
  return check;
}

}  // namespace tovix::drivers

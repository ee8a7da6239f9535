#pragma once
// The check of a driver package ZIP before it is offered for a bind: exactly one INF and one catalog member, their
// SHA-256 digests and the whole file's against the expected values (the cloud's, else the package's own manifest),
// the target hardware id named in the INF, and the device interface GUIDs a WinUSB binding needs. The check never
// fails: every problem is a refusal reason in the result.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovix::drivers {

enum class CheckResult { pass, fail, skipped };

// "pass", "fail", "skipped".
std::string_view check_result_text(CheckResult result);

struct PackageExpectation {
  std::string hardware_id;  // empty: no hardware-id test
  std::optional<std::string> inf_sha256{};
  std::optional<std::string> cat_sha256{};
  std::optional<std::string> package_sha256{};
};

struct PackageCheck {
  std::optional<std::string> reason;               // why the package is refused; none when accepted
  std::optional<std::string> observed_inf_sha256;  // none after an early refusal
  std::optional<std::string> observed_cat_sha256;
  std::string observed_package_sha256;
  bool ok = false;
  CheckResult inf_result = CheckResult::fail;
  CheckResult cat_result = CheckResult::fail;
  CheckResult package_result = CheckResult::skipped;
  CheckResult hardware_id_result = CheckResult::fail;
  CheckResult authenticode_result = CheckResult::skipped;  // no signature is examined
};

PackageCheck verify_driver_package(std::string_view bytes, const PackageExpectation& expectation);

// The caller's value when given (even empty), else the manifest's string under `key`, else none.
std::optional<std::string> expected_sha256(const std::optional<std::string>& given, const nlohmann::json& manifest,
                                           std::string_view key);

// Skipped without an expected value; else pass when both are equal ignoring ASCII case.
CheckResult compare_hex(const std::optional<std::string>& expected, std::string_view observed);

}  // namespace tovix::drivers

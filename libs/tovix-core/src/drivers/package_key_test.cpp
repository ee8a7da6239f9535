/*
 * Pins the key text letter by letter and then the key as its shortened hash. Most cases go through
 * package_key_text, where a mismatch can be read, and only a few compare hashes. The dossier
 * helper builds the input, with odd types passed in on purpose to show that they count as absent.
 */
#include "tovix/core/drivers/package_key.hpp"

#include <gtest/gtest.h>

#include "tovix/core/api/signing.hpp"

namespace tovix::drivers {
namespace {

// A null os or version leaves the member out, which is how the defaults are tested. match_scope is
// an extra member that must not affect the key.
nlohmann::json dossier(nlohmann::json os, nlohmann::json hardware_id, nlohmann::json version = nullptr) {
  nlohmann::json d = {{"target", {{"hardware_id", hardware_id}, {"match_scope", "interface"}}}};
  if (!os.is_null()) d["os"] = std::move(os);
  if (!version.is_null()) d["template_version"] = std::move(version);
  return d;
}

// Written out again here, so that a changed tail in the code fails the tests and does not silently
// change every key.
constexpr const char* kFixed = "|DriverVer=05/17/2026,1.0.0.0|CatalogFile=tovix_temp_driver.cat";

TEST(PackageKey, IsTheHashOfTheNormalisedKeyText) {
  const nlohmann::json d = dossier({{"name", "Windows"}, {"arch", "AMD64"}}, "usb\\vid_18d1&pid_4ee7&mi_00");
  const std::string text = std::string("tovix-driver-temp-v1|win-amd64|USB\\VID_18D1&PID_4EE7&MI_00") + kFixed;
  EXPECT_EQ(package_key_text(d), text);
  const std::string key = package_key(d);
  EXPECT_EQ(key, "drv_" + api::signing::sha256_hex(text).substr(0, 32));
  ASSERT_EQ(key.size(), 36u);
  // The search starts at 4, behind "drv_", and allows lower-case digits only.
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}

TEST(PackageKey, ComponentsByTheirRules) {
  const std::string id = "USB\\VID_18D1&PID_4EE7";
  struct Case {
    nlohmann::json dossier;
    std::string middle;  // the text between the hardware id and the fixed lines is fixed; this is component 1|2
  } cases[] = {
      {dossier({{"name", "win"}}, id), "tovix-driver-temp-v1|win-amd64"},
      {dossier({{"name", "windows"}}, id), "tovix-driver-temp-v1|win-amd64"},
      {dossier({{"name", "WIN "}}, id), "tovix-driver-temp-v1|win-amd64"},
      {dossier({{"name", "linux"}}, id), "tovix-driver-temp-v1|linux-amd64"},
      {dossier(nullptr, id), "tovix-driver-temp-v1|win-amd64"},
      {dossier({{"name", 7}, {"arch", "X86_64"}}, id), "tovix-driver-temp-v1|win-x86_64"},
      {dossier("not an object", id), "tovix-driver-temp-v1|win-amd64"},
      {dossier(nullptr, id, "   "), "tovix-driver-temp-v1|win-amd64"},
      {dossier(nullptr, id, " Tovix-V2\t"), "Tovix-V2|win-amd64"},
  };
  // Together the cases show that a wrong type, such as 7 as a name or a string as the whole os,
  // falls back to the default, and that a version of blanks does too, while " Tovix-V2\t" is
  // trimmed and keeps its case.
  for (const auto& c : cases) {
    EXPECT_EQ(package_key_text(c.dossier), c.middle + "|" + id + kFixed) << c.dossier.dump();
  }
}

TEST(PackageKey, HardwareIdCaseAndBlanksDoNotMatterAndNoIdGivesNoKey) {
  // The second id has a blank from outside ASCII in front and a line break behind, so trimming
  // ASCII blanks alone would not make the keys equal.
  EXPECT_EQ(package_key(dossier(nullptr, "usb\\vid_18d1&pid_4ee7")),
            package_key(dossier(nullptr, "\xE3\x80\x80 USB\\VID_18D1&PID_4EE7\n")));
  EXPECT_EQ(package_key(nlohmann::json{{"os", {{"name", "win"}}}}), "");
  EXPECT_EQ(package_key(dossier(nullptr, "  ")), "");
  EXPECT_EQ(package_key(dossier(nullptr, 42)), "");
  // A dossier that is no object at all gives an empty key and does not throw.
  EXPECT_EQ(package_key(nlohmann::json::array()), "");
}

TEST(PackageKey, HexComponents) {
  EXPECT_TRUE(is_hex_component("VID_18d1", "VID_", 4));
  EXPECT_FALSE(is_hex_component("VID_18D", "VID_", 4));
  // Only the prefix is in the wrong case here; the digits would pass.
  EXPECT_FALSE(is_hex_component("vid_18D1", "VID_", 4));
  EXPECT_FALSE(is_hex_component("VID_18D1X", "VID_", 4));
  EXPECT_FALSE(is_hex_component("VID_18G1", "VID_", 4));
  EXPECT_TRUE(is_hex_component("MI_0a", "MI_", 2));
}

}  // namespace
}  // namespace tovix::drivers

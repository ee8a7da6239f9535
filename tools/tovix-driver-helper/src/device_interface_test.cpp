/*
 * Pins the JSON form of DeviceInterface through json::from_text and json::to_text. A full record
 * must come back byte for byte, and a sparse one must load with defaults. Malformed ones must fail
 * with exact messages, so a change of key order, of a default or of the reader's wording shows up
 * here. The cases share no state beyond the constant kStored.
 */
#include "device_interface.hpp"

#include <gtest/gtest.h>

namespace tovix::driver_helper {
namespace {

// A stored record with every key, as a bind of this version writes it (dossier left out).
const std::string kStored =
    R"({"instance_id":"USB\\VID_18D1&PID_4EE7&MI_00\\6&1","hardware_ids":["USB\\VID_18d1&PID_4ee7&MI_00"],)"
    R"("compatible_ids":[],"class":null,"class_guid":null,"current_service":"WinUSB",)"
    R"("current_inf":null,"friendly_name":"Pixel","manufacturer":null,"vid":"18D1",)"
    R"("pid":"4EE7","mi":"00","parent_instance_id":"USB\\PARENT","class_code":"0x06",)"
    R"("subclass":null,"protocol":null,"function_label":"MTP / PTP","is_composite_parent":false,)"
    R"("safety_flags":{"is_composite_parent":false,"is_hub":false,"is_hid_input":false,)"
    R"("is_mass_storage":false,"already_winusb":true},"recommendation":"recommended"})";

TEST(DeviceInterface, WritesTwentyMembersWithoutADossierAndTheDossierLast) {
  auto record = json::from_text<DeviceInterface>(kStored);
  ASSERT_TRUE(record.has_value()) << record.error().to_string();
  EXPECT_EQ(json::to_text(*record), kStored);
  EXPECT_EQ(record->parent_instance_id, "USB\\PARENT");  // kept although the enumeration never fills it

  // The keys go in as z, a and come out as a, z because nlohmann::json keeps object members
  // sorted. The expected tail therefore does not depend on insertion order.
  record->dossier = nlohmann::json{{"z", 1}, {"a", 2}};
  const std::string with = json::to_text(*record);
  EXPECT_TRUE(with.ends_with(R"("recommendation":"recommended","dossier":{"a":2,"z":1}})")) << with;
}

TEST(DeviceInterface, ReadsOlderAndNewerRecords) {
  // Holds just the three required lists and id, a null dossier and an unknown key. The null must
  // read as an absent dossier and the unknown key must be accepted, and neither may reappear when
  // the record is written again.
  auto minimal = json::from_text<DeviceInterface>(
      R"({"instance_id":"X","hardware_ids":[],"compatible_ids":[],"dossier":null,"added_later":{"x":1}})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().to_string();
  EXPECT_EQ(minimal->recommendation, Recommendation::unknown);
  EXPECT_EQ(minimal->safety_flags, SafetyFlags{});
  EXPECT_FALSE(minimal->is_composite_parent);
  EXPECT_FALSE(minimal->dossier.has_value());
  const std::string again = json::to_text(*minimal);
  EXPECT_EQ(again.find("dossier"), std::string::npos);
  EXPECT_EQ(again.find("added_later"), std::string::npos);
}

// Columns count from 1 and mark where the reader stood when it gave up. In the first case that is
// the closing brace, character 37, since a missing field is known only once the object ends. In
// the duplicate case it is the end of the second key: 19 characters up to the comma plus 13 for
// the quoted key give 32. Variant names are case-sensitive, so Locked is refused although locked
// exists.
TEST(DeviceInterface, ReadErrorsInTheReadersWords) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"({"instance_id":"X","hardware_ids":[]})", "missing field `compatible_ids` at line 1 column 37"},
      {R"({"instance_id":"X","hardware_ids":[],"compatible_ids":[],"recommendation":"Locked"})",
       "unknown variant `Locked`, expected one of `recommended`, `optional`, `locked`, `unknown` at line 1 column 82"},
      {R"({"instance_id":"X","hardware_ids":[],"compatible_ids":[],"safety_flags":{"is_composite_parent":false,)"
       R"("is_hub":false,"is_hid_input":false,"is_mass_storage":false}})",
       "missing field `already_winusb` at line 1 column 161"},
      {R"({"instance_id":"X","instance_id":"Y","hardware_ids":[],"compatible_ids":[]})",
       "duplicate field `instance_id` at line 1 column 32"},
      {R"("USB\\X")", "invalid type: string \"USB\\\\X\", expected struct DeviceInterface at line 1 column 8"},
      {R"({"instance_id":5,"hardware_ids":[],"compatible_ids":[]})",
       "invalid type: integer `5`, expected a string at line 1 column 16"},
      {R"({"instance_id":"X","hardware_ids":[],"compatible_ids":[],"safety_flags":[]})",
       "invalid type: sequence, expected struct SafetyFlags at line 1 column 72"},
  };
  for (const auto& c : cases) {
    auto record = json::from_text<DeviceInterface>(c.text);
    // ASSERT leaves the test here, because reading error() from a result that holds a value would
    // be invalid.
    ASSERT_FALSE(record.has_value()) << c.text;
    EXPECT_EQ(record.error().to_string(), c.message);
  }
}

}  // namespace
}  // namespace tovix::driver_helper

/*
 * Checks which record supplies each part of a dossier. The first test runs the whole path from
 * fake device nodes through enumeration to the serialized text. The other two call build_dossier
 * on handmade records to reach fallbacks and duplicates. All handmade records start with the same
 * VID and PID and so share one context unless a test changes them.
 */
#include "dossier.hpp"

#include <gtest/gtest.h>

#include "fake_nodes.hpp"
#include "enumerate.hpp"

namespace tovix::driver_helper::dossier {
namespace {

using driver_helper::testing::fake_node;

// Leaves names, maker and safety flags at their defaults. A test that needs a composite parent
// must set the flag itself, since build_dossier reads the flag and not the compatible ids.
DeviceInterface record(std::optional<std::string> mi, std::vector<std::string> hardware_ids = {},
                       std::vector<std::string> compatible_ids = {}) {
  DeviceInterface r;
  r.vid = "1234";
  r.pid = "5678";
  r.mi = std::move(mi);
  r.hardware_ids = std::move(hardware_ids);
  r.compatible_ids = std::move(compatible_ids);
  return r;
}

TEST(Dossier, InterfacesTakeNameMakerAndReleaseFromTheirCompositeParent) {
  platform::FakeDeviceNodeSource source;
  source.nodes = {
      fake_node({"USB\\VID_1234&PID_5678&REV_0310", "USB\\VID_1234&PID_5678"}, {"USB\\COMPOSITE"}, "USB\\P\\1",
                "usbccgp", "Phone X", "", "USB Composite Device", "Maker"),
      fake_node({"USB\\VID_1234&PID_5678&MI_00"}, {"USB\\Class_06&SubClass_01&Prot_01"}, "USB\\I0\\1", "", "MTP", "",
                "", "Microsoft"),
      fake_node({"USB\\VID_1234&PID_5678&MI_01"}, {"USB\\Class_ff&SubClass_42&Prot_01"}, "USB\\I1\\1", "WinUSB"),
  };
  // The VID filter is what lets the parent in: its hardware ids have no &MI_ mark, and an
  // enumeration without filters drops such nodes. The interfaces would then lose Phone X, Maker
  // and 0x0310.
  auto records = enumerate::enumerate_interfaces(source, {"1234"}, {});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 3u);
  EXPECT_FALSE((*records)[0].dossier.has_value());

  // The complete text pins key order, null handling and number types together. The interface node
  // gives no REV and no maker, so 0x0310 and Maker can only have come from the parent.
  const std::string expected_adb =
      R"({"device_context":{"bcDevice":"0x0310","capabilities":["ADB"],"windows_mfg":"Maker","windows_name":"Phone X"},)"
      R"("driver_kind":"temporary_winusb_interface","os":{"arch":"amd64","name":"windows"},)"
      R"("request_kind":"driver_package_lookup","safety_flags":{"already_winusb":true,"is_composite_parent":false,)"
      R"("is_hid_input":false,"is_hub":false,"is_mass_storage":false},"schema_version":1,)"
      R"("selected_interface":{"class":"0xff","compatible_ids":["USB\\Class_ff&SubClass_42&Prot_01"],)"
      R"("current_driver_state":"already_winusb","current_service":"WinUSB","function_label":"ADB",)"
      R"("interface_number":1,"protocol":"0x01","subclass":"0x42"},)"
      R"("target":{"hardware_id":"USB\\VID_1234&PID_5678&MI_01","match_scope":"interface","mi":"01","pid":"5678",)"
      R"("vid":"1234"},"template_version":"tovix-driver-temp-v1"})";
  EXPECT_EQ(json::to_text(*(*records)[2].dossier), expected_adb);
  const auto& mtp = *(*records)[1].dossier;
  // The interface names Microsoft as its own maker, and the parent's value must win over it.
  EXPECT_EQ(mtp["device_context"]["windows_mfg"], "Maker");
  EXPECT_EQ(mtp["selected_interface"]["interface_number"], 0);
  EXPECT_EQ(mtp["selected_interface"]["current_driver_state"], "needs_winusb_binding");
}

TEST(Dossier, DeviceLevelEntriesAndFallbacks) {
  std::vector<DeviceInterface> records;
  // The lower-case rev_ checks that the release is found whatever the case of the id.
  records.push_back(record(std::nullopt, {"USB\\VID_1234&PID_5678&rev_00ff"}, {"USB\\Class_ff"}));
  records[0].friendly_name = "Own name";
  records.push_back(record("0A"));
  // The changed VID keeps this record from finding the context of the first one, so its name must
  // come from its own data and its release must be null.
  records.back().vid = "AAAA";  // no device-level entry of its own
  records.back().friendly_name = "Friendly";
  records.push_back(record("1G"));
  records.back().vid = "BBBB";
  // Two descriptions for three records: index 2 lies past the end and counts as no description.
  // The last record has no friendly name either, so its windows_name ends up null.
  build_dossier(records, {std::nullopt, std::string("Bus text")});  // shorter than the records

  const auto& device = *records[0].dossier;
  EXPECT_EQ(device["target"]["match_scope"], "device");
  EXPECT_EQ(device["target"]["hardware_id"], "USB\\VID_1234&PID_5678");
  EXPECT_TRUE(device["target"]["mi"].is_null());
  EXPECT_TRUE(device["selected_interface"]["interface_number"].is_null());
  EXPECT_EQ(device["driver_kind"], "temporary_winusb_device");
  EXPECT_EQ(device["device_context"]["bcDevice"], "0x00ff");
  EXPECT_EQ(device["device_context"]["windows_name"], "Own name");

  const auto& orphan = *records[1].dossier;
  EXPECT_TRUE(orphan["device_context"]["bcDevice"].is_null());
  // Bus text must win over Friendly, as the bus description ranks before the friendly name.
  EXPECT_EQ(orphan["device_context"]["windows_name"], "Bus text");
  EXPECT_EQ(orphan["selected_interface"]["interface_number"], 10);
  EXPECT_TRUE(orphan["selected_interface"]["class"].is_null());
  EXPECT_EQ(orphan["device_context"]["capabilities"], nlohmann::json::array());

  const auto& odd = *records[2].dossier;
  // 1G is not a hex byte, so the number is null while the text stays in the target.
  EXPECT_TRUE(odd["selected_interface"]["interface_number"].is_null());
  EXPECT_EQ(odd["target"]["mi"], "1G");
  EXPECT_TRUE(odd["device_context"]["windows_name"].is_null());
}

// Both parents share one key, so the second overwrites the first. Even the interface listed before
// the second parent gets 0x0002, because the contexts are complete before any dossier is written.
TEST(Dossier, TheLaterOfTwoIdenticalDevicesSuppliesTheContext) {
  std::vector<DeviceInterface> records = {
      record(std::nullopt, {"USB\\VID_1234&PID_5678&REV_0001"}, {"USB\\COMPOSITE"}), record("00"),
      record(std::nullopt, {"USB\\VID_1234&PID_5678&REV_0002"}, {"USB\\COMPOSITE"}), record("00")};
  records[0].safety_flags.is_composite_parent = records[2].safety_flags.is_composite_parent = true;
  // A leftover value on a composite parent must be removed, not merely left unrefreshed.
  records[0].dossier = nlohmann::json("stale");
  build_dossier(records, {});
  EXPECT_FALSE(records[0].dossier.has_value());
  EXPECT_EQ((*records[1].dossier)["device_context"]["bcDevice"], "0x0002");
  EXPECT_EQ((*records[3].dossier)["device_context"]["bcDevice"], "0x0002");
}

}  // namespace
}  // namespace tovix::driver_helper::dossier

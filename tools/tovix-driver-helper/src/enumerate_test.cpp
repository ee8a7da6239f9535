/*
 * Runs the device walk, its property decoders and the class parser against an in-memory node
 * source, so the results depend on no attached hardware. A test fills the source's nodes, calls
 * enumerate_interfaces or find_interface, and checks the records that come back. The nodes from
 * phone_nodes are one composite device at index 0 and its two interfaces at 1 and 2; a node a test
 * appends is therefore index 3. Several expectations rest on those positions and on records
 * keeping the order of the source.
 */
#include "enumerate.hpp"

#include <gtest/gtest.h>

#include "fake_nodes.hpp"
#include "usb_ids.hpp"

namespace tovix::driver_helper::enumerate {
namespace {

using driver_helper::testing::fake_node;
using driver_helper::testing::phone_nodes;
using platform::FakeDeviceNodeSource;
using platform::NodeProperty;

// Reduces the records to their ids in order, so one comparison checks how many there are, which
// ones and their sequence.
std::vector<std::string> ids_of(const std::vector<DeviceInterface>& records) {
  std::vector<std::string> ids;
  for (const auto& r : records) ids.push_back(r.instance_id);
  return ids;
}

TEST(Enumerate, WithoutFiltersListsOnlyInterfacesOfCompositeDevices) {
  FakeDeviceNodeSource source;
  source.nodes = phone_nodes();
  auto records = enumerate_interfaces(source, {}, {});
  ASSERT_TRUE(records.has_value()) << records.error();
  // Must stop the test on a mismatch, because the lines below index the records directly. The
  // source also holds the composite device itself, which the unfiltered walk leaves out.
  ASSERT_EQ(ids_of(*records), (std::vector<std::string>{"USB\\VID_18D1&PID_4EE7&MI_00\\6&2A3B4C5D&0&0000",
                                                        "USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001"}));
  const auto& mtp = (*records)[0];
  EXPECT_EQ(mtp.function_label, "MTP / PTP");
  EXPECT_EQ(mtp.recommendation, Recommendation::recommended);
  EXPECT_EQ(mtp.vid, "18D1");
  EXPECT_EQ(mtp.mi, "00");
  EXPECT_EQ(mtp.class_code, "0x06");
  EXPECT_EQ(mtp.friendly_name, "Pixel 7");
  // Stays empty even though the composite device is in the same source.
  EXPECT_FALSE(mtp.parent_instance_id.has_value());
  EXPECT_TRUE(mtp.dossier.has_value());
  const auto& adb = (*records)[1];
  EXPECT_EQ(adb.function_label, "ADB");
  EXPECT_EQ(adb.recommendation, Recommendation::optional);
  EXPECT_EQ(adb.friendly_name, "ADB Interface");  // device description stands in for the missing friendly name
  EXPECT_FALSE(adb.current_service.has_value());
}

TEST(Enumerate, FiltersAreUpperCasedAndCompareAsText) {
  FakeDeviceNodeSource source;
  source.nodes = phone_nodes();
  // Shares the product id with the phone but not the vendor id, so the two kinds of filter give
  // different counts: 3 records by vendor 18D1, 4 by product 4EE7.
  source.nodes.push_back(
      fake_node({"USB\\VID_2717&PID_4EE7"}, {"USB\\Class_08&SubClass_06&Prot_50"}, "USB\\VID_2717&PID_4EE7\\1"));

  auto with_vid = enumerate_interfaces(source, {"18d1"}, {});
  ASSERT_TRUE(with_vid.has_value());
  ASSERT_EQ(with_vid->size(), 3u);
  // The vendor filter lets the composite device through, and as node 0 it comes first. It is
  // reported but locked, with no label, class or dossier.
  const auto& parent = (*with_vid)[0];
  EXPECT_TRUE(parent.is_composite_parent);
  EXPECT_TRUE(parent.safety_flags.is_composite_parent);
  EXPECT_EQ(parent.recommendation, Recommendation::locked);
  EXPECT_FALSE(parent.function_label.has_value());
  EXPECT_FALSE(parent.class_code.has_value());
  EXPECT_FALSE(parent.dossier.has_value());

  // Filters are not parsed as numbers or trimmed: "0x18d1" becomes "0X18D1", which is not "18D1",
  // and a leading space also prevents a match.
  EXPECT_TRUE(enumerate_interfaces(source, {"0x18d1"}, {})->empty());
  EXPECT_TRUE(enumerate_interfaces(source, {" 18d1"}, {})->empty());
  EXPECT_EQ(enumerate_interfaces(source, {}, {"4ee7"})->size(), 4u);  // whole devices and interfaces alike
  // Values in one list are alternatives: 2717 brings one node and 18D1 three, and all four also
  // carry product 4EE7.
  EXPECT_EQ(enumerate_interfaces(source, {"2717", "18D1"}, {"4EE7"})->size(), 4u);
}

TEST(Enumerate, ClassTripleLabelsAndRecommendations) {
  struct Case {
    std::vector<std::string> compatible_ids;
    const char* label;  // nullptr: none
    Recommendation recommendation;
    const char* class_code;
  };
  // The first rows fix the label and recommendation of each class; Class_07 shows that a class
  // without a label still reports its code. The later rows fix the parsing: letter case is
  // ignored, "+FF" reads as 0xff, and an unreadable "ZZ" is passed over so that the next id
  // supplies 0x06. "100" does not fit a byte, and it, an empty value and "-1" leave the class
  // absent, as does DEVCLASS_06, where CLASS_ is not at the start of the piece.
  const std::vector<Case> cases = {
      {{"USB\\Class_ff&SubClass_42&Prot_03"}, "Fastboot", Recommendation::optional, "0xff"},
      {{"USB\\Class_ff&SubClass_ff&Prot_ff"}, "Vendor", Recommendation::optional, "0xff"},
      {{"USB\\Class_ff"}, "Vendor", Recommendation::optional, "0xff"},
      {{"USB\\Class_02"}, "Network / Modem", Recommendation::locked, "0x02"},
      {{"USB\\Class_0A"}, "Network / Modem", Recommendation::locked, "0x0a"},
      {{"USB\\Class_03"}, "HID input", Recommendation::locked, "0x03"},
      {{"USB\\Class_08"}, "Mass storage", Recommendation::locked, "0x08"},
      {{"USB\\Class_09"}, "USB hub", Recommendation::locked, "0x09"},
      {{"USB\\Class_01"}, "Audio", Recommendation::unknown, "0x01"},
      {{"USB\\Class_0E"}, "Video", Recommendation::unknown, "0x0e"},
      {{"USB\\Class_07"}, nullptr, Recommendation::unknown, "0x07"},
      {{"usb\\class_FF&subclass_42&prot_01"}, "ADB", Recommendation::optional, "0xff"},
      {{"USB\\CLASS_+FF"}, "Vendor", Recommendation::optional, "0xff"},
      {{"USB\\Class_ZZ", "USB\\Class_06"}, "MTP / PTP", Recommendation::recommended, "0x06"},
      {{"USB\\Class_100"}, nullptr, Recommendation::unknown, nullptr},
      {{"USB\\Class_"}, nullptr, Recommendation::unknown, nullptr},
      {{"USB\\Class_-1"}, nullptr, Recommendation::unknown, nullptr},
      {{"USB\\DEVCLASS_06"}, nullptr, Recommendation::unknown, nullptr},
      {{}, nullptr, Recommendation::unknown, nullptr},
  };
  for (const auto& c : cases) {
    // Names the failing row by its last compatible id; back() must not be called on the row that
    // has none.
    SCOPED_TRACE(c.compatible_ids.empty() ? "<none>" : c.compatible_ids.back());
    FakeDeviceNodeSource source;
    // The MI part keeps the node in an unfiltered walk and stops rows without a class from being
    // taken for composite parents, which would make them locked instead of unknown.
    source.nodes = {fake_node({"USB\\VID_1234&PID_5678&MI_00"}, c.compatible_ids, "USB\\VID_1234&PID_5678&MI_00\\1")};
    auto records = enumerate_interfaces(source, {}, {});
    ASSERT_EQ(records->size(), 1u);
    const auto& r = records->front();
    // A null label has to become nullopt first, since a string cannot be built from a null
    // pointer.
    EXPECT_EQ(r.function_label, c.label ? std::optional<std::string>(c.label) : std::nullopt);
    EXPECT_EQ(r.recommendation, c.recommendation);
    EXPECT_EQ(r.class_code, c.class_code ? std::optional<std::string>(c.class_code) : std::nullopt);
    EXPECT_FALSE(r.is_composite_parent);  // a node with an MI never is
  }

  // The parts are gathered across ids and in any order within one, and the first value found for a
  // part stays: subclass 0x42 from the first id is not replaced by 00 from the second, which still
  // supplies protocol 0x01.
  const auto triple = parse_class_triple({"USB\\Class_ff&SubClass_42", "USB\\Prot_01&SubClass_00"});
  EXPECT_EQ(triple.class_code, 0xff);
  EXPECT_EQ(triple.subclass, 0x42);
  EXPECT_EQ(triple.protocol, 0x01);
}

TEST(Enumerate, CompositeParentTestAndWinUsbFlag) {
  struct Case {
    std::vector<std::string> hardware_ids;
    std::vector<std::string> compatible_ids;
    std::string service;
    bool composite;
    bool already_winusb;
  };
  // Without an MI part, any one of three signs makes a composite parent: no class byte, a
  // composite compatible id, or the usbccgp service. The row with MI_00 has two of these signs and
  // is still not one. Service names compare without regard to case.
  const std::vector<Case> cases = {
      {{"USB\\VID_1234&PID_5678"}, {}, "HidUsb", true, false},  // no class byte
      {{"USB\\VID_1234&PID_5678"}, {"USB\\Class_ff", "usb\\composite"}, "", true, false},
      {{"USB\\VID_1234&PID_5678"}, {"USB\\Class_ff"}, "USBCCGP", true, false},
      {{"USB\\VID_1234&PID_5678"}, {"USB\\Class_ff"}, "WinUSB", false, true},
      {{"USB\\VID_1234&PID_5678"}, {"USB\\Class_ff"}, "WINUSB", false, true},
      {{"USB\\VID_1234&PID_5678&MI_00"}, {}, "usbccgp", false, false},
      {{"USB\\VID_1234&PID_5678&MI_00"}, {"USB\\Class_ff"}, "winusb", false, true},
  };
  for (const auto& c : cases) {
    FakeDeviceNodeSource source;
    source.nodes = {fake_node(c.hardware_ids, c.compatible_ids, "USB\\X\\1", c.service)};
    // A filter is needed here because the unfiltered walk drops composite parents, leaving no
    // record to check.
    auto records = enumerate_interfaces(source, {"1234"}, {});
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ(records->front().is_composite_parent, c.composite) << c.service;
    EXPECT_EQ(records->front().safety_flags.already_winusb, c.already_winusb) << c.service;
    // Being composite outweighs the class: Class_ff alone would give optional.
    if (c.composite) {
      EXPECT_EQ(records->front().recommendation, Recommendation::locked);
    }
  }
}

TEST(Enumerate, IdPartsComeFromTheHardwareIdsInOrder) {
  FakeDeviceNodeSource source;
  // The instance ids carry no vendor or product text, so the parts checked below can only come
  // from the hardware ids. The REV part in the first id must not be taken for an MI.
  source.nodes = {
      fake_node({"USB\\VID_1234&PID_5678&REV_0100", "USB\\VID_1234&PID_5678"}, {"USB\\Class_ff"}, "USB\\A\\1"),
      fake_node({"USB\\VID_18d1&PID_4ee7&MI_00"}, {"USB\\Class_ff"}, "USB\\B\\1")};
  auto records = enumerate_interfaces(source, {}, {"5678", "4EE7"});
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].vid, "1234");
  EXPECT_EQ((*records)[0].pid, "5678");
  EXPECT_FALSE((*records)[0].mi.has_value());
  // The separate parts are upper-cased, while the hardware id list keeps the spelling of the node.
  EXPECT_EQ((*records)[1].vid, "18D1");
  EXPECT_EQ((*records)[1].pid, "4EE7");
  EXPECT_EQ((*records)[1].hardware_ids.front(), "USB\\VID_18d1&PID_4ee7&MI_00");  // kept as reported
}

TEST(Enumerate, OnlyHardwareIdsAreReadForNodesTheFiltersDrop) {
  FakeDeviceNodeSource source;
  source.nodes = phone_nodes();
  // Has a vendor, product and MI part like an interface that would be listed, so only its HID
  // prefix can be the reason it is dropped.
  source.nodes.push_back(fake_node({"HID\\VID_046D&PID_C52B&MI_00"}, {"HID\\Class_03"}, "HID\\X\\1"));
  ASSERT_TRUE(enumerate_interfaces(source, {}, {}).has_value());
  const auto& counts = source.counts();
  EXPECT_EQ(counts.reads_beyond_hardware_ids(0), 0);  // composite parent, dropped without filters
  EXPECT_EQ(counts.reads_beyond_hardware_ids(3), 0);  // not a USB node
  // A kept node must show further reads; otherwise the zeros above could come from a counter that
  // never moves.
  EXPECT_GT(counts.reads_beyond_hardware_ids(1), 0);
  // The ids read for filtering are used again for the record, not read a second time.
  EXPECT_EQ(counts.property_reads(1, NodeProperty::hardware_ids), 1);
  EXPECT_EQ(counts.opens, 1);
}

TEST(Enumerate, DegradesInsteadOfFailing) {
  FakeDeviceNodeSource source;
  source.nodes = phone_nodes();
  // Each of the three phone nodes is damaged differently: node 0 cannot be enumerated, node 1 has
  // no id, and node 2 has odd texts but must still be reported.
  source.nodes[0].enumeration_fails = true;
  source.nodes[1].instance_id.reset();                                                   // no instance id: left out
  source.nodes[2].raw(NodeProperty::friendly_name, {0x00, 0xD8, 'O', 0, 'K', 0, 0, 0});  // lone surrogate
  source.nodes[2].raw(NodeProperty::manufacturer, {0, 0});                               // empty text reads as none
  source.nodes[2].raw(NodeProperty::service, {'W', 0, 'x'});                             // odd last byte ignored
  source.failing_tail_until = 7;  // a few failing indices past the end
  auto records = enumerate_interfaces(source, {}, {});
  ASSERT_TRUE(records.has_value());
  ASSERT_EQ(records->size(), 1u);
  // The unit 0xD800 has no partner, so it becomes U+FFFD (EF BF BD in UTF-8) and the letters after
  // it survive.
  EXPECT_EQ(records->front().friendly_name, "\xEF\xBF\xBDOK");
  EXPECT_FALSE(records->front().manufacturer.has_value());
  EXPECT_EQ(records->front().current_service, "W");

  FakeDeviceNodeSource long_id;
  // The prefix adds 4 characters, so the ids are 511 and 512 long; 511 is still kept and 512 is
  // left out.
  long_id.nodes = {fake_node({"USB\\VID_1234&PID_5678&MI_00"}, {}, "USB\\" + std::string(507, 'A')),
                   fake_node({"USB\\VID_1234&PID_5678&MI_01"}, {}, "USB\\" + std::string(508, 'A'))};
  auto kept = enumerate_interfaces(long_id, {}, {});
  ASSERT_EQ(kept->size(), 1u);
  EXPECT_EQ(kept->front().instance_id.size(), 511u);
}

TEST(Enumerate, PropertyListDecoding) {
  // Writes each unit low byte first and adds no NUL, so each case decides for itself how its text
  // ends.
  auto bytes = [](const std::u16string& units) {
    std::vector<std::uint8_t> out;
    for (char16_t u : units) {
      out.push_back(static_cast<std::uint8_t>(u & 0xFF));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return std::optional(out);
  };
  // The explicit length keeps the embedded NULs, at which a plain literal would be cut. The empty
  // piece after B ends the list, so C is not reached.
  EXPECT_EQ(list_value(bytes(std::u16string(u"A\0B\0\0C\0", 7))), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(list_value(bytes(std::u16string(u"A\0B", 3))), (std::vector<std::string>{"A"}));  // unterminated
  EXPECT_TRUE(list_value(std::nullopt).empty());
  EXPECT_EQ(text_value(bytes(std::u16string(u"ab\0cd", 5))), "ab");
  // One character outside the basic plane arrives as two units, D83D DE00, and must be joined into
  // a single four-byte sequence.
  EXPECT_EQ(text_value(bytes(u"\U0001F600")), "\xF0\x9F\x98\x80");
}

TEST(Enumerate, AnUnopenableSnapshotIsTheOnlyFailure) {
  FakeDeviceNodeSource source;
  source.open_error = Error{"device_nodes_unavailable", "Access is denied. (0x80070005)"};
  auto records = enumerate_interfaces(source, {}, {});
  ASSERT_FALSE(records.has_value());
  // The source's own error code is replaced and its message kept behind the name of the call.
  EXPECT_EQ(records.error(), (Error{"setupapi_failed", "SetupDiGetClassDevsW: Access is denied. (0x80070005)"}));
}

TEST(Enumerate, FindInterfaceIgnoresCaseAndNarrowsToTheIdsVidAndPid) {
  FakeDeviceNodeSource source;
  source.nodes = phone_nodes();
  // The search text is all lower case, yet the record returns the node's own spelling.
  auto found = find_interface(source, "usb\\vid_18d1&pid_4ee7&mi_01\\6&2a3b4c5d&0&0001");
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->instance_id, "USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001");

  // Found although an unfiltered walk would omit it, because the vendor and product in the id
  // serve as filters.
  auto parent = find_interface(source, "USB\\VID_18D1&PID_4EE7\\2A3B4C5D");
  ASSERT_TRUE(parent.has_value());
  EXPECT_TRUE(parent->is_composite_parent);

  auto missing = find_interface(source, "USB\\VID_18d1&PID_4EE7&MI_05\\x");
  ASSERT_FALSE(missing.has_value());
  // The message repeats the id exactly as asked for, lower-case letters included.
  EXPECT_EQ(missing.error(), (Error{"not_found", "no present device with InstanceId USB\\VID_18d1&PID_4EE7&MI_05\\x"}));

  source.open_error = Error{"x", "denied"};
  // A snapshot that cannot be opened must not be reported as a missing device.
  EXPECT_EQ(find_interface(source, "USB\\VID_18D1").error().code, "setupapi_failed");
}

}  // namespace
}  // namespace tovix::driver_helper::enumerate

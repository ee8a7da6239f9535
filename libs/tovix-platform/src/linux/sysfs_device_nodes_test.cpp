/*
 * Builds small imitations of the sysfs USB tree in a temporary directory and checks which
 * Windows-style nodes the device source makes of them. The fixture writes attribute files and
 * driver links, a test opens the source on that root, and the ascii helpers turn the returned
 * UTF-16 into text that can be compared. Attributes and links must be in place before they are
 * queried, since the set reads them on demand. The last test needs no tree and checks the string
 * encoders directly.
 */
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "sysfs_phone.hpp"
#include "tovix/platform/device_nodes.hpp"

namespace tovix::platform {
namespace {

namespace fs = std::filesystem;

// ASCII view of a UTF-16LE property blob, with NULs shown as '|'.
std::string ascii(const std::optional<std::vector<std::uint8_t>>& bytes) {
  if (!bytes) return "<absent>";
  std::string out;
  // Takes two bytes at a time, low byte first; a single byte left over at the end is ignored.
  for (std::size_t i = 0; i + 1 < bytes->size(); i += 2) {
    const char16_t unit = static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8));
    out.push_back(unit == 0 ? '|' : unit < 0x80 ? static_cast<char>(unit) : '?');
  }
  return out;
}

std::string ascii(const std::optional<std::u16string>& id) {
  if (!id) return "<absent>";
  std::string out;
  // The narrowing loses nothing for the ids expected here, which are plain ASCII.
  for (char16_t unit : *id) out.push_back(static_cast<char>(unit));
  return out;
}

// The directory name holds the process id and the test name, so test runs side by side do not
// share a tree. The drivers directory lies next to the devices root and not inside it, where the
// walk would take it for a device.
class SysfsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("tovix-sysfs-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    root_ = base_ / "devices";
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(base_); }

  void write(const std::string& dir, const std::map<std::string, std::string>& attributes) {
    tovix::testing::write_sysfs_attributes(root_, dir, attributes);
  }
  // The interface directory must exist already, so write() comes first. Only the last part of the
  // link target counts, which is why an empty directory will do as the driver.
  void bind_driver(const std::string& dir, const std::string& driver) {
    fs::create_directories(base_ / "drivers" / driver);
    fs::create_directory_symlink(base_ / "drivers" / driver, root_ / dir / "driver");
  }

  // A phone as one composite device (MTP + ADB, ADB claimed by libusb) and a USB stick.
  void add_phone_and_stick() {
    tovix::testing::write_sysfs_phone(root_);
    write("1-1:1.1", {{"interface", "ADB Interface"}});
    // Interface 1.1 alone is bound; 1.0 is left without a driver on purpose, to give the node that
    // reports a problem.
    bind_driver("1-1:1.1", "usbfs");
    write("1-2", {{"idVendor", "0781"},
                  {"idProduct", "5581"},
                  {"bcdDevice", "0100"},
                  {"bDeviceClass", "00"},
                  {"bDeviceSubClass", "00"},
                  {"bDeviceProtocol", "00"},
                  {"bConfigurationValue", "1"},
                  {"product", "Cruzer"},
                  {"serial", "bad serial!"}});
    write("1-2:1.0", {{"bInterfaceNumber", "00"},
                      {"bInterfaceClass", "08"},
                      {"bInterfaceSubClass", "06"},
                      {"bInterfaceProtocol", "50"}});
    bind_driver("1-2:1.0", "usb-storage");
  }

  fs::path base_, root_;
};

TEST_F(SysfsFixture, DescribesCompositeDevicesAsParentAndInterfacesWithWindowsIds) {
  add_phone_and_stick();
  auto set = make_sysfs_device_node_source(root_)->open_present();
  ASSERT_TRUE(set.has_value());
  auto& nodes = **set;

  struct Expect {
    std::uint32_t index;
    std::string instance_id, hardware_ids, compatible_ids, service, bus_desc;
  };
  // A text ends in one '|' and a list in two, its last string's terminator and the one that closes
  // the list. The parent has index 0, its interfaces follow as 1 and 2, and the stick comes last
  // because 1-2 sorts after 1-1.
  const Expect table[] = {
      {0, "USB\\VID_18D1&PID_4EE7\\2A3B4C5D", "USB\\VID_18D1&PID_4EE7&REV_0440|USB\\VID_18D1&PID_4EE7||",
       "USB\\DevClass_00&SubClass_00&Prot_00|USB\\DevClass_00&SubClass_00|USB\\DevClass_00|USB\\COMPOSITE||",
       "usbccgp|", "Pixel 7|"},
      {1, "USB\\VID_18D1&PID_4EE7&MI_00\\1-1&1.0",
       "USB\\VID_18D1&PID_4EE7&REV_0440&MI_00|USB\\VID_18D1&PID_4EE7&MI_00||",
       "USB\\Class_06&SubClass_01&Prot_01|USB\\Class_06&SubClass_01|USB\\Class_06||", "<absent>", "MTP|"},
      {2, "USB\\VID_18D1&PID_4EE7&MI_01\\1-1&1.1",
       "USB\\VID_18D1&PID_4EE7&REV_0440&MI_01|USB\\VID_18D1&PID_4EE7&MI_01||",
       "USB\\Class_ff&SubClass_42&Prot_01|USB\\Class_ff&SubClass_42|USB\\Class_ff||", "WinUSB|", "ADB Interface|"},
      // Single-interface device: one node, class from its interface, serial unusable as an id part.
      {3, "USB\\VID_0781&PID_5581\\1-2", "USB\\VID_0781&PID_5581&REV_0100|USB\\VID_0781&PID_5581||",
       "USB\\Class_08&SubClass_06&Prot_50|USB\\Class_08&SubClass_06|USB\\Class_08||", "usb-storage|", "Cruzer|"},
  };
  for (const auto& row : table) {
    SCOPED_TRACE(row.index);
    ASSERT_EQ(nodes.node_at(row.index), NodeLookup::found);
    EXPECT_EQ(ascii(nodes.instance_id(row.index)), row.instance_id);
    EXPECT_EQ(ascii(nodes.property(row.index, NodeProperty::hardware_ids)), row.hardware_ids);
    EXPECT_EQ(ascii(nodes.property(row.index, NodeProperty::compatible_ids)), row.compatible_ids);
    EXPECT_EQ(ascii(nodes.property(row.index, NodeProperty::service)), row.service);
    EXPECT_EQ(ascii(nodes.property(row.index, NodeProperty::bus_reported_desc)), row.bus_desc);
  }
  EXPECT_EQ(nodes.node_at(4), NodeLookup::no_more_items);
  EXPECT_EQ(ascii(nodes.property(0, NodeProperty::manufacturer)), "Google|");
  // Node 1 is an interface, so its manufacturer is read from the directory of the device it
  // belongs to.
  EXPECT_EQ(ascii(nodes.property(1, NodeProperty::manufacturer)), "Google|");
  EXPECT_EQ(ascii(nodes.property(0, NodeProperty::class_name)), "USB|");
  // The usbfs link gives the service WinUSB, and that service selects this class.
  EXPECT_EQ(ascii(nodes.property(2, NodeProperty::class_name)), "USBDevice|");
  EXPECT_EQ(ascii(nodes.property(1, NodeProperty::friendly_name)), "<absent>");
  EXPECT_EQ(ascii(nodes.property(1, NodeProperty::device_desc)), "MTP|");
  // A node without a driver has the problem of a node whose driver is not installed.
  const NodeStatus working{kNodeDriverLoaded | kNodeStarted, 0};
  EXPECT_EQ(nodes.status(0), working);
  EXPECT_EQ(nodes.status(1), (NodeStatus{kNodeHasProblem, kProblemFailedInstall}));
  EXPECT_EQ(nodes.status(2), working);
  EXPECT_EQ(nodes.status(4), std::nullopt);
}

TEST_F(SysfsFixture, VanishedAttributesReadAsAbsentAndAMissingRootFails) {
  // With only one of the three class attributes the triple cannot be read, yet the directory still
  // makes a node; it is the ids that go missing.
  write("3-1", {{"bDeviceClass", "00"}});  // unplugged while walking: no ids left
  auto set = make_sysfs_device_node_source(root_)->open_present();
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ((*set)->node_at(0), NodeLookup::found);
  EXPECT_EQ(ascii((*set)->property(0, NodeProperty::hardware_ids)), "<absent>");
  EXPECT_EQ(ascii((*set)->instance_id(0)), "<absent>");

  auto missing = make_sysfs_device_node_source(root_ / "nope")->open_present();
  ASSERT_FALSE(missing.has_value());
  // Error 2 is ENOENT, so the message must carry the system's own reason and not just the failure
  // code.
  EXPECT_NE(missing.error().message.find("(os error 2)"), std::string::npos) << missing.error().message;
}

TEST(PropertyEncoding, InvalidUtf8BecomesReplacementAndAstralCharactersBecomePairs) {
  // The literal is split because a hex escape takes in all hex digits that follow, and b is one.
  EXPECT_EQ(utf8_to_utf16("a\xff"
                          "b"),
            (std::u16string{u'a', 0xFFFD, u'b'}));
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits 0x3D give D83D and its lower ten 0x200 give
  // DE00.
  EXPECT_EQ(utf8_to_utf16("\xf0\x9f\x98\x80"), (std::u16string{0xD83D, 0xDE00}));
  EXPECT_EQ(utf8_to_utf16("\xe2\x82"), (std::u16string{0xFFFD, 0xFFFD}));  // truncated sequence
  // Two bytes for the letter, two for its terminator and two for the end of the list.
  EXPECT_EQ(encode_list_property({"A"}), (std::vector<std::uint8_t>{'A', 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace tovix::platform

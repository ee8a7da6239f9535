/*
 * Runs generate_inf end to end against a fresh temporary folder and checks the path, GUID and text
 * of the INF it writes, or the error code and message it gives back. Most cases start from
 * request_for and change one field, so a failure points at that field. The hardware id rule is
 * also tested directly, without touching the disk. The refusal cases matter as much as the golden
 * one: they pin that ids, GUIDs and display texts which do not fit are turned down, not repaired.
 */
#include "inf.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace tovix::driver_helper::bind {
namespace {

using driver_helper::testing::read_file;
using driver_helper::testing::TempDir;

// A request that generate_inf accepts as long as the hardware id is good. The scratch folder is
// named but not created here, so generate_inf has to make it, and the fixed GUID keeps the output
// repeatable for the golden comparison.
InfRequest request_for(const TempDir& dir, std::string hardware_id) {
  return InfRequest{dir / "scratch", std::move(hardware_id), "Wexlo", "TovixR1",
                    std::string("{0b6e1f5c-2d3a-4b7e-9c8d-1a2b3c4d5e6f}")};
}

TEST(Inf, WrittenFileMatchesTheGoldenInfByteForByte) {
  TempDir dir;
  auto inf = generate_inf(request_for(dir, "USB\\VID_18D1&PID_4EE7&MI_00"));
  ASSERT_TRUE(inf.has_value()) << inf.error();
  // The file name is built from the id with each backslash and ampersand turned into an
  // underscore.
  EXPECT_EQ(inf->inf_path, dir / "scratch" / "tovix_winusb_USB_VID_18D1_PID_4EE7_MI_00.inf");
  EXPECT_EQ(inf->interface_guid, "{0b6e1f5c-2d3a-4b7e-9c8d-1a2b3c4d5e6f}");
  EXPECT_EQ(read_file(inf->inf_path),
            read_file(std::string(TOVIX_DRIVER_HELPER_GOLDEN_DIR) + "/tovix_winusb_USB_VID_18D1_PID_4EE7_MI_00.inf"));
}

// The id must match as a whole: four hex digits after VID_ and PID_, two after MI_, and nothing
// behind them. So PID_4EE70 fails on its fifth digit and VID_18G1 on the G.
TEST(Inf, HardwareIdRule) {
  struct Case {
    const char* id;
    bool accepted;
  };
  const Case cases[] = {
      {"USB\\VID_18D1&PID_4EE7", true},
      {"USB\\VID_18D1&PID_4EE7&MI_00", true},
      {"usb\\vid_18d1&pid_4ee7", true},  // any case of USB, lower-case prefixes and digits
      {"Usb\\VID_abCD&pid_0A1b&mi_0f", true},
      {"USB\\Vid_18D1&PID_4EE7", false},  // mixed-case prefix
      {"USB\\VID_18D1&PID_4EE7&REV_0440&MI_00", false},
      {"USB\\VID_18D1&PID_4EE7&REV_0440", false},
      {"USB\\VID_18D1&PID_4EE7\\X", false},
      {"USB\\VID_18D1&PID_4EE70", false},
      {"USB\\VID_18G1&PID_4EE7", false},
      {"USB\\VID_18D1&PID_4EE7&MI_0", false},
      {"HID\\VID_18D1&PID_4EE7", false},
      {"USB\\VID_18D1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_supported_hardware_id(c.id), c.accepted) << c.id;
  // A prefix may be all upper or all lower case, so mi_ passes for MI_ while Mi_ does not.
  EXPECT_TRUE(check_hwid_component("mi_0a", "MI_", 2));
  EXPECT_FALSE(check_hwid_component("Mi_0a", "MI_", 2));
}

TEST(Inf, LowerCaseIdKeepsItsCaseInNameAndText) {
  TempDir dir;
  auto inf = generate_inf(request_for(dir, "usb\\vid_18d1&pid_4ee7"));
  ASSERT_TRUE(inf.has_value()) << inf.error();
  EXPECT_EQ(inf->inf_path.filename(), "tovix_winusb_usb_vid_18d1_pid_4ee7.inf");
  EXPECT_NE(read_file(inf->inf_path).find("%DeviceName% = USB_Install, usb\\vid_18d1&pid_4ee7\n"), std::string::npos);
}

// The folder is made before the id is checked, so it exists afterwards, but no part of an INF may
// be left in it.
TEST(Inf, BadHardwareIdLeavesOnlyTheEmptyScratchFolder) {
  TempDir dir;
  auto inf = generate_inf(request_for(dir, "USB\\VID_18D1&PID_4EE7&REV_0440&MI_00"));
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().code, "invalid_hwid");
  EXPECT_EQ(inf.error().message,
            "hardware id `USB\\VID_18D1&PID_4EE7&REV_0440&MI_00` must be USB\\VID_xxxx&PID_yyyy or "
            "USB\\VID_xxxx&PID_yyyy&MI_zz");
  EXPECT_TRUE(std::filesystem::is_empty(dir / "scratch"));
}

TEST(Inf, InterfaceGuidIsBracedAndMustHaveTheGuidForm) {
  TempDir dir;
  auto with_guid = [&](std::optional<std::string> guid) {
    auto request = request_for(dir, "USB\\VID_18D1&PID_4EE7");
    request.interface_guid = std::move(guid);
    return generate_inf(request);
  };
  const std::string upper = "{0B6E1F5C-2D3A-4B7E-9C8D-1A2B3C4D5E6F}";
  // Blanks around the GUID are dropped and its letter case is kept.
  EXPECT_EQ(with_guid(" " + upper + "\t")->interface_guid, upper);
  EXPECT_EQ(with_guid("0b6e1f5c-2d3a-4b7e-9c8d-1a2b3c4d5e6f")->interface_guid,
            "{0b6e1f5c-2d3a-4b7e-9c8d-1a2b3c4d5e6f}");

  // The entry with a quote and a line break starts with a well-formed GUID, so checking only the
  // beginning would let the extra INF line through. The last one differs from a good GUID by a
  // single g.
  for (const char* bad : {"{ABCD}", "abcd", "{abcd", "", "   ", "{0b6e1f5c-2d3a-4b7e-9c8d-1a2b3c4d5e6f}\"\nX=1",
                          "{0b6e1f5c-2d3a-4b7e-9c8d-1a2b3c4d5e6g}"}) {
    auto inf = with_guid(std::string(bad));
    ASSERT_FALSE(inf.has_value()) << bad;
    EXPECT_EQ(inf.error().code, "invalid_inf_text") << bad;
  }

  // Without a GUID in the request each call makes a new one, so two runs must differ.
  auto first = with_guid(std::nullopt), second = with_guid(std::nullopt);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->interface_guid, second->interface_guid);
  for (const auto& guid : {first->interface_guid, second->interface_guid}) {
    // 32 hex digits, 4 hyphens and 2 braces make 38. Counting the opening brace as index 0, index
    // 15 is the version digit (4 for a random GUID) and index 20 the variant digit, one of 8, 9, a
    // or b.
    EXPECT_EQ(guid.size(), 38u);
    EXPECT_EQ(guid[15], '4');
    EXPECT_NE(std::string("89ab").find(guid[20]), std::string::npos);
    EXPECT_EQ(guid, [&] {
      std::string lower = guid;
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return lower;
    }());
  }
}

TEST(Inf, TextsThatCouldInjectIntoTheInfAreRefused) {
  TempDir dir;
  // Each text carries one thing with a meaning or no place in an INF string: a quote, a line
  // break, a percent sign, a tab, and U+0085, a control character that takes two bytes in UTF-8
  // and so slips past a check of single ASCII bytes.
  for (const char* bad : {"Wex\"lo", "Wexlo\n[Strings]", "100%", "Tab\there", "C1\xC2\x85"}) {
    for (bool as_manufacturer : {true, false}) {
      auto request = request_for(dir, "USB\\VID_18D1&PID_4EE7");
      (as_manufacturer ? request.manufacturer : request.product) = bad;
      auto inf = generate_inf(request);
      ASSERT_FALSE(inf.has_value()) << bad;
      EXPECT_EQ(inf.error().code, "invalid_inf_text");
      EXPECT_TRUE(inf.error().message.starts_with(as_manufacturer ? "manufacturer `" : "product `"));
    }
  }
  auto request = request_for(dir, "USB\\VID_18D1&PID_4EE7");
  // Text outside ASCII is still allowed; the refusal is about particular characters.
  request.product = "Pixel 7 · 测试";
  EXPECT_TRUE(generate_inf(request).has_value());
}

TEST(Inf, ScratchFolderUnderAFileFailsWithInfIo) {
  TempDir dir;
  driver_helper::testing::write_file(dir / "file", "x");
  auto request = request_for(dir, "USB\\VID_18D1&PID_4EE7");
  request.scratch_dir = dir / "file" / "scratch";
  auto inf = generate_inf(request);
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().code, "inf_io");
  EXPECT_TRUE(inf.error().message.starts_with("create_dir_all ")) << inf.error().message;
  // The system's own number for a path through a file: ENOTDIR on Linux, ERROR_DIRECTORY on Windows.
  const std::string not_a_folder = "(os error " + std::to_string(TOVIX_NOT_A_FOLDER_OS_ERROR) + ")";
  EXPECT_TRUE(inf.error().message.ends_with(not_a_folder)) << inf.error().message;
}

// The link stands at the exact path the INF would get. Generation must fail, and the file the link
// points to must keep its content.
TEST(Inf, ALinkPlantedAtTheInfPathIsNotFollowed) {
  TempDir dir;
  std::filesystem::create_directories(dir / "scratch");
  driver_helper::testing::write_file(dir / "victim", "keep");
  std::filesystem::create_symlink(dir / "victim", dir / "scratch" / "tovix_winusb_USB_VID_18D1_PID_4EE7.inf");
  auto inf = generate_inf(request_for(dir, "USB\\VID_18D1&PID_4EE7"));
  ASSERT_FALSE(inf.has_value());
  EXPECT_EQ(inf.error().code, "inf_io");
  EXPECT_EQ(read_file(dir / "victim"), "keep");
}

}  // namespace
}  // namespace tovix::driver_helper::bind

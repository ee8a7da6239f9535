/*
 * Pins down which JSON texts are read as a device kind or as a fixed-length report, and the exact
 * error texts for several that are refused.
 */
#include "tovix/pal/hid_json.hpp"

#include <gtest/gtest.h>

namespace tovix::pal {
namespace {

TEST(HidJson, Kinds) {
  EXPECT_EQ(json::from_text<HidDeviceKind>(R"("pen")"), HidDeviceKind::Pen);
  EXPECT_EQ(json::from_text<HidDeviceKind>(R"({"touch": null})"), HidDeviceKind::Touch);
  EXPECT_EQ(json::from_text<std::vector<HidDeviceKind>>(R"(["keyboard","mouse"])"),
            (std::vector<HidDeviceKind>{HidDeviceKind::Keyboard, HidDeviceKind::Mouse}));
  // The pen's HID id is 5 although its table position is 3, so the two numbers must not be
  // interchanged.
  EXPECT_EQ(hid_id(*json::from_text<HidDeviceKind>(R"("pen")")), 5);
  // Matching is case-sensitive, and the plain and object forms end in the same lookup. The message
  // can list all four names because the lookup reports failure only after going through every
  // kind.
  for (const char* text : {R"("Keyboard")", R"("stylus")", R"({"stylus": null})"}) {
    auto kind = json::from_text<HidDeviceKind>(text);
    ASSERT_FALSE(kind) << text;
    EXPECT_NE(kind.error().description.find("expected one of `keyboard`, `mouse`, `touch`, `pen`"), std::string::npos)
        << kind.error().description;
  }
  EXPECT_EQ(json::from_text<HidDeviceKind>(R"("Keyboard")").error().description,
            "unknown variant `Keyboard`, expected one of `keyboard`, `mouse`, `touch`, `pen`");
  // The name is valid here; the value 1 in place of null is what gets it refused.
  EXPECT_FALSE(json::from_text<HidDeviceKind>(R"({"pen": 1})"));
  EXPECT_FALSE(json::from_text<HidDeviceKind>("5"));
}

TEST(HidJson, Reports) {
  EXPECT_EQ(json::from_text<KeyboardReport>("[0,0,4,0,0,0,0,0]")->bytes,
            (std::array<std::uint8_t, 8>{0, 0, 4, 0, 0, 0, 0, 0}));
  // The length must match exactly: one element too few fails here, and one too many fails for the
  // mouse below.
  EXPECT_EQ(json::from_text<KeyboardReport>("[0,0,4,0,0,0,0]").error().description,
            "invalid length 7, expected an array of length 8");
  EXPECT_EQ(json::from_text<TouchReport>("[1,2]").error().description,
            "invalid length 2, expected an array of length 11");
  EXPECT_EQ(json::from_text<MouseReport>("[0,0,0,0,0,0]").error().description,
            "invalid length 6, expected an array of length 5");
  // 256 and -1 are the nearest integers outside a byte's range of 0 to 255.
  EXPECT_FALSE(json::from_text<PenReport>("[0,0,0,0,256]"));
  EXPECT_FALSE(json::from_text<PenReport>("[0,0,0,0,-1]"));
  EXPECT_FALSE(json::from_text<PenReport>("[0,0,0,0,\"a\"]"));
}

}  // namespace
}  // namespace tovix::pal

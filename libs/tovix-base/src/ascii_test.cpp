#include "tovix/base/ascii.hpp"

#include <gtest/gtest.h>

namespace tovix::ascii {
namespace {

TEST(Ascii, TrimsCasesAndComparesOnlyAsciiLetters) {
  EXPECT_EQ(trim(" \t\r\n\f\vCOM3 \n"), "COM3");
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim("\n a \n", " "), "\n a \n");
  EXPECT_TRUE(is_blank(" \t\r\n"));
  EXPECT_FALSE(is_blank(" x "));
  // Bytes of UTF-8 text are not letters here, whatever the locale says.
  EXPECT_EQ(lower("USB\\VID_1A86&Ä"), "usb\\vid_1a86&Ä");
  EXPECT_EQ(upper("vid_18d1 é"), "VID_18D1 é");
  EXPECT_TRUE(iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(iequals("br", "brotli"));
  EXPECT_FALSE(iequals("Ä", "ä"));
}

}  // namespace
}  // namespace tovix::ascii

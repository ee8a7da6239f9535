// The QR code as SVG: its exact frame, one rect per dark module inside the quiet zone, and the capacity limit.

#include "companion/qr_code.hpp"

#include <regex>

#include <gtest/gtest.h>

namespace tovix_lib {
namespace {

TEST(QrSvg, TheEmptyTextIsAVersionOneCodeInAFrameOf29Modules) {
  // Version 1 has 21 modules a side, and 21 + 2 * 4 = 29. The first rect sits at 4,4 because a
  // finder pattern's dark corner fills the top left module.
  const auto svg = qr_svg("");
  ASSERT_TRUE(svg);
  EXPECT_TRUE(svg->starts_with(
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 29 29" shape-rendering="crispEdges" width="100%" height="100%"><rect width="29" height="29" fill="#fff"/><g fill="#000"><rect x="4" y="4" width="1" height="1"/>)"))
      << *svg;
  EXPECT_TRUE(svg->ends_with("</g></svg>"));
  EXPECT_EQ(svg->find('\n'), std::string::npos);
}

TEST(QrSvg, EveryDarkModuleIsOneRectInsideTheQuietZone) {
  const auto svg = qr_svg(R"({"v":1,"host":"192.168.1.20","port":8422,"token":"3f2c9a4e1b7d4c2e9a610d5e8b7f6a21"})");
  ASSERT_TRUE(svg);
  std::smatch frame;
  ASSERT_TRUE(std::regex_search(*svg, frame, std::regex(R"re(viewBox="0 0 (\d+) (\d+)")re")));
  const int n = std::stoi(frame[1]);
  // Taking off the quiet zone (8) and version 1 (21) leaves four per further version: a version 5
  // code has n = 45, and 45 - 29 = 16.
  EXPECT_EQ((n - 8 - 21) % 4, 0) << "21 modules for version 1, four more per version";
  const std::regex module(R"re(<rect x="(\d+)" y="(\d+)" width="1" height="1"/>)re");
  int modules = 0;
  // The background rect has no x or y, so the pattern passes over it and only modules are counted.
  for (auto it = std::sregex_iterator(svg->begin(), svg->end(), module); it != std::sregex_iterator(); ++it) {
    const int x = std::stoi((*it)[1]);
    const int y = std::stoi((*it)[2]);
    EXPECT_TRUE(x >= 4 && x < n - 4 && y >= 4 && y < n - 4) << x << "," << y;
    ++modules;
  }
  EXPECT_GT(modules, 100);
}

TEST(QrSvg, TextBeyondVersion40AtLevelMIsRefused) {
  // Lower-case letters are outside QR's alphanumeric set, which forces byte mode, so the limit met
  // here is the one in bytes.
  const auto svg = qr_svg(std::string(3000, 'z'));
  ASSERT_FALSE(svg);
  EXPECT_EQ(svg.error().code, "qr_encode_failed");
  EXPECT_TRUE(qr_svg(std::string(2331, 'z'))) << "2331 bytes still fit version 40 at M";
}

}  // namespace
}  // namespace tovix_lib
